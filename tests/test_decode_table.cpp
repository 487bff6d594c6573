// Decoding tables: one lookup for short codes, node walks for long ones, and
// the rejection of length sets that are not a complete code.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "expand/decode_table.h"

namespace {

using vudo::CorruptStream;
using vudo::LengthCodeDecodeTable;
using vudo::SymbolDecodeTable;
namespace entry = vudo::entry;

// Loads a table the way the tests need it: `lengths` may be shorter than the alphabet, and symbols
// past its end count as absent (length 0). It must not be longer, as the copy has no bound.
// Whatever Build throws reaches the caller.
template <typename Table>
void BuildFrom(Table& table, const std::vector<uint8_t>& lengths) {
  std::fill_n(table.Lengths(), Table::SymbolCount, uint8_t{0});
  std::copy(lengths.begin(), lengths.end(), table.Lengths());
  table.Build();
}

TEST(DecodeTable, TwoOneBitCodesSplitTheTable) {
  LengthCodeDecodeTable table;
  std::vector<uint8_t> lengths(19, 0);
  lengths[4] = 1;
  lengths[9] = 1;
  BuildFrom(table, lengths);
  // Equal lengths are ordered by symbol, so 4 gets the code 0 and 9 the code 1; the top bit of the
  // 8-bit index alone decides.
  for (int e = 0; e < 256; ++e) ASSERT_EQ(table.EntryData()[e], entry::Final(e < 128 ? 4 : 9, 1)) << e;
}

TEST(DecodeTable, LongCodesContinueIntoNodes) {
  LengthCodeDecodeTable table;
  // Symbol s up to 9 is s ones and a 0, and symbol 10 is ten ones. A code of n bits fills 2^(8-n)
  // entries: symbol 2, 110, takes 192 to 223.
  BuildFrom(table, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 10});
  struct Range {
    int first, last;
    unsigned symbol;
  };
  for (Range r : {Range{0, 127, 0}, Range{128, 191, 1}, Range{192, 223, 2}, Range{224, 239, 3},
                  Range{240, 247, 4}, Range{248, 251, 5}, Range{252, 253, 6}, Range{254, 254, 7}}) {
    for (int e = r.first; e <= r.last; ++e) ASSERT_EQ(table.EntryData()[e], entry::Final(r.symbol, r.symbol + 1)) << e;
  }
  EXPECT_TRUE(table.EntryData()[255] & entry::LongCode) << "codes 8 to 10 go on past the index";

  struct Case {
    uint16_t bits;
    unsigned symbol;
    unsigned length;
  };
  // Codes start at the top bit. The bits after each code are filler that must not change the
  // symbol or the length.
  for (Case c : {Case{0b1111111101111111, 8, 9}, Case{0b1111111110111111, 9, 10},
                 Case{0b1111111111000000, 10, 10}, Case{0b0111111111111111, 0, 1},
                 Case{0b1111111011111111, 7, 8}}) {
    const uint16_t e = table.Lookup(c.bits);
    EXPECT_EQ(entry::Symbol(e), c.symbol) << c.bits;
    EXPECT_EQ(entry::Length(e), c.length) << c.bits;
  }
}

TEST(DecodeTable, SixteenBitCodesWalkToTheLastBit) {
  // Lengths 1, 2, ..., 15, 16, 16: a complete code with two 16-bit codes.
  auto table = std::make_unique<SymbolDecodeTable>();
  std::vector<uint8_t> lengths(510, 0);
  for (int s = 0; s < 15; ++s) lengths[s] = static_cast<uint8_t>(s + 1);
  // The two 16-bit codes differ only in their last bit, and the lower symbol takes 0xFFFE.
  lengths[300] = 16;
  lengths[509] = 16;
  BuildFrom(*table, lengths);
  auto decode = [&](uint16_t bits) { return entry::Symbol(table->Lookup(bits)); };
  EXPECT_EQ(decode(0xFFFE), 300u);
  EXPECT_EQ(decode(0xFFFF), 509u);
  EXPECT_EQ(entry::Length(table->Lookup(0xFFFF)), 16u);
  EXPECT_EQ(decode(0xFFFC), 14u);  // 15 ones then a 0
  EXPECT_EQ(decode(0xF000), 4u);
  EXPECT_EQ(decode(0x0000), 0u);
}

TEST(DecodeTable, RejectsIncompleteAndOverfullSets) {
  struct Case {
    const char* name;
    std::vector<uint8_t> lengths;
  };
  // In units of 2^-16, a complete code sums to 65536. Lengths 1 and 2 give 49152; four 1-bit codes
  // give 131072, which in 16 bits wraps to 0, the same sum as the empty set that Build accepts.
  const Case cases[] = {
      {"lengths 1 and 2 leave a quarter empty", {1, 2}},
      {"three 1-bit codes overfill", {1, 1, 1}},
      {"four 1-bit codes overfill by exactly 2^16", {1, 1, 1, 1}},
      {"a single code", {0, 0, 5}},
      {"a length above 16", {1, 17}},
  };
  for (const Case& c : cases) {
    LengthCodeDecodeTable table;
    EXPECT_THROW(BuildFrom(table, c.lengths), CorruptStream) << c.name;
  }
}

TEST(DecodeTable, AllZeroLengthsPassButDecodeNothing) {
  vudo::DistanceDecodeTable table;
  // An empty set is refused only when a code is looked up, not when the table is built.
  EXPECT_NO_THROW(BuildFrom(table, std::vector<uint8_t>(14, 0)));
  EXPECT_THROW(table.Lookup(0x0000), CorruptStream);
  EXPECT_THROW(table.Lookup(0xFFFF), CorruptStream);
}

TEST(DecodeTable, SingleCodeFormTakesNoBitsAndChecksTheSymbol) {
  vudo::DistanceDecodeTable table;
  table.SetSingle(13);
  // Length 0 means the lookup consumes nothing, whatever the bits are.
  EXPECT_EQ(table.Lookup(0xABCD), entry::Final(13, 0));
  EXPECT_THROW(table.SetSingle(14), CorruptStream);
}

}  // namespace
