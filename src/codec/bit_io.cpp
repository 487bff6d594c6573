#include "codec/bit_io.h"

#include <cstring>

namespace vudo {

void CodecState::StartBitReader() {
  BitWindow = 0;
  BitsHeld = 0;
  PadBytes = 0;
  RefillBitWindow();
}

void CodecState::RefillBitWindow() {
  if (BodyEnd - BodyNext >= 8) {
    // Load eight bytes big-endian and keep the whole bytes that fit.
    uint64_t word;
    std::memcpy(&word, BodyNext, 8);
    word = __builtin_bswap64(word);
    BitWindow |= word >> BitsHeld;
    unsigned take = (63 - BitsHeld) >> 3;
    BodyNext += take;
    BitsHeld += take * 8;
    return;
  }
  while (BitsHeld <= 56) {
    uint64_t byte = 0;
    if (BodyNext < BodyEnd) {
      byte = *BodyNext++;
    } else {
      ++PadBytes;
    }
    BitWindow |= byte << (56 - BitsHeld);
    BitsHeld += 8;
  }
  // The window holds at most 8 bytes, so with more than 8 zero bytes fetched
  // at least one of them has been consumed: the stream ended early.
  if (PadBytes > 8) throw CorruptStream();
}

bool CodecState::ReadPastEnd() const { return PadBytes * 8 > BitsHeld; }

void CodecState::StartBitWriter() {
  PendingBits = 0;
  PendingCount = 0;
}

void CodecState::FlushIoBuffer() {
  if (IoIndex != 0) Dest->Write(IoBuffer.data(), IoIndex);
  IoIndex = 0;
}

void CodecState::FinishBitWriter() {
  // Zero bits complete the last partial byte; a stream that already ends on
  // a byte boundary gets none.
  WriteBits(7, 0);
  while (PendingCount >= 8) {
    PendingCount -= 8;
    WriteDestByte(static_cast<uint8_t>(PendingBits >> PendingCount));
  }
  PendingCount = 0;
  FlushIoBuffer();
}

}  // namespace vudo
