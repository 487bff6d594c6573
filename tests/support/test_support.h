// Helpers shared by the tests: calling the exported functions on vectors,
// deterministic generated inputs, and hex formatting.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vudo_test {

using Bytes = std::vector<uint8_t>;

struct Result {
  int32_t code;  // what the exported function returned
  Bytes bytes;   // outBuffer[0, code) on success
};

// Calls CompressIt / ExpandIt with the given capacity (default: ample).
Result Compress(const Bytes& input, int32_t capacity = -1);
Result Expand(const Bytes& stream, int32_t capacity = -1);

// Parses "01 00 0a ff" (spaces optional) into bytes.
Bytes FromHex(const std::string& hex);
std::string ToHex(const Bytes& bytes);

// A whole file's bytes (none when it cannot be read).
Bytes ReadFile(const std::filesystem::path& path);
// The corpus files below root in name order, without its checksum and
// README files; none when root is not there.
std::vector<std::filesystem::path> CorpusFiles(const std::filesystem::path& root);

// Deterministic inputs of the given size.
Bytes TextLike(size_t size, uint32_t seed = 1);
Bytes RandomBytes(size_t size, uint32_t seed = 1);
Bytes Repeated(size_t size, uint8_t value);
Bytes Periodic(size_t size, size_t period);
Bytes BinaryLike(size_t size, uint32_t seed = 1);
// Random letters from the first `letters` of the alphabet (two: the input
// on which the exact trie's positions never agree).
Bytes Letters(size_t size, uint32_t letters, uint32_t seed);
// 300-byte records, each a copy of one with three bytes changed.
Bytes Records(size_t size, uint32_t seed);

// A fresh directory under /tmp, removed with everything in it (permissions
// restored first) when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Writes bits most significant first: a tiny bit writer for crafted streams.
class BitString {
 public:
  BitString& Put(unsigned bits, uint32_t value);
  // Bits given as a string of '0' and '1' (other characters are ignored).
  BitString& Put(const std::string& bits);
  // The header (4 bytes, little-endian) followed by the bits, zero-padded.
  Bytes Stream(int32_t header) const;
  size_t BitCount() const { return bits_.size(); }

 private:
  std::vector<bool> bits_;
};

}  // namespace vudo_test
