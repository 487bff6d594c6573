// Lookup tables that decode a canonical Huffman code from its code lengths.
//
// Two layouts, each defined once here.
//
// The length-code table (DecodeTable, 16-bit entries), read only while a
// block header is:
//   bit 15 clear: a code of at most the table's index bits; bits 0-8 hold
//                 its symbol and bits 9-13 its length (0 in a single-code
//                 form, whose code takes no bits);
//   bit 15 set:   a longer code (or, all lengths being 0, no code at all);
//                 bits 0-14 hold the node its walk starts at, and Walk()
//                 turns the entry into the final symbol-and-length form.
//
// The symbol and distance tables (CodeTable), which the decoding loop
// reads once or twice per code: an entry (64 bits) holds all that one
// lookup needs.
//   bits 0-5:   bits to consume (the low bits, so a shift by the entry
//               itself consumes them);
//   bit 8:      a literal: bits 24-31 hold the byte (and 16-23 are clear);
//   bit 9:      a match and its distance (fused, below);
//   bit 10:     a code longer than the index: bits 16-31 give where its
//               subtable starts, bits 12-15 the subtable's index bits, and
//               bits 0-5 the index bits (consumed before the subtable);
//   bit 11:     no code at all (every length 0): a lookup fails;
//   otherwise:  in a symbol table a match, its length less 1 in bits
//               16-23 (and 24-31 clear); in a distance table a distance,
//               bits 12-15 its count of extra bits and bits 0-5 the code's
//               length plus those, so that both go in one shift.
// A distance is found from the top `count` bits of the stream as a
// number, to which bits 32-63 (the distance less the code word shifted by
// the extra bits) are added: in a distance table bits 16-21 hold 63 less
// the count.
// Built after the block's distance code, a match entry of the main index
// whose bits left over after its own code hold a whole distance code is
// fused with it: the match symbol, the distance code and its extra bits go
// in one lookup and one shift (bits 12-15 then hold the symbol's length).
// Its count (1 or more) is that of the top bits its distance is found
// from, so that the shift to them is the negated entry.
// Subtable entries count only the bits after the index.
//
// Building a table is also where a block's code lengths are judged: only a
// set that fills the code space exactly is accepted (every length 0 is
// accepted too; a lookup in such a table fails).
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "expand/corrupt_stream.h"
#include "format/format.h"

namespace vudo {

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
  static constexpr int SymbolCount = Symbols;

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

namespace code_entry {
inline constexpr uint32_t CountMask = 0x3F;
inline constexpr uint32_t Literal = 1u << 8;
inline constexpr uint32_t Fused = 1u << 9;
inline constexpr uint32_t Subtable = 1u << 10;
inline constexpr uint32_t NoCode = 1u << 11;
inline constexpr uint32_t Exceptional = Subtable | NoCode;
inline constexpr unsigned AuxShift = 12;
inline constexpr unsigned ValueShift = 16;
constexpr unsigned Count(uint32_t e) { return e & CountMask; }
constexpr unsigned Aux(uint32_t e) { return (e >> AuxShift) & 0xF; }
constexpr unsigned Value(uint32_t e) { return e >> ValueShift; }
// A symbol entry's bits 16-23 hold a match's length less 1 (0 in a
// literal's, whose length is 1) and bits 24-31 a literal's byte (0 in a
// match's); a literal's bits 32-63 hold 1, so that its distance, found as
// a fused match's, is 1 or more: one path can take a literal as a match of
// one byte that does not reach its own bytes (its byte is copied from
// elsewhere, never from that distance).
inline constexpr unsigned LiteralShift = 24;
inline constexpr uint64_t LiteralHigh = uint64_t{1} << 32;
constexpr size_t MatchLength(uint32_t e) { return ((e >> ValueShift) & 0xFF) + 1; }
constexpr uint8_t LiteralByte(uint32_t e) { return static_cast<uint8_t>(e >> LiteralShift); }
// The distance of a distance entry (whose shift sits at `shiftAt`), for a
// code that starts at the top of bits.
// Bits 32-63 are taken as signed: the code word shifted may exceed the
// distance.
constexpr size_t DistanceOf(uint64_t e, uint64_t bits, unsigned shiftAt) {
  return static_cast<size_t>((static_cast<int64_t>(e) >> 32) +
                             static_cast<int64_t>((bits >> 1) >> ((e >> shiftAt) & 63)));
}
// The distance of a fused entry: its count is 1 to 63, so 64 less it is the
// negated entry taken modulo 64.
constexpr size_t FusedDistanceOf(uint64_t e, uint64_t bits) {
  return static_cast<size_t>((static_cast<int64_t>(e) >> 32) +
                             static_cast<int64_t>(bits >> ((0u - static_cast<uint32_t>(e)) & 63)));
}
}  // namespace code_entry

enum class CodeKind { Symbol, Distance };

struct CodeArrays {
  CodeKind kind;
  int symbolCount;
  int indexBits;
  int capacity;  // entries, the index's and the subtables'
  uint64_t* entries;
  const uint8_t* lengths;
  const uint64_t* fuseWith;  // a symbol table's distance entries to fuse with, or null
};

// Fills the entries from the lengths; throws CorruptStream (and leaves the
// entries unusable) when they are not a complete code or one is above 16.
void BuildCodeEntries(const CodeArrays& table);
// The code space (of 2^16) that the literals of a symbol table's lengths
// (a complete code, at most 16 each) take.
uint32_t LiteralCodeSpace(const uint8_t* lengths);
// The entry of a code in a single-code form (no bits).
uint64_t SingleCodeEntry(CodeKind kind, unsigned symbol);

template <int IndexBits, int Symbols, int SubtableEntries, CodeKind Kind>
class CodeTable {
 public:
  using Entry = uint64_t;
  static constexpr int Index = IndexBits;
  static constexpr int Entries = (1 << IndexBits) + SubtableEntries;
  static constexpr int SymbolCount = Symbols;

  uint8_t* Lengths() { return lengths_.data(); }
  const uint8_t* Lengths() const { return lengths_.data(); }
  // For a symbol table, fuseWith may give the block's distance entries
  // (already built) for its match entries to be fused with.
  void Build(const uint64_t* fuseWith = nullptr) {
    single_ = 0;
    std::fill(lengths_.begin() + Symbols, lengths_.end(), uint8_t{0});
    BuildCodeEntries(CodeArrays{Kind, Symbols, IndexBits, Entries, entries_.data(), lengths_.data(), fuseWith});
  }
  // For a symbol table built from lengths, the code space (of 2^16) of its
  // literals: near the share of literals among the block's codes.
  uint32_t LiteralSpace() const { return LiteralCodeSpace(lengths_.data()); }
  // The same for the matches of `shortest` to `longest` bytes.
  uint32_t MatchSpace(int shortest, int longest) const {
    uint32_t space = 0;
    for (int length = shortest; length <= longest; ++length) {
      const unsigned len = lengths_[static_cast<size_t>(format::MatchSymbol(length))];
      if (len != 0) space += 65536u >> len;
    }
    return space;
  }
  // Single-code form: every lookup gives symbol, consuming no bits. The
  // table only keeps the entry (filling a symbol table's 16 KiB index is
  // most of the cost of a block of one byte), which Decode() and the loop
  // that tests every bound take without a lookup: Single(). FillSingle()
  // fills the index for the loops that look up (and the fusing of a symbol
  // table built after a distance table).
  void SetSingle(unsigned symbol) {
    if (symbol >= static_cast<unsigned>(Symbols)) throw CorruptStream();
    lengths_.fill(0);
    single_ = SingleCodeEntry(Kind, symbol);
  }
  void FillSingle() {
    for (int i = 0; i < (1 << IndexBits); i += 2) {
      entries_[static_cast<size_t>(i)] = single_;
      entries_[static_cast<size_t>(i) + 1] = single_;
    }
  }
  // The entry of every code of a table in single-code form (never 0: a
  // literal has its flag, a match its length, a distance its base), or 0
  // for a table built from lengths, whose entries are then to be looked up.
  Entry Single() const { return single_; }

  const Entry* EntryData() const { return entries_.data(); }
  Entry* EntryData() { return entries_.data(); }

  // The final entry of the code at the top of bits (the next 64 bits of
  // the stream), given its main-index entry e: for a long code, the
  // subtable's entry with the index bits added to its count. Throws for a
  // table without codes.
  Entry Resolve(Entry e, uint64_t bits) const { return Resolve(entries_.data(), e, bits); }
  static Entry Resolve(const Entry* entries, Entry e, uint64_t bits) {
    if (e & code_entry::NoCode) throw CorruptStream();
    const unsigned subBits = code_entry::Aux(static_cast<uint32_t>(e));
    const uint32_t start = static_cast<uint16_t>(e >> code_entry::ValueShift);
    return entries[start + static_cast<uint32_t>((bits << IndexBits) >> (64 - subBits))] + IndexBits;
  }
  // The final entry of the code at the top of bits.
  Entry Decode(uint64_t bits) const { return single_ != 0 ? single_ : DecodeBuilt(bits); }
  // The same for a table built from lengths (Single() is 0).
  Entry DecodeBuilt(uint64_t bits) const {
    const Entry e = entries_[bits >> (64 - IndexBits)];
    return (e & code_entry::Exceptional) ? Resolve(e, bits) : e;
  }
  // The code at the top of window16 (the next 16 bits) in the length-code
  // table's form: its symbol and its length.
  uint16_t Lookup(uint32_t window16) const {
    const uint64_t bits = static_cast<uint64_t>(window16) << 48;
    const Entry e = Decode(bits);
    const uint32_t low = static_cast<uint32_t>(e);
    unsigned symbol;
    unsigned length = code_entry::Count(low);
    if constexpr (Kind == CodeKind::Symbol) {
      symbol = (e & code_entry::Literal) ? code_entry::LiteralByte(low)
                                         : static_cast<unsigned>(code_entry::MatchLength(low)) + format::MatchSymbolBias;
      if (e & code_entry::Fused) length = code_entry::Aux(low);
    } else {
      symbol = static_cast<unsigned>(std::bit_width(DistanceOf(e, bits) - 1));
      length -= code_entry::Aux(low);
    }
    return entry::Final(symbol, length);
  }

  // The distance of a distance entry d whose code starts at the top of bits.
  static size_t DistanceOf(uint64_t d, uint64_t bits) { return code_entry::DistanceOf(d, bits, code_entry::ValueShift); }

 private:
  // Not cleared: every entry a lookup can reach is written by Build() or
  // SetSingle() first, and clearing would cost every call the tables' size.
  std::array<Entry, Entries> entries_;
  // Padded to whole 8-byte words for the builder.
  std::array<uint8_t, (Symbols + 7) / 8 * 8> lengths_;
  Entry single_ = 0;
};

// The tables of one block. The symbol table's index takes 11 bits; a
// subtable has at most 5, and one with b of them holds at least b + 1
// codes, so 510 codes need at most 510 * 32 / 6 subtable entries. The
// distance codes are at most 13 bits long (a complete code of 14 symbols).
using SymbolDecodeTable = CodeTable<11, format::SymbolCount, 2720, CodeKind::Symbol>;
using DistanceDecodeTable = CodeTable<8, format::DistanceSymbolCount, 256, CodeKind::Distance>;
using LengthCodeDecodeTable = DecodeTable<8, format::LengthCodeSymbolCount>;

}  // namespace vudo
