// Lookup tables that decode a canonical Huffman code from its lengths.
//
// Codes of up to indexBits bits decode with one lookup; longer codes go on
// from their table entry through two-way nodes in LeftChild/RightChild.
// Building a table is also where a block's code lengths are judged: only a
// set that fills the code space exactly is accepted.
#include <algorithm>

#include "codec/bit_io.h"

namespace vudo {

namespace {

// Marks every entry of a table built from lengths that are all 0. Such a
// table is accepted (a block may carry one it never uses), but a lookup in it
// reaches this value, which is no node, and fails.
constexpr uint16_t NoCodeMark = 0xFFFF;
constexpr uint32_t FullCodeSpace = 1u << MaxCodeLength;

}  // namespace

void CodecState::BuildDecodeTable(int symbolCount, const uint8_t* lengths, int indexBits,
                                  uint16_t* table) {
  // Tally and consistency test. The sum is taken wide, so a set that
  // overfills the space by a whole multiple of 2^16 is rejected too.
  uint32_t lengthTally[MaxCodeLength + 1] = {};
  uint32_t codeSpace = 0;
  for (int s = 0; s < symbolCount; ++s) {
    unsigned len = lengths[s];
    if (len == 0) continue;
    if (len > MaxCodeLength) throw CorruptStream();
    ++lengthTally[len];
    codeSpace += FullCodeSpace >> len;
  }
  const uint32_t tableSize = 1u << indexBits;
  if (codeSpace == 0) {
    std::fill(table, table + tableSize, NoCodeMark);
    return;
  }
  if (codeSpace != FullCodeSpace) throw CorruptStream();

  // First code of each length, left-aligned in 16 bits; then, for lengths
  // that fit the index, as a table index with the span one code covers.
  uint32_t codeCursor[MaxCodeLength + 2];
  uint32_t codeSpan[MaxCodeLength + 1];
  codeCursor[1] = 0;
  for (int len = 1; len <= MaxCodeLength; ++len) {
    codeCursor[len + 1] = codeCursor[len] + (lengthTally[len] << (MaxCodeLength - len));
  }
  const uint32_t firstTreeIndex = codeCursor[indexBits + 1] >> (MaxCodeLength - indexBits);
  for (int len = 1; len <= MaxCodeLength; ++len) {
    if (len <= indexBits) {
      codeCursor[len] >>= MaxCodeLength - indexBits;
      codeSpan[len] = 1u << (indexBits - len);
    } else {
      codeSpan[len] = 1u << (MaxCodeLength - len);
    }
  }
  // Entries holding long codes start empty; their trees are grown below.
  std::fill(table + firstTreeIndex, table + tableSize, 0);

  const uint32_t probeBit = 1u << (15 - indexBits);
  uint16_t nodeCursor = static_cast<uint16_t>(symbolCount);
  for (int s = 0; s < symbolCount; ++s) {
    unsigned len = lengths[s];
    if (len == 0) continue;
    uint32_t c = codeCursor[len];
    if (static_cast<int>(len) <= indexBits) {
      std::fill(table + c, table + c + codeSpan[len], static_cast<uint16_t>(s));
    } else {
      uint16_t* cell = &table[c >> (MaxCodeLength - indexBits)];
      for (int step = indexBits; step < static_cast<int>(len); ++step) {
        if (*cell == 0) {
          LeftChild[nodeCursor] = 0;
          RightChild[nodeCursor] = 0;
          *cell = nodeCursor++;
        }
        uint16_t v = *cell;
        cell = (c & probeBit) ? &RightChild[v] : &LeftChild[v];
        c <<= 1;
      }
      *cell = static_cast<uint16_t>(s);
    }
    codeCursor[len] += codeSpan[len];
  }
}

uint16_t CodecState::WalkDecodeTree(uint16_t v, int symbolCount, unsigned probe, uint16_t bits) const {
  // A complete code never leads past its own nodes; the checks only stop a
  // lookup in a table that holds no code.
  while (v >= symbolCount) {
    if (v >= TreeNodeEntries || probe == 0) throw CorruptStream();
    v = (bits & probe) ? RightChild[v] : LeftChild[v];
    probe >>= 1;
  }
  return v;
}

}  // namespace vudo
