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

void BlockCodes::CountQueued() {
  const uint8_t* p = queue.data();
  for (unsigned left = codeCount; left != 0;) {
    const unsigned n = left < 8 ? left : 8;
    unsigned group = *p++;
    for (unsigned i = 0; i < n; ++i, group <<= 1) {
      if (group & 0x80) {
        ++symbolFreq[format::LiteralCount + p[0]];
        ++distanceFreq[format::DistanceSymbol(static_cast<uint32_t>(p[1] << 8 | p[2]))];
        p += 3;
      } else {
        ++symbolFreq[*p++];
      }
    }
    left -= n;
  }
}

void BlockEncoder::Write(BitWriter& bits, const BlockCodes& codes) {
  WriteTables(bits, codes);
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

// The codes of one block. A symbol's word and length sit in one entry, and
// a match goes out as one value: its symbol word, its distance word and the
// extra bits, at most 44 bits. Groups are written straight into the bit
// writer's stage, flushed after each code (after every third of a group of
// eight literals); the few groups near the stage's end, where a run has no
// room, go through BitWriter::Write with the same code. Measured on an 8 MB
// image, one core, against zlib -6: the one-entry table and one value per
// match took the whole call from 1.66x to 1.69x, the stage runs to 1.76x
// (this walk's share of the call from 10% to 4.5%).
namespace {

// Symbol entry: word << 8 | length. Distance entry: (word << extra bits) << 8
// | (length + extra bits).
struct CodeWords {
  std::array<uint32_t, SymbolCount> symbol;
  std::array<uint64_t, format::DistanceSymbolCount> distance;
};

constexpr size_t MaxGroupBytes = (8 * format::MaxCodeBits + 7) / 8 + 1;  // with 7 bits pending

// Adds values of up to 44 bits through BitWriter::Write (at most 32 at once).
struct WriterOut {
  BitWriter& bits;
  void Add(unsigned n, uint64_t value) {
    if (n > 32) {
      bits.Write(n - 32, static_cast<unsigned>(value >> 32));
      n = 32;
    }
    bits.Write(n, static_cast<unsigned>(value));
  }
  void Flush() {}
};

template <typename Out>
void AddLiteral(Out& out, const CodeWords& words, uint8_t byte) {
  const uint32_t e = words.symbol[byte];
  out.Add(e & 0xFF, e >> 8);
}

// One group of n codes (the last group of a block may hold fewer than 8)
// from p, its flag byte first; returns the byte after it.
template <typename Out>
const uint8_t* WriteGroup(Out& out, const CodeWords& words, const uint8_t* p, unsigned n) {
  unsigned flags = *p++;
  if (flags == 0 && n == 8) {
    // Three literals of at most 16 bits fit beside 7 pending bits.
    AddLiteral(out, words, p[0]);
    AddLiteral(out, words, p[1]);
    AddLiteral(out, words, p[2]);
    out.Flush();
    AddLiteral(out, words, p[3]);
    AddLiteral(out, words, p[4]);
    AddLiteral(out, words, p[5]);
    out.Flush();
    AddLiteral(out, words, p[6]);
    AddLiteral(out, words, p[7]);
    out.Flush();
    return p + 8;
  }
  // Rejected: one branch-free path for literals and matches (a literal
  // taking an empty distance entry) loses more to its extra work than the
  // flag's mispredicts cost: 1.71x zlib -6 against 1.76x on an 8 MB image,
  // 1.02x against 1.03x on English text, one core.
  for (; n != 0; --n, flags <<= 1) {
    if (flags & 128) {
      const uint32_t se = words.symbol[p[0] + format::LiteralCount];
      const uint32_t field = static_cast<uint32_t>(p[1] << 8 | p[2]);
      const int k = format::DistanceSymbol(field);
      const uint64_t de = words.distance[k];
      const unsigned distanceBits = static_cast<unsigned>(de & 0xFF);
      // The bits below the highest set bit (none for symbols 0 and 1).
      const uint32_t extra = field & (0xFFFFu >> (17 - k));
      out.Add((se & 0xFF) + distanceBits, static_cast<uint64_t>(se >> 8) << distanceBits | (de >> 8) | extra);
      p += 3;
    } else {
      AddLiteral(out, words, p[0]);
      p += 1;
    }
    out.Flush();
  }
  return p;
}

}  // namespace

void BlockEncoder::WriteCodes(BitWriter& bits, const BlockCodes& codes) {
  CodeWords words;
  for (int s = 0; s < SymbolCount; ++s) {
    words.symbol[s] = static_cast<uint32_t>(symbolCodes_[s]) << 8 | symbolLengths_[s];
  }
  for (int k = 0; k < format::DistanceSymbolCount; ++k) {
    const unsigned extra = format::DistanceExtraBits(k);
    words.distance[k] = (static_cast<uint64_t>(distanceCodes_[k]) << extra) << 8 | (distanceLengths_[k] + extra);
  }
  const uint8_t* p = codes.queue.data();
  unsigned left = codes.codeCount;
  while (left != 0) {
    if (bits.Room() >= MaxGroupBytes + 4) {
      BitWriter::Run run = bits.BeginRun();
      do {
        const unsigned n = left < 8 ? left : 8;
        p = WriteGroup(run, words, p, n);
        left -= n;
      } while (left != 0 && run.HasRoom(MaxGroupBytes));
      bits.EndRun(run);
    } else {
      const unsigned n = left < 8 ? left : 8;
      WriterOut out{bits};
      p = WriteGroup(out, words, p, n);
      left -= n;
    }
  }
}

}  // namespace vudo
