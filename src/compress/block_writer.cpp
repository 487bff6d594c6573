#include "compress/block_writer.h"

#include <algorithm>

#include "compress/huffman_builder.h"

namespace vudo {

namespace {

using format::LengthCodeSymbolCount;
using format::SymbolCount;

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
  using namespace format;
  int i = 0;
  while (i < m) {
    int k = lengths[i++];
    if (k != 0) {
      emit(k + LengthCodeBias, 0u, 0u);
      continue;
    }
    int run = 1;
    while (i < m && lengths[i] == 0) ++run, ++i;
    if (run < ShortZeroRunMin) {
      for (int j = 0; j < run; ++j) emit(ZeroLengthCode, 0u, 0u);
    } else if (run <= ShortZeroRunMax) {
      emit(ShortZeroRunCode, ShortZeroRunBits, static_cast<unsigned>(run - ShortZeroRunMin));
    } else if (run < LongZeroRunMin) {
      // One short of the long run's minimum: a single zero and the longest short run.
      emit(ZeroLengthCode, 0u, 0u);
      emit(ShortZeroRunCode, ShortZeroRunBits, static_cast<unsigned>(ShortZeroRunMax - ShortZeroRunMin));
    } else {
      emit(LongZeroRunCode, LongZeroRunBits, static_cast<unsigned>(run - LongZeroRunMin));
    }
  }
}

// Adds up the bits a write would send, for callers that weigh a block
// before writing it.
struct BitCounter {
  uint64_t bits = 0;
  void Write(unsigned n, unsigned) { bits += n; }
};

template <typename Out>
void WriteSmallTableTo(Out& bits, const format::SmallTableForm& form, const uint8_t* lengths) {
  const int m = SentLengthCount(lengths, form.symbolCount);
  bits.Write(form.countBits, static_cast<unsigned>(m));
  int i = 0;
  while (i < m) {
    const unsigned len = lengths[i++];
    if (len < format::SmallLengthEscape) {
      bits.Write(format::SmallLengthBits, len);
    } else {
      // 111, then len - 7 one bits, then a 0.
      bits.Write(len - 3, (1u << (len - 3)) - 2);
    }
    if (i == form.zeroRunIndex) {
      // Zero lengths among the next three symbols are skipped with a 2-bit
      // count, which may run past m.
      const int runEnd = form.zeroRunIndex + format::ZeroRunFieldMax;
      while (i < runEnd && lengths[i] == 0) ++i;
      bits.Write(format::ZeroRunFieldBits, static_cast<unsigned>(i - form.zeroRunIndex));
    }
  }
}

}  // namespace

void WriteSmallTable(BitWriter& bits, const format::SmallTableForm& form, const uint8_t* lengths) {
  WriteSmallTableTo(bits, form, lengths);
}

// The code count and the three tables; the code words are then in place.
template <typename Out>
void BlockEncoder::WriteHead(Out& bits, unsigned codeCount, const uint16_t* symbolFreq,
                             const uint16_t* distanceFreq) {
  bits.Write(format::CodeCountBits, codeCount);
  const int single = BuildHuffmanCode(SymbolCount, symbolFreq, symbolLengths_.data(), symbolCodes_.data());
  if (single == MultipleSymbols) {
    WriteSymbolTable(bits);
  } else {
    // One symbol (or none): both tables in single-code form, the length
    // codes never needed.
    bits.Write(format::LengthCodeTable.countBits, 0);
    bits.Write(format::LengthCodeTable.countBits, 0);
    bits.Write(format::SymbolTableCountBits, 0);
    bits.Write(format::SymbolTableCountBits, static_cast<unsigned>(single));
  }
  const int singleDistance = BuildHuffmanCode(format::DistanceSymbolCount, distanceFreq,
                                              distanceLengths_.data(), distanceCodes_.data());
  if (singleDistance == MultipleSymbols) {
    WriteSmallTableTo(bits, format::DistanceTable, distanceLengths_.data());
  } else {
    bits.Write(format::DistanceTable.countBits, 0);
    bits.Write(format::DistanceTable.countBits, static_cast<unsigned>(singleDistance));
  }
}

// The length-code table, then the symbol lengths coded with it.
template <typename Out>
void BlockEncoder::WriteSymbolTable(Out& bits) {
  const int m = SentLengthCount(symbolLengths_.data(), SymbolCount);
  std::array<uint16_t, LengthCodeSymbolCount> freq{};
  ForEachLengthCode(symbolLengths_.data(), m, [&freq](int code, unsigned, unsigned) { ++freq[code]; });
  const int single = BuildHuffmanCode(LengthCodeSymbolCount, freq.data(), lengthCodeLengths_.data(),
                                      lengthCodeCodes_.data());
  if (single == MultipleSymbols) {
    WriteSmallTableTo(bits, format::LengthCodeTable, lengthCodeLengths_.data());
  } else {
    bits.Write(format::LengthCodeTable.countBits, 0);
    bits.Write(format::LengthCodeTable.countBits, static_cast<unsigned>(single));
  }
  bits.Write(format::SymbolTableCountBits, static_cast<unsigned>(m));
  ForEachLengthCode(symbolLengths_.data(), m, [this, &bits](int code, unsigned extraBits, unsigned extra) {
    bits.Write(lengthCodeLengths_[code], lengthCodeCodes_[code]);
    bits.Write(extraBits, extra);
  });
}

void BlockEncoder::Write(BitWriter& bits, const BlockCodes& codes) {
  WriteHead(bits, codes.codeCount, codes.symbolFreq.data(), codes.distanceFreq.data());
  WriteCodes(bits, codes);
}

uint64_t BlockEncoder::Bits(unsigned codeCount, const uint16_t* symbolFreq, const uint16_t* distanceFreq) {
  BitCounter counter;
  WriteHead(counter, codeCount, symbolFreq, distanceFreq);
  for (int s = 0; s < SymbolCount; ++s) counter.bits += static_cast<uint64_t>(symbolFreq[s]) * symbolLengths_[s];
  for (int k = 0; k < format::DistanceSymbolCount; ++k) {
    counter.bits += static_cast<uint64_t>(distanceFreq[k]) * (distanceLengths_[k] + format::DistanceExtraBits(k));
  }
  return counter.bits;
}

void BlockEncoder::WriteCodes(BitWriter& bits, const BlockCodes& codes) {
  const auto& queue = codes.queue;
  int pos = 0;
  unsigned flags = 0;
  for (unsigned c = 0; c < codes.codeCount; ++c) {
    flags = (c & 7) == 0 ? queue[pos++] : flags << 1;
    if (flags & 128) {
      const int symbol = queue[pos] + format::LiteralCount;
      const uint32_t field = static_cast<uint32_t>(queue[pos + 1] << 8 | queue[pos + 2]);
      pos += 3;
      bits.Write(symbolLengths_[symbol], symbolCodes_[symbol]);
      const int k = format::DistanceSymbol(field);
      bits.Write(distanceLengths_[k], distanceCodes_[k]);
      const unsigned extra = format::DistanceExtraBits(k);
      // The bits below the highest set bit; symbols 0 and 1 imply the value.
      if (extra > 0) bits.Write(extra, field & ((1u << extra) - 1));
    } else {
      const int symbol = queue[pos++];
      bits.Write(symbolLengths_[symbol], symbolCodes_[symbol]);
    }
  }
}

}  // namespace vudo
