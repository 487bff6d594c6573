// Lookup tables that decode a canonical Huffman code from its code lengths.
//
// The entry layout, the one place it is defined (16 bits):
//   bit 15 clear: a code of at most the table's index bits; bits 0-8 hold
//                 its symbol and bits 9-13 its length (0 in a single-code
//                 form, whose code takes no bits);
//   bit 15 set:   a longer code (or, all lengths being 0, no code at all);
//                 bits 0-14 hold the node its walk starts at, and Walk()
//                 turns the entry into the final symbol-and-length form.
// So a lookup needs one load for the codes that fit the index, and the
// consumed count is just the entry shifted down.
//
// Building a table is also where a block's code lengths are judged: only a
// set that fills the code space exactly is accepted (every length 0 is
// accepted too; a lookup in such a table fails).
#pragma once

#include <array>
#include <cstdint>

#include "expand/corrupt_stream.h"
#include "format/format.h"

namespace vudo::reference {

namespace entry {
inline constexpr uint16_t SymbolMask = 0x1FF;
inline constexpr unsigned LengthShift = 9;
inline constexpr uint16_t LongCode = 0x8000;
constexpr uint16_t Final(unsigned symbol, unsigned length) {
  return static_cast<uint16_t>(symbol | length << LengthShift);
}
constexpr unsigned Symbol(uint32_t e) { return e & SymbolMask; }
constexpr unsigned Length(uint32_t e) { return e >> LengthShift; }
}  // namespace entry

// The arrays of one table, as the builder and the walk see them. Node
// numbers run from symbolCount up; a node's children are symbols (below
// symbolCount) or further nodes.
struct TableArrays {
  int symbolCount;
  int indexBits;
  uint16_t* entries;  // 2^indexBits
  uint16_t* left;     // 2 * symbolCount - 1, indexed by node number
  uint16_t* right;
  const uint8_t* lengths;  // symbolCount
};

// Fills the entries and nodes from the lengths; throws CorruptStream (and
// writes nothing) when they are not a complete code or one is above 16.
void BuildDecodeEntries(const TableArrays& table);
// The final entry of a code longer than the index: follows the node
// numbers in e with the bits of window16 after the index bits.
uint16_t WalkDecodeNodes(const TableArrays& table, uint16_t e, uint32_t window16);

template <int IndexBits, int Symbols>
class DecodeTable {
 public:
  static constexpr int Entries = 1 << IndexBits;
  static constexpr int Nodes = 2 * Symbols - 1;

  // The lengths to build from; the block header reader fills them.
  uint8_t* Lengths() { return lengths_.data(); }
  const uint8_t* Lengths() const { return lengths_.data(); }
  void Build() { BuildDecodeEntries(Arrays()); }
  // Single-code form: every lookup gives symbol, consuming no bits.
  void SetSingle(unsigned symbol) {
    if (symbol >= static_cast<unsigned>(Symbols)) throw CorruptStream();
    lengths_.fill(0);
    entries_.fill(entry::Final(symbol, 0));
  }

  const uint16_t* EntryData() const { return entries_.data(); }
  uint16_t Walk(uint16_t e, uint32_t window16) const {
    return WalkDecodeNodes(const_cast<DecodeTable*>(this)->Arrays(), e, window16);
  }
  // The final entry of the code at the top of window16 (the next 16 bits).
  uint16_t Lookup(uint32_t window16) const {
    const uint16_t e = entries_[window16 >> (16 - IndexBits)];
    return (e & entry::LongCode) ? Walk(e, window16) : e;
  }

 private:
  TableArrays Arrays() {
    return TableArrays{Symbols, IndexBits, entries_.data(), left_.data(), right_.data(), lengths_.data()};
  }

  std::array<uint16_t, Entries> entries_{};
  std::array<uint16_t, Nodes> left_{};
  std::array<uint16_t, Nodes> right_{};
  std::array<uint8_t, Symbols> lengths_{};
};

// The tables of one block.
using SymbolDecodeTable = DecodeTable<12, format::SymbolCount>;
using DistanceDecodeTable = DecodeTable<8, format::DistanceSymbolCount>;
using LengthCodeDecodeTable = DecodeTable<8, format::LengthCodeSymbolCount>;

}  // namespace vudo::reference
