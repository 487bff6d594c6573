// Bit writer: the compressed bit stream, most significant bit first.
//
// Writing packs values into PendingBits and stages completed bytes in
// IoBuffer, which goes to Dest 8192 bytes at a time.
#pragma once

#include <cstring>

#include "codec/codec_state.h"

namespace vudo {

inline void CodecState::WriteDestByte(uint8_t b) {
  // A full buffer goes out only when the next byte arrives.
  if (IoIndex == IoBufferSize) {
    Dest->Write(IoBuffer.data(), IoBufferSize);
    IoIndex = 0;
  }
  IoBuffer[IoIndex++] = b;
}

// Appends the low n bits (0 to 16) of value; value must fit in n bits.
// Bits are staged four bytes at a time once 32 are pending: the same bytes
// in the same order as byte by byte, with one test per value instead of a
// loop over its bytes.
inline void CodecState::WriteBits(unsigned n, unsigned value) {
  PendingBits = (PendingBits << n) | value;
  PendingCount += n;
  if (PendingCount >= 32) {
    PendingCount -= 32;
    const uint32_t word = static_cast<uint32_t>(PendingBits >> PendingCount);
    if (IoIndex + 4 <= IoBufferSize) {
      const uint32_t bigEndian = __builtin_bswap32(word);
      std::memcpy(IoBuffer.data() + IoIndex, &bigEndian, 4);
      IoIndex += 4;
    } else {
      for (int shift = 24; shift >= 0; shift -= 8) WriteDestByte(static_cast<uint8_t>(word >> shift));
    }
  }
}

}  // namespace vudo
