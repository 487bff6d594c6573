// Any bytes as a compressed stream: expansion must return a result code and
// never touch memory it should not, and a success must be repeatable.
#include <cstdint>
#include <cstring>
#include <vector>

#include "vudo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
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
