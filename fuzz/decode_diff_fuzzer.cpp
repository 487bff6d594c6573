// The expansion against the plain decoder of tests/reference/ on the same
// stream: any difference in the result code or, on success, in the bytes
// traps, and so does a buffer written by a run that fails or does not fit.
// The library's expansion runs with the copies this machine takes (through
// ExpandIt) and with the portable ones (through the internal expansion,
// into a buffer of exactly the result and its slack).
//
// The first byte picks the unit's form:
//   even: the rest is a stream as it is;
//   odd:  the next byte gives up to three bit flips whose positions follow
//         in three bytes each; the rest is raw data, compressed with
//         CompressIt, and the flips damage that stream (so that damage
//         lands in real tables and codes, which random bytes rarely reach).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "internal.h"
#include "reference/plain_expand.h"
#include "vudo.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Larger claims only cost time here (the expansion target and the bomb
// test cover them): they are cut to their low 18 bits.
constexpr int32_t kMaxClaim = 1 << 18;

int32_t HeaderOf(const Bytes& s) {
  if (s.size() < 4) return 0;
  return static_cast<int32_t>(s[0] | s[1] << 8 | s[2] << 16 | static_cast<uint32_t>(s[3]) << 24);
}

void ModestClaim(Bytes& s) {
  const int32_t h = HeaderOf(s);
  if (h > kMaxClaim) {
    const uint32_t cut = static_cast<uint32_t>(h) & (kMaxClaim - 1);
    for (int i = 0; i < 4; ++i) s[static_cast<size_t>(i)] = static_cast<uint8_t>(cut >> (8 * i));
  }
}

// ExpandIt into a buffer of capacity + 1 bytes preset to a pattern; traps
// when a failure, or a success past its result, wrote to it.
int32_t Expand(const Bytes& stream, int32_t capacity, Bytes& out) {
  out.assign(static_cast<size_t>(std::max(capacity, 0)) + 1, 0xA5);
  const int32_t inLength = static_cast<int32_t>(stream.size());
  int32_t outLength = capacity;
  const int32_t code = ExpandIt(stream.data(), out.data(), &inLength, &outLength);
  if (code >= 0) {
    if (code > capacity || outLength != code || out[static_cast<size_t>(code)] != 0xA5) __builtin_trap();
    out.resize(static_cast<size_t>(code));
  } else {
    if (outLength != capacity) __builtin_trap();
    for (uint8_t b : out)
      if (b != 0xA5) __builtin_trap();
  }
  return code;
}

// The internal expansion with the portable copies: the result's size, or
// -1 for a stream it rejects.
int64_t ExpandPortable(const Bytes& stream, int32_t header, Bytes& out) {
  out.assign(static_cast<size_t>(std::max(header, 0)) + vudo::ExpansionSlack(), 0);
  try {
    vudo::ExpandStreamLength(vudo::ByteSource(stream.data(), stream.size()), out.data(), vudo::CopyPath::Portable);
  } catch (const vudo::CorruptStream&) {
    return -1;
  }
  out.resize(static_cast<size_t>(std::max(header, 0)));
  return std::max(header, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1u << 20)) return 0;
  Bytes stream;
  if ((data[0] & 1) == 0) {
    stream.assign(data + 1, data + size);
  } else {
    const size_t flips = size > 1 ? data[1] % 4 : 0;
    const size_t rawStart = std::min(size, 2 + 3 * flips);
    const Bytes raw(data + rawStart, data + size);
    stream.resize(raw.size() + raw.size() / 8 + 1024);
    const int32_t inLength = static_cast<int32_t>(raw.size());
    int32_t outLength = static_cast<int32_t>(stream.size());
    const int32_t packed = CompressIt(raw.data(), stream.data(), &inLength, &outLength);
    if (packed < 0) __builtin_trap();
    stream.resize(static_cast<size_t>(packed));
    for (size_t f = 0; f < flips && 2 + 3 * f + 2 < size; ++f) {
      const uint8_t* p = data + 2 + 3 * f;
      const size_t bit = (p[0] | p[1] << 8 | static_cast<size_t>(p[2]) << 16) % (stream.size() * 8);
      stream[bit / 8] ^= static_cast<uint8_t>(0x80 >> (bit % 8));
    }
  }
  ModestClaim(stream);

  Bytes expected;
  const int64_t plain = vudo::reference::PlainExpand(stream.data(), stream.size(), expected);
  const int32_t header = HeaderOf(stream);
  const int32_t ample = std::max(header, 0);
  Bytes out;
  const int32_t code = Expand(stream, ample, out);
  if (code != plain) __builtin_trap();
  if (code >= 0 && out != expected) __builtin_trap();
  if (ExpandPortable(stream, header, out) != plain || (plain >= 0 && out != expected)) __builtin_trap();
  // One byte short: the counting path must judge the stream alike.
  if (header > 0) {
    const int32_t small = Expand(stream, header - 1, out);
    if (small != (plain >= 0 ? VUDO_DOES_NOT_FIT : VUDO_RUN_FAILED)) __builtin_trap();
  }
  return 0;
}
