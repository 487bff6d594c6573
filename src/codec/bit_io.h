// Byte and bit layer: the compressed bit stream, most significant bit first.
//
// Reading keeps more than the 16 bits the decoders look at: BitWindow holds
// up to 64 upcoming bits, and its top 16 are what the format calls the bit
// buffer. Taking bytes a word at a time changes when bytes are fetched, never
// which bits are seen or consumed. Past the end of the body the reader
// supplies zero bits; PadBytes counts them so that consuming one (rather than
// only looking at it) is detected as truncation.
//
// Writing packs values into PendingBits and stages completed bytes in
// IoBuffer, which goes to Dest 8192 bytes at a time.
#pragma once

#include <cstring>

#include "codec/codec_state.h"

namespace vudo {

// Consumes n bits (0 to 16); at least 16 bits stay visible afterwards.
inline void CodecState::FillBitBuffer(unsigned n) {
  BitWindow <<= n;
  BitsHeld -= n;
  if (BitsHeld < 16) RefillBitWindow();
}

// The next n bits (0 to 16) as a number, consumed.
inline uint16_t CodecState::ReadBits(unsigned n) {
  uint16_t x = n == 0 ? 0 : static_cast<uint16_t>(BitWindow >> (64 - n));
  FillBitBuffer(n);
  return x;
}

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
