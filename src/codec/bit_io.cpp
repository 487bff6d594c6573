#include "codec/bit_io.h"

#include <cstring>

namespace vudo {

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
