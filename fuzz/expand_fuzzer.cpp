// Any bytes as a compressed stream: expansion must return a result code and
// never touch memory it should not, and a success must be repeatable.
#include <cstdint>
#include <cstring>
#include <vector>

#include "vudo.h"

namespace {

// A stream may claim up to 2^31 - 1 bytes, and producing them is the whole
// run's work whatever the capacity; past 16 MiB a claim only slows the
// search down, so larger ones are cut to their low 24 bits. Claims of 0 or
// less stay as they are. The bomb tests cover the largest claims.
constexpr int32_t kLargestClaim = 1 << 24;

std::vector<uint8_t> WithModestClaim(const uint8_t* data, size_t size) {
  std::vector<uint8_t> unit(data, data + size);
  if (size >= 4) {
    // The claim is little-endian: its top byte is unit[3].
    const int32_t claim = static_cast<int32_t>(unit[0] | unit[1] << 8 | unit[2] << 16 |
                                               static_cast<uint32_t>(unit[3]) << 24);
    if (claim > kLargestClaim) unit[3] = 0;
  }
  return unit;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* raw, size_t size) {
  if (size > (1u << 20)) return 0;
  const std::vector<uint8_t> unit = WithModestClaim(raw, size);
  const uint8_t* data = unit.data();
  const int32_t inLength = static_cast<int32_t>(size);
  // Capacity from the first byte, so that both the kept and the discarded
  // result paths are explored without large allocations.
  int32_t capacity = size > 0 ? (data[0] & 1 ? 1 << 16 : data[0] * 64) : 0;
  std::vector<uint8_t> out(static_cast<size_t>(capacity) + 1, 0xA5);
  int32_t outLength = capacity;
  int32_t result = ExpandIt(data, out.data(), &inLength, &outLength);
  if (result >= 0) {
    if (result > capacity || outLength != result) __builtin_trap();
    std::vector<uint8_t> again(static_cast<size_t>(capacity) + 1, 0x5A);
    int32_t againLength = capacity;
    if (ExpandIt(data, again.data(), &inLength, &againLength) != result) __builtin_trap();
    if (std::memcmp(out.data(), again.data(), static_cast<size_t>(result)) != 0) __builtin_trap();
  } else {
    if (result != VUDO_RUN_FAILED && result != VUDO_DOES_NOT_FIT) __builtin_trap();
    if (outLength != capacity) __builtin_trap();
    for (size_t i = 0; i < out.size(); ++i)
      if (out[i] != 0xA5) __builtin_trap();
  }
  return 0;
}
