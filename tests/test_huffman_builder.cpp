// Code lengths and canonical code words from frequencies: the heap's
// tie-breaks, the 16-bit length limit and the single-symbol results.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <vector>

#include "compress/huffman_builder.h"
#include "format/format.h"

namespace {

using vudo::BuildHuffmanCode;
using vudo::MultipleSymbols;
using vudo::format::SymbolCount;

struct Code {
  std::vector<int> lengths;
  std::vector<uint16_t> codes;
  int result;
};

Code Build(const std::vector<uint16_t>& freq) {
  const int n = static_cast<int>(freq.size());
  Code c{std::vector<int>(n), std::vector<uint16_t>(n, 0xABCD), 0};
  std::vector<uint8_t> lengths(n, 9);
  c.result = BuildHuffmanCode(n, freq.data(), lengths.data(), c.codes.data());
  std::copy(lengths.begin(), lengths.end(), c.lengths.begin());
  return c;
}

TEST(HuffmanBuilder, LimitsFibonacciFrequenciesToSixteenBits) {
  std::vector<uint16_t> freq(19);
  freq[0] = freq[1] = 1;
  for (int s = 2; s < 19; ++s) freq[s] = static_cast<uint16_t>(freq[s - 1] + freq[s - 2]);
  ASSERT_EQ(freq[18], 4181);

  Code c = Build(freq);

  // Leaves at true depths 16, 17, 18, 18 are counted at 16 and the two
  // units of overfill are taken from the deepest shorter code.
  EXPECT_EQ(c.result, MultipleSymbols);
  EXPECT_EQ(c.lengths, (std::vector<int>{16, 16, 16, 16, 15, 15, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}));
  EXPECT_EQ(c.codes[18], 0);
  EXPECT_EQ(c.codes[0], 0b1111111111111100);
  EXPECT_EQ(c.codes[3], 0b1111111111111111);
}

TEST(HuffmanBuilder, EqualFrequenciesOverTheWholeSymbolAlphabet) {
  Code c = Build(std::vector<uint16_t>(SymbolCount, 1));
  // The two leaves that leave the heap last, 253 and 254, get the short codes.
  uint16_t next9 = 4;
  for (int s = 0; s < SymbolCount; ++s) {
    SCOPED_TRACE(s);
    if (s == 253 || s == 254) {
      EXPECT_EQ(c.lengths[s], 8);
      EXPECT_EQ(c.codes[s], s - 253);
    } else {
      EXPECT_EQ(c.lengths[s], 9);
      EXPECT_EQ(c.codes[s], next9++);
    }
  }
  EXPECT_EQ(next9, 512);
}

TEST(HuffmanBuilder, EqualLeavesLeaveTheHeapInHeapOrder) {
  // Five equal leaves leave in the order 0, 4, 1, 2, 3: the first two merged
  // sink below the later pairs, so 0 and 4 end up one level deeper.
  std::vector<uint16_t> freq(14, 0);
  std::fill_n(freq.begin(), 5, 1);
  Code c = Build(freq);
  EXPECT_EQ(c.lengths, (std::vector<int>{3, 2, 2, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(HuffmanBuilder, FewerThanTwoSymbolsMakeNoTree) {
  struct Case {
    const char* name;
    int symbol;  // the one occurring symbol, or -1
    int result;
  };
  for (const Case& k : {Case{"no symbol", -1, 0}, Case{"symbol 5 only", 5, 5}}) {
    SCOPED_TRACE(k.name);
    std::vector<uint16_t> freq(14, 0);
    if (k.symbol >= 0) freq[k.symbol] = 3;
    Code c = Build(freq);
    EXPECT_EQ(c.result, k.result);
    EXPECT_EQ(c.lengths, std::vector<int>(14, 0));
    for (int s = 0; s < 14; ++s) EXPECT_EQ(c.codes[s], s == k.result ? 0 : 0xABCD) << s;
  }
}

TEST(HuffmanBuilder, TwoSymbolsTakeCodeWordsInSymbolOrder) {
  std::vector<uint16_t> freq(SymbolCount, 0);
  freq[3] = 10;
  freq[7] = 2;
  Code c = Build(freq);
  EXPECT_EQ(c.result, MultipleSymbols);
  EXPECT_EQ(c.lengths[3], 1);
  EXPECT_EQ(c.lengths[7], 1);
  EXPECT_EQ(c.codes[3], 0) << "the more frequent symbol is not favoured in code order";
  EXPECT_EQ(c.codes[7], 1);
  EXPECT_EQ(std::count(c.lengths.begin(), c.lengths.end(), 0), 508);
}

std::vector<uint16_t> SkewedFrequencies() {
  // Fibonacci counts spread over the alphabet force depths beyond 16.
  std::vector<uint16_t> f(SymbolCount, 0);
  int a = 1, b = 1;
  for (size_t i = 0; i < 20; ++i) {
    f[i * 11 + 5] = static_cast<uint16_t>(a);
    int sum = a + b;
    a = b;
    b = sum;
  }
  for (size_t s = 300; s < 500; ++s) f[s] = 1;
  return f;
}

std::vector<uint16_t> RandomFrequencies(uint32_t seed, int present, int maxFreq) {
  std::mt19937 rng(seed);
  std::vector<uint16_t> f(SymbolCount, 0);
  for (int i = 0; i < present; ++i) f[rng() % SymbolCount] = static_cast<uint16_t>(1 + rng() % maxFreq);
  return f;
}

TEST(HuffmanBuilder, CodesAreCompleteCanonicalAndFollowFrequencies) {
  struct Case {
    const char* name;
    std::vector<uint16_t> freq;
  };
  const Case cases[] = {
      {"skewed", SkewedFrequencies()},
      {"few symbols", RandomFrequencies(1, 3, 50)},
      {"many symbols", RandomFrequencies(2, 400, 60)},
      {"wide range", RandomFrequencies(3, 120, 250)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Code c = Build(k.freq);
    const auto& len = c.lengths;
    ASSERT_EQ(c.result, MultipleSymbols);
    uint32_t space = 0;
    for (int s = 0; s < SymbolCount; ++s) {
      ASSERT_EQ(len[s] != 0, k.freq[s] != 0) << s;
      ASSERT_LE(len[s], 16) << s;
      if (len[s] != 0) space += 1u << (16 - len[s]);
    }
    EXPECT_EQ(space, 1u << 16) << "the code must fill the code space exactly";

    // A more frequent symbol never has a longer code.
    for (int a = 0; a < SymbolCount; ++a)
      for (int b = 0; b < SymbolCount; ++b)
        if (k.freq[a] != 0 && k.freq[a] < k.freq[b]) ASSERT_GE(len[a], len[b]) << a << " " << b;

    // Canonical: by (length, symbol) the code words are consecutive, and a
    // longer length continues from the previous word shifted left.
    std::vector<int> order;
    for (int s = 0; s < SymbolCount; ++s)
      if (len[s] != 0) order.push_back(s);
    std::stable_sort(order.begin(), order.end(), [&](int x, int y) { return len[x] < len[y]; });
    uint32_t expected = 0;
    for (size_t i = 0; i < order.size(); ++i) {
      int s = order[i];
      if (i > 0) expected = (expected + 1) << (len[s] - len[order[i - 1]]);
      ASSERT_EQ(c.codes[s], expected) << "symbol " << s;
    }
  }
}

}  // namespace
