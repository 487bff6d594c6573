#include "expand/decode_table.h"

#include <algorithm>
#include <cstring>

namespace vudo {

namespace {

constexpr int MaxLength = format::MaxCodeLength;
constexpr uint32_t FullCodeSpace = 1u << MaxLength;
// The node a table without any code points at: none, so a lookup fails.
constexpr uint16_t NoCodeEntry = entry::LongCode | 0x7FFF;

}  // namespace

void BuildDecodeEntries(const TableArrays& t) {
  // Tally and consistency test. The sum is taken wide, so a set that
  // overfills the space by a whole multiple of 2^16 is rejected too.
  uint32_t lengthTally[MaxLength + 1] = {};
  uint32_t codeSpace = 0;
  for (int s = 0; s < t.symbolCount; ++s) {
    const unsigned len = t.lengths[s];
    if (len == 0) continue;
    if (len > MaxLength) throw CorruptStream();
    ++lengthTally[len];
    codeSpace += FullCodeSpace >> len;
  }
  const uint32_t tableSize = 1u << t.indexBits;
  if (codeSpace == 0) {
    std::fill(t.entries, t.entries + tableSize, NoCodeEntry);
    return;
  }
  if (codeSpace != FullCodeSpace) throw CorruptStream();

  // First code of each length, left-aligned in 16 bits; then, for lengths
  // that fit the index, as a table index with the span one code covers.
  uint32_t codeCursor[MaxLength + 2];
  uint32_t codeSpan[MaxLength + 1];
  codeCursor[1] = 0;
  for (int len = 1; len <= MaxLength; ++len) {
    codeCursor[len + 1] = codeCursor[len] + (lengthTally[len] << (MaxLength - len));
  }
  const uint32_t firstLongIndex = codeCursor[t.indexBits + 1] >> (MaxLength - t.indexBits);
  for (int len = 1; len <= MaxLength; ++len) {
    if (len <= t.indexBits) {
      codeCursor[len] >>= MaxLength - t.indexBits;
      codeSpan[len] = 1u << (t.indexBits - len);
    } else {
      codeSpan[len] = 1u << (MaxLength - len);
    }
  }
  // Entries holding long codes start empty; their nodes are grown below.
  std::fill(t.entries + firstLongIndex, t.entries + tableSize, uint16_t{0});

  const uint32_t probeBit = 1u << (15 - t.indexBits);
  uint16_t nodeCursor = static_cast<uint16_t>(t.symbolCount);
  for (int s = 0; s < t.symbolCount; ++s) {
    const unsigned len = t.lengths[s];
    if (len == 0) continue;
    uint32_t c = codeCursor[len];
    if (static_cast<int>(len) <= t.indexBits) {
      std::fill(t.entries + c, t.entries + c + codeSpan[len], entry::Final(static_cast<unsigned>(s), len));
    } else {
      // The entry, then a node per further bit; 0 in a cell is "no node yet".
      uint16_t& first = t.entries[c >> (MaxLength - t.indexBits)];
      if (first == 0) {
        t.left[nodeCursor] = t.right[nodeCursor] = 0;
        first = static_cast<uint16_t>(entry::LongCode | nodeCursor++);
      }
      uint16_t v = first & ~entry::LongCode;
      uint16_t* cell = (c & probeBit) ? &t.right[v] : &t.left[v];
      for (int step = t.indexBits + 1; step < static_cast<int>(len); ++step) {
        c <<= 1;
        if (*cell == 0) {
          t.left[nodeCursor] = t.right[nodeCursor] = 0;
          *cell = nodeCursor++;
        }
        v = *cell;
        cell = (c & probeBit) ? &t.right[v] : &t.left[v];
      }
      *cell = static_cast<uint16_t>(s);
    }
    codeCursor[len] += codeSpan[len];
  }
}

uint16_t WalkDecodeNodes(const TableArrays& t, uint16_t e, uint32_t window16) {
  // A complete code never leads past its own nodes; the checks only stop a
  // lookup in a table that holds no code.
  const int nodes = 2 * t.symbolCount - 1;
  unsigned v = e & ~entry::LongCode;
  for (uint32_t probe = 1u << (15 - t.indexBits); v >= static_cast<unsigned>(t.symbolCount); probe >>= 1) {
    if (v >= static_cast<unsigned>(nodes) || probe == 0) throw CorruptStream();
    v = (window16 & probe) ? t.right[v] : t.left[v];
  }
  return entry::Final(v, t.lengths[v]);
}

}  // namespace vudo

namespace vudo {

namespace {

// The entry of symbol s whose code word is `code`, `len` bits long;
// indexLen of them (0 or the index bits) are taken before the entry.
inline uint64_t EntryOf(CodeKind kind, unsigned s, uint32_t code, unsigned len, unsigned indexLen) {
  using namespace code_entry;
  const unsigned own = len - indexLen;
  if (kind == CodeKind::Symbol) {
    if (s < static_cast<unsigned>(format::LiteralCount)) return LiteralHigh | Literal | s << LiteralShift | own;
    return static_cast<uint32_t>(format::MatchLength(static_cast<int>(s)) - 1) << ValueShift | own;
  }
  const unsigned extra = format::DistanceExtraBits(static_cast<int>(s));
  const uint32_t base = format::DistanceBase(static_cast<int>(s)) + 1;
  const uint32_t adjusted = base - (code << extra);
  return static_cast<uint64_t>(adjusted) << 32 | (63u - (len + extra)) << ValueShift | extra << AuxShift |
         (own + extra);
}

// n copies of e (n a power of two): spans of up to 8 without a loop, longer
// ones 8 a step, so that the many short spans of a large table cost little
// (codes come by length, so the tests on n mostly go the same way).
inline void FillEntries(uint64_t* p, uint32_t n, uint64_t e) {
  if (n <= 2) {
    p[0] = e;
    if (n == 2) p[1] = e;
    return;
  }
  if (n <= 8) {
    p[0] = p[1] = p[2] = p[3] = e;
    if (n == 8) p[4] = p[5] = p[6] = p[7] = e;
    return;
  }
  for (uint32_t i = 0; i < n; i += 8) p[i] = p[i + 1] = p[i + 2] = p[i + 3] = p[i + 4] = p[i + 5] = p[i + 6] = p[i + 7] = e;
}

// Fills the span of entries [x, x + span) of a match symbol's code with
// entries fused with the distance codes that the index bits after the
// symbol's code hold whole (the plain entry e elsewhere): those bits, with
// zeros after them, start the distance code, and a code that fits them is
// the same for the run of entries it spans.
void FillFused(uint64_t* t, int ib, uint32_t x, uint32_t span, uint64_t e, const uint64_t* d) {
  using namespace code_entry;
  const uint32_t low = static_cast<uint32_t>(e);
  const unsigned symbolLength = Count(low);
  const uint32_t symbolCode = x >> (ib - symbolLength);
  const uint32_t common = (low & 0x00FF0000u) | symbolLength << AuxShift | Fused;
  const unsigned room = static_cast<unsigned>(ib) - symbolLength;
  for (uint32_t y = x; y < x + span;) {
    const uint64_t after = (static_cast<uint64_t>(y) << (64 - ib)) << symbolLength;
    const uint64_t de = d[after >> (64 - DistanceDecodeTable::Index)];
    const uint32_t dlow = static_cast<uint32_t>(de);
    const unsigned extra = Aux(dlow);
    const unsigned distanceLength = Count(dlow) - extra;
    if ((dlow & Exceptional) || distanceLength > room) {
      t[y++] = e;
      continue;
    }
    const unsigned total = symbolLength + distanceLength + extra;
    const uint32_t adjusted = static_cast<uint32_t>(de >> 32) - (symbolCode << (distanceLength + extra));
    const uint64_t fused = static_cast<uint64_t>(adjusted) << 32 | common | total;
    const uint32_t run = 1u << (room - distanceLength);
    FillEntries(t + y, run, fused);
    y += run;
  }
}

template <CodeKind Kind>
void Build(const CodeArrays& t) {
  using Entry = uint64_t;
  using namespace code_entry;
  // Tally and consistency test. Lengths come in words of eight, the
  // array padded with zeros to whole words: most tables leave many symbols
  // out, and a zero word is skipped at once.
  const int words = (t.symbolCount + 7) / 8;
  uint32_t count[32] = {};
  unsigned any = 0;
  for (int w = 0; w < words; ++w) {
    uint64_t word;
    std::memcpy(&word, t.lengths + 8 * w, 8);
    if (word == 0) continue;
    for (int k = 0; k < 8; ++k) {
      const unsigned len = t.lengths[8 * w + k];
      any |= len;
      ++count[len & 31];
    }
  }
  if (any > 31) throw CorruptStream();
  for (int len = MaxLength + 1; len < 32; ++len)
    if (count[len] != 0) throw CorruptStream();
  // The sum is taken wide, so a set that overfills the space by a whole
  // multiple of 2^16 is rejected too.
  uint32_t codeSpace = 0;
  for (int len = 1; len <= MaxLength; ++len) codeSpace += count[len] << (MaxLength - len);
  const int mainSize = 1 << t.indexBits;
  if (codeSpace == 0) {
    std::fill_n(t.entries, mainSize, Entry{NoCode});
    return;
  }
  if (codeSpace != FullCodeSpace) throw CorruptStream();

  // The symbols in code order: by length, then by symbol.
  uint16_t sorted[format::SymbolCount];
  uint32_t offset[MaxLength + 2];
  offset[1] = 0;
  for (int len = 1; len <= MaxLength; ++len) offset[len + 1] = offset[len] + count[len];
  for (int w = 0; w < words; ++w) {
    uint64_t word;
    std::memcpy(&word, t.lengths + 8 * w, 8);
    if (word == 0) continue;
    for (int k = 0; k < 8; ++k) {
      const unsigned len = t.lengths[8 * w + k];
      if (len != 0) sorted[offset[len]++] = static_cast<uint16_t>(8 * w + k);
    }
  }
  const uint32_t total = offset[MaxLength];  // every code, now that offsets moved on
  const int ib = t.indexBits;

  // Codes that fit the index fill consecutive runs of the main index from
  // its start, in code order.
  uint32_t i = 0;
  uint32_t code = 0;
  int len = 1;
  uint32_t pos = 0;
  for (; len <= ib; ++len) {
    for (uint32_t n = count[len]; n > 0; --n, ++i, ++code) {
      const Entry e = static_cast<Entry>(EntryOf(Kind, sorted[i], code, static_cast<unsigned>(len), 0));
      const uint32_t span = 1u << (ib - len);
      if (t.fuseWith != nullptr && sorted[i] >= format::LiteralCount) {
        FillFused(t.entries, ib, pos, span, e, t.fuseWith);
      } else {
        FillEntries(t.entries + pos, span, e);
      }
      pos += span;
    }
    code <<= 1;
  }
  // Longer codes: one subtable per index prefix, as deep as its longest
  // code needs.
  uint32_t prefix = ~0u;
  uint32_t subStart = 0;
  int subBits = 0;
  uint32_t nextSub = static_cast<uint32_t>(mainSize);
  for (; i < total; ++len, code <<= 1) {
    for (; count[len] > 0; --count[len], ++i, ++code) {
      const int extraLen = len - ib;
      if ((code >> extraLen) != prefix) {
        prefix = code >> extraLen;
        subBits = extraLen;
        int32_t room = 1 << subBits;
        for (;;) {
          room -= static_cast<int32_t>(count[ib + subBits]);
          if (room <= 0) break;
          ++subBits;
          room <<= 1;
        }
        subStart = nextSub;
        nextSub += 1u << subBits;
        if (nextSub > static_cast<uint32_t>(t.capacity)) throw CorruptStream();
        t.entries[prefix] = Subtable | subStart << ValueShift | static_cast<uint32_t>(subBits) << AuxShift |
                            static_cast<uint32_t>(ib);
      }
      const uint32_t suffix = code & ((1u << extraLen) - 1);
      const uint32_t span = 1u << (subBits - extraLen);
      std::fill_n(t.entries + subStart + (suffix << (subBits - extraLen)), span,
                  static_cast<Entry>(EntryOf(Kind, sorted[i], code, static_cast<unsigned>(len), static_cast<unsigned>(ib))));
    }
  }
}

}  // namespace

uint64_t SingleCodeEntry(CodeKind kind, unsigned symbol) { return EntryOf(kind, symbol, 0, 0, 0); }
void BuildCodeEntries(const CodeArrays& t) {
  // One build per kind, so that the entry's making has no test of the kind.
  if (t.kind == CodeKind::Symbol) {
    Build<CodeKind::Symbol>(t);
  } else {
    Build<CodeKind::Distance>(t);
  }
}

uint32_t LiteralCodeSpace(const uint8_t* lengths) {
  uint32_t space = 0;
  for (int w = 0; w < format::LiteralCount / 8; ++w) {
    uint64_t word;
    std::memcpy(&word, lengths + 8 * w, 8);
    if (word == 0) continue;
    for (int k = 0; k < 8; ++k) {
      const unsigned len = lengths[8 * w + k];
      if (len != 0) space += FullCodeSpace >> len;
    }
  }
  return space;
}

}  // namespace vudo
