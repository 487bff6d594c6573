// Queues the driver's literals and matches in BlockBuffer, counting symbol
// and distance frequencies as they arrive, and writes them out as blocks:
// code count, the three code tables, then the codes with this block's code
// words.
//
// BlockBuffer holds groups of up to eight codes behind a flag byte (bit 7 for
// the first code; 1 = match). A literal is its byte; a match is length - 3,
// then the distance field high byte first.
#include <algorithm>
#include <bit>

#include "codec/bit_io.h"

namespace vudo {

namespace {

// Bit length of a distance field: its distance-alphabet symbol.
inline int DistanceSymbol(uint16_t distance) { return std::bit_width(distance); }

// Number of leading lengths to send: trailing zero lengths are implied.
int SentLengthCount(const uint8_t* lengths, int symbolCount) {
  int m = symbolCount;
  while (m > 0 && lengths[m - 1] == 0) --m;
  return m;
}

// Walks the first m symbol lengths as the length codes that send them,
// calling emit(lengthCode, extraBits, extraValue) for each. Counting and
// writing both go through here, so every code written has been counted.
template <typename Emit>
void ForEachLengthCode(const uint8_t* lengths, int m, Emit&& emit) {
  int i = 0;
  while (i < m) {
    int k = lengths[i++];
    if (k != 0) {
      emit(k + 2, 0, 0);
      continue;
    }
    int run = 1;
    while (i < m && lengths[i] == 0) ++run, ++i;
    if (run <= 2) {
      for (int j = 0; j < run; ++j) emit(0, 0, 0);
    } else if (run <= 18) {
      emit(1, 4, run - 3);
    } else if (run == 19) {
      // One short of the 9-bit run's minimum: a single zero and the longest 4-bit run.
      emit(0, 0, 0);
      emit(1, 4, 15);
    } else {
      emit(2, 9, run - 20);
    }
  }
}

}  // namespace

void CodecState::EmitCode(uint16_t symbol, uint16_t distance) {
  if (CodeTrace) CodeTrace(CodeTraceContext, symbol, distance);
  FlagMask >>= 1;
  if (FlagMask == 0) {
    // A group starts; one more group (up to 25 bytes) must still fit.
    FlagMask = 128;
    if (BlockPos >= BlockFlushThreshold) {
      FlushBlock();
      BlockPos = 0;
    }
    FlagPos = BlockPos;
    BlockBuffer[BlockPos++] = 0;
  }
  BlockBuffer[BlockPos++] = static_cast<uint8_t>(symbol);
  ++SymbolFreq[symbol];
  if (symbol >= 256) {
    BlockBuffer[FlagPos] = static_cast<uint8_t>(BlockBuffer[FlagPos] | FlagMask);
    BlockBuffer[BlockPos++] = static_cast<uint8_t>(distance >> 8);
    BlockBuffer[BlockPos++] = static_cast<uint8_t>(distance & 0xFF);
    ++DistanceFreq[DistanceSymbol(distance)];
  }
}

void CodecState::FlushBlock() {
  uint16_t root = BuildHuffmanCode(SymbolCount, SymbolFreq.data(), SymbolLengths.data(),
                                   SymbolCodes.data());
  uint16_t codeCount = static_cast<uint16_t>(SymbolFreq[root]);
  WriteBits(16, codeCount);

  if (root >= SymbolCount) {
    CountLengthCodeFreqs();
    uint16_t r = BuildHuffmanCode(LengthCodeSymbolCount, LengthCodeFreq.data(),
                                  SmallLengths.data(), SmallCodes.data());
    if (r >= LengthCodeSymbolCount) {
      WriteSmallLengths(LengthCodeSymbolCount, 5, 3);
    } else {
      WriteBits(5, 0);
      WriteBits(5, r);
    }
    WriteSymbolLengths();
  } else {
    // One symbol (or none): both tables in single-code form, the length
    // codes never needed.
    WriteBits(5, 0);
    WriteBits(5, 0);
    WriteBits(9, 0);
    WriteBits(9, root);
  }

  // The length code is fully written by now; the distance code takes its arrays.
  uint16_t r = BuildHuffmanCode(DistanceSymbolCount, DistanceFreq.data(), SmallLengths.data(),
                                SmallCodes.data());
  if (r >= DistanceSymbolCount) {
    WriteSmallLengths(DistanceSymbolCount, 4, -1);
  } else {
    WriteBits(4, 0);
    WriteBits(4, r);
  }

  unsigned pos = 0;
  unsigned flags = 0;
  for (unsigned c = 0; c < codeCount; ++c) {
    flags = (c & 7) == 0 ? BlockBuffer[pos++] : flags << 1;
    if (flags & 128) {
      EncodeSymbol(static_cast<uint16_t>(BlockBuffer[pos] + 256));
      EncodeDistance(static_cast<uint16_t>(BlockBuffer[pos + 1] << 8 | BlockBuffer[pos + 2]));
      pos += 3;
    } else {
      EncodeSymbol(BlockBuffer[pos++]);
    }
  }

  // Inner-node entries are rewritten by each build before they are read.
  std::fill_n(SymbolFreq.begin(), SymbolCount, 0);
  std::fill_n(DistanceFreq.begin(), DistanceSymbolCount, 0);
}

void CodecState::CountLengthCodeFreqs() {
  std::fill_n(LengthCodeFreq.begin(), LengthCodeSymbolCount, 0);
  int m = SentLengthCount(SymbolLengths.data(), SymbolCount);
  ForEachLengthCode(SymbolLengths.data(), m,
                    [this](int code, int, int) { ++LengthCodeFreq[code]; });
}

void CodecState::WriteSymbolLengths() {
  int m = SentLengthCount(SymbolLengths.data(), SymbolCount);
  WriteBits(9, static_cast<unsigned>(m));
  ForEachLengthCode(SymbolLengths.data(), m, [this](int code, int extraBits, int extra) {
    WriteBits(SmallLengths[code], SmallCodes[code]);
    WriteBits(static_cast<unsigned>(extraBits), static_cast<unsigned>(extra));
  });
}

void CodecState::WriteSmallLengths(int symbolCount, int countBits, int zeroRunIndex) {
  int m = SentLengthCount(SmallLengths.data(), symbolCount);
  WriteBits(static_cast<unsigned>(countBits), static_cast<unsigned>(m));
  int i = 0;
  while (i < m) {
    unsigned len = SmallLengths[i++];
    if (len <= 6) {
      WriteBits(3, len);
    } else {
      // 111, then len - 7 one bits, then a 0.
      WriteBits(len - 3, (1u << (len - 3)) - 2);
    }
    if (i == zeroRunIndex) {
      // Zero lengths among symbols 3 to 5 are skipped with a 2-bit count,
      // which may run past m.
      while (i < 6 && SmallLengths[i] == 0) ++i;
      WriteBits(2, static_cast<unsigned>(i - 3));
    }
  }
}

void CodecState::EncodeSymbol(uint16_t symbol) {
  WriteBits(SymbolLengths[symbol], SymbolCodes[symbol]);
}

void CodecState::EncodeDistance(uint16_t distance) {
  int k = DistanceSymbol(distance);
  WriteBits(SmallLengths[k], SmallCodes[k]);
  // The bits below the highest set bit; symbols 0 and 1 imply the value.
  if (k >= 2) WriteBits(static_cast<unsigned>(k - 1), distance & ((1u << (k - 1)) - 1));
}

}  // namespace vudo
