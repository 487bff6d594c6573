// The block decoder: reads each block's three code tables and turns its
// codes back into bytes, in chunks of at most 8192 bytes. The chunk buffer
// is also the window that matches copy from.
#include <algorithm>
#include <memory>

#include "codec/bit_io.h"

namespace vudo {

namespace {
constexpr unsigned ChunkMask = ChunkSize - 1;
constexpr unsigned SymbolProbe = 1u << (15 - SymbolIndexBits);
constexpr unsigned SmallProbe = 1u << (15 - SmallIndexBits);
}  // namespace

void CodecState::ExpandBody() {
  auto chunk = std::make_unique<std::array<uint8_t, ChunkSize>>();
  BodyNext = Source->Cursor();
  BodyEnd = BodyNext + Source->Remaining();
  StartBitReader();
  BlockCodesLeft = 0;
  CopyLeft = 0;
  Produced = 0;
  int64_t left = UncompressedSize;
  while (left > 0) {
    uint32_t count = left > ChunkSize ? ChunkSize : static_cast<uint32_t>(left);
    ExpandChunk(count, chunk->data());
    // A chunk made from bits the stream does not have is not data.
    if (ReadPastEnd()) throw CorruptStream();
    Dest->Write(chunk->data(), count);
    Produced += count;
    left -= count;
  }
}

void CodecState::ExpandChunk(uint32_t count, uint8_t* buffer) {
  uint32_t i = 0;
  // Finish the match a previous chunk left pending; then decode.
  for (;;) {
    while (CopyLeft > 0) {
      --CopyLeft;
      buffer[i++] = buffer[CopyFrom];
      CopyFrom = (CopyFrom + 1) & ChunkMask;
      if (i == count) return;
    }
    uint16_t s = DecodeSymbol();
    if (s < 256) {
      buffer[i++] = static_cast<uint8_t>(s);
      if (i == count) return;
      continue;
    }
    CopyLeft = s - MatchSymbolBias;
    uint16_t d = DecodeDistance();
    // No match may reach back before the first byte of the output.
    if (d >= Produced + i) throw CorruptStream();
    CopyFrom = (i - d - 1) & ChunkMask;
  }
}

uint16_t CodecState::DecodeSymbol() {
  if (BlockCodesLeft == 0) ReadBlockHeader();
  // A count of 0 wraps here: such a block holds 65536 codes.
  --BlockCodesLeft;
  uint16_t v = SymbolTable[BitBuffer() >> (16 - SymbolIndexBits)];
  if (v >= SymbolCount) v = WalkDecodeTree(v, SymbolCount, SymbolProbe);
  FillBitBuffer(SymbolLengths[v]);
  return v;
}

uint16_t CodecState::DecodeDistance() {
  uint16_t v = SmallTable[BitBuffer() >> (16 - SmallIndexBits)];
  if (v >= DistanceSymbolCount) v = WalkDecodeTree(v, DistanceSymbolCount, SmallProbe);
  FillBitBuffer(SmallLengths[v]);
  if (v <= 1) return v;
  return static_cast<uint16_t>((1u << (v - 1)) + ReadBits(v - 1));
}

void CodecState::ReadBlockHeader() {
  // Every header consumes bits, so a stream that has run out stops here
  // instead of producing blocks from zero bits.
  if (ReadPastEnd()) throw CorruptStream();
  BlockCodesLeft = ReadBits(16);
  ReadSmallLengths(LengthCodeSymbolCount, 5, 3);
  ReadSymbolLengths();
  ReadSmallLengths(DistanceSymbolCount, 4, -1);
}

void CodecState::ReadSmallLengths(int symbolCount, int countBits, int zeroRunIndex) {
  int n = ReadBits(countBits);
  if (n == 0) {
    // Single-code form: one symbol, whose code takes no bits.
    uint16_t s = ReadBits(countBits);
    if (s >= symbolCount) throw CorruptStream();
    std::fill(SmallLengths.begin(), SmallLengths.begin() + symbolCount, 0);
    SmallTable.fill(s);
    return;
  }
  if (n > symbolCount) throw CorruptStream();
  int i = 0;
  while (i < n) {
    // 3 bits, and from 7 on a run of 1 bits ended by a 0: only looked at
    // here, then consumed in one step.
    unsigned v = BitBuffer() >> 13;
    if (v == 7) {
      for (unsigned probe = 1u << 12; BitBuffer() & probe; probe >>= 1) ++v;
    }
    if (v > MaxCodeLength) throw CorruptStream();
    FillBitBuffer(v < 7 ? 3 : v - 3);
    SmallLengths[i++] = static_cast<uint8_t>(v);
    if (i == zeroRunIndex) {
      // May define lengths past n; they are zeros within the alphabet.
      for (unsigned z = ReadBits(2); z > 0; --z) SmallLengths[i++] = 0;
    }
  }
  std::fill(SmallLengths.begin() + std::min(i, symbolCount), SmallLengths.begin() + symbolCount, 0);
  BuildDecodeTable(symbolCount, SmallLengths.data(), SmallIndexBits, SmallTable.data());
}

void CodecState::ReadSymbolLengths() {
  int n = ReadBits(9);
  if (n == 0) {
    uint16_t s = ReadBits(9);
    if (s >= SymbolCount) throw CorruptStream();
    SymbolLengths.fill(0);
    SymbolTable.fill(s);
    return;
  }
  if (n > SymbolCount) throw CorruptStream();
  int i = 0;
  while (i < n) {
    uint16_t v = SmallTable[BitBuffer() >> (16 - SmallIndexBits)];
    if (v >= LengthCodeSymbolCount) v = WalkDecodeTree(v, LengthCodeSymbolCount, SmallProbe);
    FillBitBuffer(SmallLengths[v]);
    if (v > 2) {
      SymbolLengths[i++] = static_cast<uint8_t>(v - 2);
      continue;
    }
    int run = v == 0 ? 1 : v == 1 ? ReadBits(4) + 3 : ReadBits(9) + 20;
    // A run may not define more lengths than the table's count.
    if (i + run > n) throw CorruptStream();
    std::fill(SymbolLengths.begin() + i, SymbolLengths.begin() + i + run, 0);
    i += run;
  }
  std::fill(SymbolLengths.begin() + i, SymbolLengths.end(), 0);
  BuildDecodeTable(SymbolCount, SymbolLengths.data(), SymbolIndexBits, SymbolTable.data());
}

}  // namespace vudo
