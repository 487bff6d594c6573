#include "reference/decode_table.h"

#include <algorithm>

namespace vudo::reference {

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

}  // namespace vudo::reference
