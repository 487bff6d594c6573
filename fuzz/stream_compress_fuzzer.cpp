// The compressor object against the one-shot functions: whatever the
// level, the threads and the sizes of the pieces of input and of output
// room, the stream is CompressItAtLevel's (CompressIt's at level 6), byte
// for byte; a stream abandoned part way by a new Start leaves the next one
// right.
//
// Bytes 0-5 choose the run: byte 0 the level (1 to 9); byte 1 the threads
// (1 to 3, low two bits) and how often the rest is repeated (1 to 16
// copies, bits 2-5, times 1, 4, 16 or 64, bits 6-7, so that large pieces
// reach across the levels' chunks); byte 2 the largest piece of input (low four
// bits) and of output room (high four), as powers of two from 1 byte to
// 32 KiB; byte 3, with its top bit set, abandons a first stream after that
// many calls (low seven bits); bytes 4-5 seed the piece sizes.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "vudo.h"

namespace {

// Inputs with pieces of a few bytes stay small, so that a run stays quick;
// with larger pieces they reach across the levels' chunks (261774 bytes).
constexpr size_t kSmallInput = 64 * 1024;
constexpr size_t kLargeInput = 600 * 1024;

class Pieces {
 public:
  Pieces(uint32_t seed, int inShift, int outShift) : state_(seed * 2654435761u + 1), in_(inShift), out_(outShift) {}
  size_t In() { return 1 + Next() % (size_t{1} << in_); }
  size_t Out() { return 1 + Next() % (size_t{1} << out_); }

 private:
  uint32_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
  uint32_t state_;
  int in_, out_;
};

// Streams input through c in pieces; stops after `calls` calls when that is
// not 0. Returns the bytes given, and the last call's result in code.
std::vector<uint8_t> Stream(VudoCompressor* c, const std::vector<uint8_t>& input, Pieces& pieces, int calls,
                            int32_t& code) {
  std::vector<uint8_t> stream;
  std::vector<uint8_t> room;
  if (VudoCompressorStart(c, static_cast<int64_t>(input.size())) != VUDO_STREAM_GOES_ON) __builtin_trap();
  size_t pos = 0;
  code = VUDO_STREAM_GOES_ON;
  for (int k = 0, idle = 0; code == VUDO_STREAM_GOES_ON && (calls == 0 || k < calls); ++k) {
    const size_t end = std::min(input.size(), pos + pieces.In());
    room.resize(pieces.Out());
    VudoInBuffer in{input.data(), end, pos};
    VudoOutBuffer out{room.data(), room.size(), 0};
    code = VudoCompress(c, &in, &out, end == input.size());
    if (in.pos < pos || in.pos > end || out.pos > room.size()) __builtin_trap();
    // A call that goes on has taken or given something, at the latest the
    // second time.
    idle = in.pos == pos && out.pos == 0 ? idle + 1 : 0;
    if (idle > 1 && code == VUDO_STREAM_GOES_ON) __builtin_trap();
    stream.insert(stream.end(), room.begin(), room.begin() + static_cast<std::ptrdiff_t>(out.pos));
    pos = in.pos;
  }
  if (code == VUDO_STREAM_END && pos != input.size()) __builtin_trap();
  return stream;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  const int level = 1 + data[0] % 9;
  const int threads = 1 + (data[1] & 3) % 3;
  const size_t copies = (1 + ((data[1] >> 2) & 15)) << (2 * (data[1] >> 6));
  const int inShift = data[2] & 15;
  const int outShift = data[2] >> 4;
  const int abandonAfter = (data[3] & 0x80) != 0 ? 1 + (data[3] & 0x7F) : 0;
  const uint32_t seed = data[4] | data[5] << 8;
  const uint8_t* rest = data + 6;
  const size_t restSize = size - 6;
  const size_t largest = std::min(inShift, outShift) >= 10 ? kLargeInput : kSmallInput;
  if (restSize > largest) return 0;

  std::vector<uint8_t> input;
  for (size_t k = 0; k < copies && input.size() + restSize <= largest; ++k) input.insert(input.end(), rest, rest + restSize);

  const int32_t inLength = static_cast<int32_t>(input.size());
  const int64_t bound = VUDO_COMPRESS_BOUND(inLength);
  std::vector<uint8_t> expected(static_cast<size_t>(bound));
  int32_t expectedLength = static_cast<int32_t>(bound);
  const int32_t n = CompressItAtLevel(input.data(), expected.data(), &inLength, &expectedLength, level);
  if (n < 0) __builtin_trap();
  expected.resize(static_cast<size_t>(n));

  VudoCompressor* c = VudoCompressorCreate(level, threads);
  if (c == nullptr) __builtin_trap();
  Pieces pieces(seed, inShift, outShift);
  int32_t code = 0;
  if (abandonAfter > 0) {
    // Part of a stream of a longer input, then the real one.
    std::vector<uint8_t> longer(input);
    longer.insert(longer.end(), rest, rest + restSize);
    longer.push_back(0x5A);
    Stream(c, longer, pieces, abandonAfter, code);
    if (code != VUDO_STREAM_GOES_ON && code != VUDO_STREAM_END) __builtin_trap();
  }
  const std::vector<uint8_t> got = Stream(c, input, pieces, 0, code);
  if (code != VUDO_STREAM_END || got != expected) __builtin_trap();
  VudoCompressorFree(c);
  return 0;
}
