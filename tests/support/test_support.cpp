/*
 * Calls the exported codec functions on byte vectors and builds the inputs for them. Compress and
 * Expand each choose a default output capacity and pass it to Run, which makes the call and keeps
 * the output only on success. The generators depend only on their arguments: mt19937's sequence is
 * fixed by the C++ standard and is reduced with plain arithmetic, so a seed names the same bytes
 * on every platform. BitString gathers single bits that Stream later packs behind a header, and
 * TempDir ties a directory's life to an object.
 */
#include "support/test_support.h"

#include <stdlib.h>

#include <cctype>
#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "vudo.h"

namespace vudo_test {

TempDir::TempDir() {
  // A writable array, because mkdtemp replaces the X's in place.
  char pattern[] = "/tmp/vudo-test-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("cannot make a temporary directory");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Tests take permissions away; give them back so everything can go.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
  // Each directory gets its permissions back before the increment that would descend into it, so
  // locked subdirectories can still be listed.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // Setting permissions follows symbolic links, so a link could otherwise change a file outside
    // the directory.
    if (!it->is_symlink(ignored)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
    }
  }
  std::filesystem::remove_all(path_, ignored);
}


namespace {

Result Run(int32_t (*fn)(const void*, void*, const int32_t*, int32_t*), const Bytes& input,
           int32_t capacity, int32_t ampleCapacity) {
  int32_t cap = capacity >= 0 ? capacity : ampleCapacity;
  // A capacity of 0 is still passed on as 0; the one spare byte only keeps out.data() from being
  // null.
  Bytes out(static_cast<size_t>(cap > 0 ? cap : 1));
  int32_t inLength = static_cast<int32_t>(input.size());
  int32_t outLength = cap;
  int32_t code = fn(input.data(), out.data(), &inLength, &outLength);
  Result r{code, {}};
  if (code >= 0) out.resize(static_cast<size_t>(code)), r.bytes = std::move(out);
  return r;
}

}  // namespace

Result Compress(const Bytes& input, int32_t capacity) {
  // Room for input that does not shrink: 1000 bytes get 1000 + 125 + 1024 = 2149.
  return Run(CompressIt, input, capacity, static_cast<int32_t>(input.size() + input.size() / 8 + 1024));
}

Result Expand(const Bytes& stream, int32_t capacity) {
  // Used when the stream is shorter than its header or the header is zero or negative. Otherwise
  // the header is the capacity: E8 03 00 00 gives 1000.
  int32_t ample = 1 << 16;
  if (stream.size() >= 4) {
    int32_t header = static_cast<int32_t>(stream[0] | stream[1] << 8 | stream[2] << 16 |
                                          static_cast<uint32_t>(stream[3]) << 24);
    if (header > 0) ample = header;
  }
  return Run(ExpandIt, stream, capacity, ample);
}

Bytes FromHex(const std::string& hex) {
  Bytes out;
  int nibbles = 0;
  unsigned value = 0;
  for (char c : hex) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) continue;
    value = value * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10));
    // Digits pair up across whatever was skipped between them, and an odd last digit is dropped:
    // "1 02" gives the single byte 10.
    if (++nibbles == 2) out.push_back(static_cast<uint8_t>(value)), nibbles = 0, value = 0;
  }
  return out;
}

std::string ToHex(const Bytes& bytes) {
  std::string s;
  char buf[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", bytes[i]);
    s += buf;
  }
  return s;
}

Bytes TextLike(size_t size, uint32_t seed) {
  static const char* const kWords[] = {"the", "of", "and", "compress", "window", "a", "to", "in",
                                       "stream", "block", "is", "that", "huffman", "match", "it",
                                       "literal", "for", "with", "on", "as", "bytes", "code"};
  std::mt19937 rng(seed);
  Bytes out;
  out.reserve(size);
  while (out.size() < size) {
    const char* w = kWords[rng() % (sizeof kWords / sizeof kWords[0])];
    for (const char* p = w; *p && out.size() < size; ++p) out.push_back(static_cast<uint8_t>(*p));
    if (out.size() < size) out.push_back(rng() % 11 == 0 ? '\n' : ' ');
  }
  return out;
}

Bytes RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(size);
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

Bytes Repeated(size_t size, uint8_t value) { return Bytes(size, value); }

Bytes Periodic(size_t size, size_t period) {
  Bytes out(size);
  // The period must not be 0 unless size is. Period 3 gives 3, 10, 17, 3, and so on; in periods
  // above 256 the values already recur after 256 bytes, as the sum wraps.
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>((i % period) * 7 + 3);
  return out;
}

Bytes BinaryLike(size_t size, uint32_t seed) {
  // Little-endian records with slowly changing fields and some noise, like
  // a table of structs.
  std::mt19937 rng(seed);
  Bytes out;
  out.reserve(size);
  uint32_t counter = 0;
  while (out.size() < size) {
    // Braced initializers run left to right, so the second field sees the counter already raised:
    // the records start 0, 1 and then 1, 3.
    uint32_t fields[4] = {counter++, counter * 3 / 2, static_cast<uint32_t>(rng() % 64), 0xABCD0000u | static_cast<uint32_t>(rng() % 4)};
    for (uint32_t f : fields)
      for (int i = 0; i < 4 && out.size() < size; ++i) out.push_back(static_cast<uint8_t>(f >> (8 * i)));
  }
  return out;
}

Bytes Letters(size_t size, uint32_t letters, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(size);
  for (auto& c : b) c = static_cast<uint8_t>('a' + rng() % letters);
  return b;
}

Bytes Records(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes record(300);
  for (auto& c : record) c = static_cast<uint8_t>('A' + rng() % 26);
  Bytes b;
  while (b.size() < size) {
    Bytes r = record;
    // Lowercase over an uppercase record, so every edit is a real change, though two may land on
    // the same position.
    for (int e = 0; e < 3; ++e) r[rng() % r.size()] = static_cast<uint8_t>('a' + rng() % 26);
    b.insert(b.end(), r.begin(), r.end());
  }
  b.resize(size);
  return b;
}

BitString& BitString::Put(unsigned bits, uint32_t value) {
  // Needs bits to be at most 32. Put(3, 5) appends 1, 0, 1.
  for (unsigned i = bits; i-- > 0;) bits_.push_back((value >> i) & 1);
  return *this;
}

BitString& BitString::Put(const std::string& bits) {
  for (char c : bits)
    if (c == '0' || c == '1') bits_.push_back(c == '1');
  return *this;
}

Bytes BitString::Stream(int32_t header) const {
  Bytes out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(static_cast<uint32_t>(header) >> (8 * i)));
  uint8_t byte = 0;
  for (size_t i = 0; i < bits_.size(); ++i) {
    byte = static_cast<uint8_t>(byte << 1 | bits_[i]);
    if (i % 8 == 7) out.push_back(byte), byte = 0;
  }
  // Moves the leftover bits to the top of the last byte: 101 alone becomes A0.
  if (bits_.size() % 8) out.push_back(static_cast<uint8_t>(byte << (8 - bits_.size() % 8)));
  return out;
}

Bytes ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::filesystem::path> CorpusFiles(const std::filesystem::path& root) {
  std::vector<std::filesystem::path> files;
  if (!std::filesystem::is_directory(root)) return files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const std::string name = entry.path().filename().string();
    // The leading-dot test looks at the file's own name only, so files inside a dot directory are
    // still listed.
    if (entry.is_regular_file() && name != "SHA1SUM" && name != "README.md" && name[0] != '.')
      files.push_back(entry.path());
  }
  // Directory iteration order is unspecified; sorting makes runs repeatable.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace vudo_test
