// Synthesized streams shaped by the fuzz input: 8 bytes of seed, one byte
// that picks a valid stream (0) or one of the defects, then bytes that steer
// the synthesizer's choices. A valid stream must expand to exactly the bytes
// the synthesizer expects, and give -2 with one byte less room; a damaged
// one must give -1. A failure leaves the caller's buffer and length alone.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "support/stream_synth.h"
#include "vudo.h"

namespace {

constexpr uint8_t kFill = 0xA5;
constexpr size_t kGuard = 16;

// Returns the result; traps when the buffer past the result was written or
// a failure changed the length.
int32_t ExpandChecked(const std::vector<uint8_t>& stream, int32_t capacity, std::vector<uint8_t>& result) {
  std::vector<uint8_t> out(static_cast<size_t>(std::max(capacity, 0)) + kGuard, kFill);
  const int32_t inLength = static_cast<int32_t>(stream.size());
  int32_t outLength = capacity;
  const int32_t code = ExpandIt(stream.data(), out.data(), &inLength, &outLength);
  const size_t kept = code > 0 ? static_cast<size_t>(code) : 0;
  if (kept > static_cast<size_t>(std::max(capacity, 0))) __builtin_trap();
  if (code >= 0 ? outLength != code : outLength != capacity) __builtin_trap();
  for (size_t i = kept; i < out.size(); ++i)
    if (out[i] != kFill) __builtin_trap();
  result.assign(out.begin(), out.begin() + static_cast<long>(kept));
  return code;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 9) return 0;
  uint64_t seed;
  std::memcpy(&seed, data, 8);
  const unsigned kind = data[8] % (vudo_synth::kDefectKinds + 1);
  vudo_synth::Chooser chooser(seed, data + 9, size - 9);
  vudo_synth::Limits limits;
  limits.maxOutput = 1 << 17;  // keeps an execution in the milliseconds
  std::vector<uint8_t> result;
  if (kind == 0) {
    const vudo_synth::Synthesized s = vudo_synth::SynthesizeValid(chooser, limits);
    const int32_t want = static_cast<int32_t>(s.expected.size());
    if (ExpandChecked(s.stream, want, result) != want || result != s.expected) __builtin_trap();
    if (ExpandChecked(s.stream, want - 1, result) != VUDO_DOES_NOT_FIT) __builtin_trap();
  } else {
    const vudo_synth::Synthesized s =
        vudo_synth::SynthesizeDamaged(chooser, static_cast<vudo_synth::Defect>(kind), limits);
    if (ExpandChecked(s.stream, s.header, result) != VUDO_RUN_FAILED) __builtin_trap();
    if (ExpandChecked(s.stream, s.header / 2, result) != VUDO_RUN_FAILED) __builtin_trap();
  }
  return 0;
}
