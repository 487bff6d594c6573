// Inputs from the block-end generator, steered by the fuzz data: a full
// block whose last code is a far match with long codes, then one or a few
// codes. The round trip must give the input back, into exactly its size.
#include <cstdint>
#include <cstring>
#include <vector>

#include "support/block_end_inputs.h"
#include "vudo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const vudo_test::Bytes input = vudo_test::BlockEndInput(vudo_test::ShapeFromBytes(data, size));
  const int32_t inLength = static_cast<int32_t>(input.size());

  std::vector<uint8_t> packed(static_cast<size_t>(VUDO_COMPRESS_BOUND(inLength)));
  int32_t packedLength = static_cast<int32_t>(packed.size());
  const int32_t packedSize = CompressIt(input.data(), packed.data(), &inLength, &packedLength);
  if (packedSize < 4 || packedLength != packedSize) __builtin_trap();

  std::vector<uint8_t> out(input.size() + 1, 0x5A);
  int32_t outLength = inLength;
  if (ExpandIt(packed.data(), out.data(), &packedSize, &outLength) != inLength) __builtin_trap();
  if (outLength != inLength || out[input.size()] != 0x5A) __builtin_trap();
  if (std::memcmp(out.data(), input.data(), input.size()) != 0) __builtin_trap();
  return 0;
}
