// What the compressed stream is, for both directions: its constants and the
// mappings between symbols and match lengths, distances and code lengths.
//
// A stream: a 4-byte little-endian count of the expanded bytes, then blocks
// of bits, most significant bit first. A block: a 16-bit code count, the
// length-code table, the symbol-length table, the distance table, then the
// codes; each table is a list of code lengths or names the one symbol of a
// code whose words take no bits.
#pragma once

#include <bit>
#include <cstdint>

namespace vudo::reference::format {

inline constexpr int HeaderBytes = 4;

// LZSS: a match repeats 3 to 256 bytes from 1 to 8192 bytes back.
inline constexpr int WindowSize = 8192;
inline constexpr int MinMatch = 3;
inline constexpr int MaxMatch = 256;

// The alphabets.
inline constexpr int LiteralCount = 256;   // symbols 0-255: a literal byte
inline constexpr int SymbolCount = 510;    // 256-509: a match of length symbol - 253
inline constexpr int DistanceSymbolCount = 14;
inline constexpr int LengthCodeSymbolCount = 19;
inline constexpr int MaxCodeLength = 16;

// Block fields.
inline constexpr unsigned CodeCountBits = 16;
inline constexpr unsigned SymbolTableCountBits = 9;

// The two small tables share one form: a count field, then lengths of 3 bits
// (7 and up continue in 1 bits ended by a 0); the length-code table alone
// has a 2-bit run of zero lengths after its third length.
struct SmallTableForm {
  int symbolCount;
  unsigned countBits;
  int zeroRunIndex;  // lengths sent before the zero-run field; -1: none
};
inline constexpr SmallTableForm LengthCodeTable{LengthCodeSymbolCount, 5, 3};
inline constexpr SmallTableForm DistanceTable{DistanceSymbolCount, 4, -1};
inline constexpr unsigned SmallLengthBits = 3;
inline constexpr unsigned SmallLengthEscape = 7;  // continues in 1 bits
inline constexpr unsigned ZeroRunFieldBits = 2;
inline constexpr int ZeroRunFieldMax = 3;

// The length-code alphabet that sends the symbol lengths.
inline constexpr int ZeroLengthCode = 0;     // one length of 0
inline constexpr int ShortZeroRunCode = 1;   // 3-18 zeros: 4 extra bits
inline constexpr int LongZeroRunCode = 2;    // 20-531 zeros: 9 extra bits
inline constexpr unsigned ShortZeroRunBits = 4;
inline constexpr unsigned LongZeroRunBits = 9;
inline constexpr int ShortZeroRunMin = 3;
inline constexpr int ShortZeroRunMax = 18;
inline constexpr int LongZeroRunMin = 20;
inline constexpr int LengthCodeBias = 2;     // codes 3-18: a length of code - 2

// Symbols <-> match lengths.
inline constexpr int MatchSymbolBias = LiteralCount - MinMatch;  // 253
constexpr int MatchSymbol(int length) { return length + MatchSymbolBias; }
constexpr int MatchLength(int symbol) { return symbol - MatchSymbolBias; }

// Distances: the field d = distance - 1 (0 to 8191) is sent as its bit
// length k (the distance symbol) and, for k >= 2, the k - 1 bits below its
// highest set bit.
inline constexpr int MaxDistanceExtraBits = DistanceSymbolCount - 2;  // 12
constexpr int DistanceSymbol(uint32_t field) { return std::bit_width(field); }
constexpr unsigned DistanceExtraBits(int symbol) { return symbol >= 2 ? static_cast<unsigned>(symbol - 1) : 0; }
constexpr uint32_t DistanceBase(int symbol) { return symbol >= 2 ? 1u << (symbol - 1) : static_cast<uint32_t>(symbol); }

// The most bits one code can take: symbol word, distance word, extra bits.
inline constexpr unsigned MaxCodeBits = 2 * MaxCodeLength + MaxDistanceExtraBits;  // 44

// The header: the expanded size as a signed 32-bit little-endian number.
inline void StoreHeader(uint8_t* to, int32_t size) {
  for (int i = 0; i < HeaderBytes; ++i) to[i] = static_cast<uint8_t>(static_cast<uint32_t>(size) >> (8 * i));
}
inline int32_t LoadHeader(const uint8_t* from) {
  uint32_t size = 0;
  for (int i = 0; i < HeaderBytes; ++i) size |= static_cast<uint32_t>(from[i]) << (8 * i);
  return static_cast<int32_t>(size);
}

}  // namespace vudo::reference::format
