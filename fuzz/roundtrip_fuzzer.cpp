// Any bytes as data: compression must succeed, be repeatable, honour its
// capacity exactly, and expand back to the same bytes.
#include <cstdint>
#include <cstring>
#include <vector>

#include "vudo.h"

namespace {

// Room that any input of n bytes compresses into; a -2 within it means the
// stream grew far beyond what literal codes and block tables can take.
int32_t AmpleCapacity(size_t n) { return static_cast<int32_t>(n + n / 2 + 4096); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const int32_t inLength = static_cast<int32_t>(size);

  const int32_t ample = AmpleCapacity(size);
  std::vector<uint8_t> packed(static_cast<size_t>(ample));
  int32_t packedLength = ample;
  const int32_t packedSize = CompressIt(data, packed.data(), &inLength, &packedLength);
  if (packedSize < 4 || packedLength != packedSize || packedSize > ample) __builtin_trap();
  packed.resize(static_cast<size_t>(packedSize));
  int32_t header;
  std::memcpy(&header, packed.data(), 4);
  if (header != inLength) __builtin_trap();

  // The exact size fits and gives the same bytes; one byte less does not fit
  // and leaves the buffer alone.
  std::vector<uint8_t> again(packed.size() + 1, 0xC3);
  int32_t againLength = packedSize;
  if (CompressIt(data, again.data(), &inLength, &againLength) != packedSize) __builtin_trap();
  if (std::memcmp(again.data(), packed.data(), packed.size()) != 0) __builtin_trap();
  std::vector<uint8_t> tight(packed.size(), 0xC3);
  int32_t tightLength = packedSize - 1;
  if (CompressIt(data, tight.data(), &inLength, &tightLength) != VUDO_DOES_NOT_FIT) __builtin_trap();
  if (tightLength != packedSize - 1) __builtin_trap();
  for (uint8_t b : tight)
    if (b != 0xC3) __builtin_trap();

  // Back to the original, into exactly its size.
  std::vector<uint8_t> out(size + 1, 0x3C);
  int32_t outLength = inLength;
  if (ExpandIt(packed.data(), out.data(), &packedSize, &outLength) != inLength) __builtin_trap();
  if (outLength != inLength || out[size] != 0x3C) __builtin_trap();
  if (size > 0 && std::memcmp(out.data(), data, size) != 0) __builtin_trap();
  if (size > 0) {
    int32_t shortLength = inLength - 1;
    if (ExpandIt(packed.data(), out.data(), &packedSize, &shortLength) != VUDO_DOES_NOT_FIT) __builtin_trap();
    if (shortLength != inLength - 1) __builtin_trap();
  }
  return 0;
}
