// Decoding tables: one lookup for short codes, node walks for long ones, and
// the rejection of length sets that are not a complete code.
#include <gtest/gtest.h>

#include <array>

#include "support/codec_fixture.h"

namespace {

using vudo::CodecState;
using vudo::CorruptStream;

// Decodes the code at the top of bits, as the block decoder does with a
// small table; returns the symbol and sets consumed to its length.
uint16_t LookUp(CodecState& state, const uint8_t* lengths, int symbolCount, uint16_t bits,
                unsigned& consumed) {
  vudo_test::SetBitBuffer(state, bits);
  uint16_t v = state.SmallTable[bits >> 8];
  if (v >= symbolCount) v = state.WalkDecodeTree(v, symbolCount, 128, bits);
  consumed = lengths[v];
  return v;
}

TEST(DecodeTable, TwoOneBitCodesSplitTheTable) {
  auto state = std::make_unique<CodecState>();
  std::array<uint8_t, 19> lengths{};
  lengths[4] = 1;
  lengths[9] = 1;
  state->BuildDecodeTable(19, lengths.data(), 8, state->SmallTable.data());
  for (int e = 0; e < 256; ++e) ASSERT_EQ(state->SmallTable[e], e < 128 ? 4 : 9) << e;
}

TEST(DecodeTable, LongCodesContinueIntoNodes) {
  auto state = std::make_unique<CodecState>();
  std::array<uint8_t, 19> lengths{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 10};
  state->BuildDecodeTable(19, lengths.data(), 8, state->SmallTable.data());
  struct Range {
    int first, last;
    uint16_t value;
  };
  for (Range r : {Range{0, 127, 0}, Range{128, 191, 1}, Range{192, 223, 2}, Range{224, 239, 3},
                  Range{240, 247, 4}, Range{248, 251, 5}, Range{252, 253, 6}, Range{254, 254, 7},
                  Range{255, 255, 19}}) {
    for (int e = r.first; e <= r.last; ++e) ASSERT_EQ(state->SmallTable[e], r.value) << e;
  }
  EXPECT_EQ(state->LeftChild[19], 8);
  EXPECT_EQ(state->RightChild[19], 20);
  EXPECT_EQ(state->LeftChild[20], 9);
  EXPECT_EQ(state->RightChild[20], 10);

  struct Case {
    uint16_t bits;
    uint16_t symbol;
    unsigned length;
  };
  for (Case c : {Case{0b1111111101111111, 8, 9}, Case{0b1111111110111111, 9, 10},
                 Case{0b1111111111000000, 10, 10}, Case{0b0111111111111111, 0, 1},
                 Case{0b1111111011111111, 7, 8}}) {
    unsigned consumed = 0;
    EXPECT_EQ(LookUp(*state, lengths.data(), 19, c.bits, consumed), c.symbol);
    EXPECT_EQ(consumed, c.length);
  }
}

TEST(DecodeTable, SixteenBitCodesWalkToTheLastBit) {
  // Lengths 1, 2, ..., 15, 16, 16: a complete code with two 16-bit codes.
  auto state = std::make_unique<CodecState>();
  std::array<uint8_t, 510> lengths{};
  for (int s = 0; s < 15; ++s) lengths[s] = static_cast<uint8_t>(s + 1);
  lengths[300] = 16;
  lengths[509] = 16;
  state->BuildDecodeTable(510, lengths.data(), 12, state->SymbolTable.data());
  auto decode = [&](uint16_t bits) {
    vudo_test::SetBitBuffer(*state, bits);
    uint16_t v = state->SymbolTable[bits >> 4];
    return v >= 510 ? state->WalkDecodeTree(v, 510, 8, bits) : v;
  };
  EXPECT_EQ(decode(0xFFFE), 300);
  EXPECT_EQ(decode(0xFFFF), 509);
  EXPECT_EQ(decode(0xFFFC), 14);  // 15 ones then a 0
  EXPECT_EQ(decode(0xF000), 4);
  EXPECT_EQ(decode(0x0000), 0);
}

TEST(DecodeTable, RejectsIncompleteAndOverfullSetsWithoutWriting) {
  struct Case {
    const char* name;
    std::array<uint8_t, 19> lengths;
  };
  const Case cases[] = {
      {"lengths 1 and 2 leave a quarter empty", {1, 2}},
      {"three 1-bit codes overfill", {1, 1, 1}},
      {"four 1-bit codes overfill by exactly 2^16", {1, 1, 1, 1}},
      {"a single code", {0, 0, 5}},
      {"a length above 16", {1, 17}},
  };
  for (const Case& c : cases) {
    auto state = std::make_unique<CodecState>();
    state->SmallTable.fill(0x1234);
    state->LeftChild.fill(0x4321);
    EXPECT_THROW(state->BuildDecodeTable(19, c.lengths.data(), 8, state->SmallTable.data()),
                 CorruptStream)
        << c.name;
    for (uint16_t e : state->SmallTable) ASSERT_EQ(e, 0x1234) << c.name;
    for (uint16_t e : state->LeftChild) ASSERT_EQ(e, 0x4321) << c.name;
  }
}

TEST(DecodeTable, AllZeroLengthsPassButDecodeNothing) {
  auto state = std::make_unique<CodecState>();
  std::array<uint8_t, 14> lengths{};
  EXPECT_NO_THROW(state->BuildDecodeTable(14, lengths.data(), 8, state->SmallTable.data()));
  unsigned consumed = 0;
  EXPECT_THROW(LookUp(*state, lengths.data(), 14, 0x0000, consumed), CorruptStream);
  EXPECT_THROW(LookUp(*state, lengths.data(), 14, 0xFFFF, consumed), CorruptStream);
}

}  // namespace
