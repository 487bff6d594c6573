// Code lengths and canonical code words from frequencies: the heap's
// tie-breaks, the 16-bit length limit and the single-symbol results.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <random>
#include <vector>

#include "codec/codec_state.h"

namespace {

using vudo::CodecState;

std::vector<int> LengthsOf(const uint8_t* lengths, int count) {
  return std::vector<int>(lengths, lengths + count);
}

TEST(HuffmanCode, LimitsFibonacciFrequenciesToSixteenBits) {
  auto state = std::make_unique<CodecState>();
  // The array holds more than the 19 leaf counts: the build appends the sum of each merged pair
  // behind them, up to index 36 here.
  int16_t* freq = state->LengthCodeFreq.data();
  freq[0] = freq[1] = 1;
  // With Fibonacci counts each merge joins the running subtree with the next leaf, giving a chain
  // 18 levels deep, two more than a code word may have.
  for (int s = 2; s < 19; ++s) freq[s] = static_cast<int16_t>(freq[s - 1] + freq[s - 2]);
  ASSERT_EQ(freq[18], 4181);
  int total = std::accumulate(freq, freq + 19, 0);

  uint16_t root = state->BuildHuffmanCode(19, freq, state->SmallLengths.data(), state->SmallCodes.data());

  // Leaves are nodes 0 to 18 and merges number upward from 19, so the 18th merge is node 36.
  EXPECT_EQ(root, 19 + 17) << "18 merges for 19 symbols";
  EXPECT_EQ(freq[root], total);
  // Leaves at true depths 16, 17, 18, 18 are counted at 16 and the two
  // units of overfill are taken from the deepest shorter code.
  std::vector<int> lengthCount(state->LengthCount.begin(), state->LengthCount.end());
  // Indexed by length. Measured in 16-bit code words, four codes at 16 and one at each length from
  // 1 to 15 would need 4 + 65534 = 65538, two more than exist. Length 14 becoming a second 15
  // frees 4 - 2 = 2, which makes the code fit exactly.
  EXPECT_EQ(lengthCount, (std::vector<int>{0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 2, 4}));
  EXPECT_EQ(LengthsOf(state->SmallLengths.data(), 19),
            (std::vector<int>{16, 16, 16, 16, 15, 15, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}));
  EXPECT_EQ(state->SmallCodes[18], 0);
  // The four 16-bit words come last in code order, so symbols 0 to 3 take 65532 to 65535.
  EXPECT_EQ(state->SmallCodes[0], 0b1111111111111100);
  EXPECT_EQ(state->SmallCodes[3], 0b1111111111111111);
}

TEST(HuffmanCode, EqualFrequenciesOverTheWholeSymbolAlphabet) {
  auto state = std::make_unique<CodecState>();
  std::fill_n(state->SymbolFreq.begin(), vudo::SymbolCount, 1);

  uint16_t root = state->BuildHuffmanCode(vudo::SymbolCount, state->SymbolFreq.data(),
                                          state->SymbolLengths.data(), state->SymbolCodes.data());

  // 510 leaves need 509 merges, numbered 510 to 1018.
  EXPECT_EQ(root, 1018) << "the last entry of the node arrays is used";
  EXPECT_EQ(state->SymbolFreq[1018], 510);
  // The two leaves that leave the heap last, 253 and 254, get the short codes.
  uint16_t next9 = 4;
  // The 8-bit words are 0 and 1, so the 9-bit words start at (1 + 1) << 1 = 4. The other 508
  // symbols then use 4 to 511, which leaves next9 at 512.
  for (int s = 0; s < vudo::SymbolCount; ++s) {
    SCOPED_TRACE(s);
    if (s == 253 || s == 254) {
      EXPECT_EQ(state->SymbolLengths[s], 8);
      EXPECT_EQ(state->SymbolCodes[s], s - 253);
    } else {
      EXPECT_EQ(state->SymbolLengths[s], 9);
      EXPECT_EQ(state->SymbolCodes[s], next9++);
    }
  }
  EXPECT_EQ(next9, 512);
}

TEST(HuffmanCode, EqualLeavesLeaveTheHeapInHeapOrder) {
  auto state = std::make_unique<CodecState>();
  int16_t* freq = state->DistanceFreq.data();
  std::fill_n(freq, 4, 1);

  uint16_t root = state->BuildHuffmanCode(14, freq, state->SmallLengths.data(), state->SmallCodes.data());

  // Leaves leave in the order 0, 3, 1, 2.
  EXPECT_EQ(root, 16);
  // The first node to leave the heap becomes the left child and the second the right, so the child
  // arrays record the order of removal.
  EXPECT_EQ(state->LeftChild[14], 0);
  EXPECT_EQ(state->RightChild[14], 3);
  EXPECT_EQ(state->LeftChild[15], 1);
  EXPECT_EQ(state->RightChild[15], 2);
  // Nodes 14 and 15 both weigh 2; the later one, 15, leaves the heap first. Changing how ties are
  // broken would change the trees and so the streams written.
  EXPECT_EQ(state->LeftChild[16], 15);
  EXPECT_EQ(state->RightChild[16], 14);
  EXPECT_EQ(freq[14], 2);
  EXPECT_EQ(freq[15], 2);
  EXPECT_EQ(freq[16], 4);
  EXPECT_EQ(LengthsOf(state->SmallLengths.data(), 14),
            (std::vector<int>{2, 2, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  // Code words follow from lengths and symbol order, not from left and right in the tree: 0 and 3
  // are siblings, yet they get words 0 and 3.
  for (int s = 0; s < 4; ++s) EXPECT_EQ(state->SmallCodes[s], s);
}

TEST(HuffmanCode, FewerThanTwoSymbolsMakeNoTree) {
  struct Case {
    const char* name;
    int symbol;  // the one occurring symbol, or -1
    // Below 14 this is the symbol itself rather than an inner node, which is how a caller
    // recognises that no tree was built.
    uint16_t root;
  };
  for (const Case& c : {Case{"no symbol", -1, 0}, Case{"symbol 5 only", 5, 5}}) {
    SCOPED_TRACE(c.name);
    auto state = std::make_unique<CodecState>();
    int16_t* freq = state->DistanceFreq.data();
    // Entries 14 to 26 are the 13 inner nodes that a full 14-symbol tree would fill.
    std::fill(freq + 14, freq + 27, int16_t{-7});  // inner-node entries must stay untouched
    if (c.symbol >= 0) freq[c.symbol] = 3;
    // Stale values on purpose: the lengths must be cleared by the call itself, while 0xABCD
    // exposes any code word it writes.
    state->SmallLengths.fill(9);
    state->SmallCodes.fill(0xABCD);

    uint16_t root = state->BuildHuffmanCode(14, freq, state->SmallLengths.data(), state->SmallCodes.data());

    EXPECT_EQ(root, c.root);
    EXPECT_EQ(LengthsOf(state->SmallLengths.data(), 14), std::vector<int>(14, 0));
    // Only the returned symbol's word is set, to 0. With no symbol at all the result is 0, so
    // symbol 0 gets it.
    for (int s = 0; s < 14; ++s) EXPECT_EQ(state->SmallCodes[s], s == c.root ? 0 : 0xABCD) << s;
    EXPECT_TRUE(std::all_of(freq + 14, freq + 27, [](int16_t f) { return f == -7; }));
  }
}

TEST(HuffmanCode, TwoSymbolsTakeCodeWordsInSymbolOrder) {
  auto state = std::make_unique<CodecState>();
  state->SymbolFreq[3] = 10;
  state->SymbolFreq[7] = 2;

  uint16_t root = state->BuildHuffmanCode(vudo::SymbolCount, state->SymbolFreq.data(),
                                          state->SymbolLengths.data(), state->SymbolCodes.data());

  // A single merge makes the first inner node, 510, the root.
  EXPECT_EQ(root, 510);
  EXPECT_EQ(state->SymbolFreq[510], 12);
  EXPECT_EQ(state->SymbolLengths[3], 1);
  EXPECT_EQ(state->SymbolLengths[7], 1);
  EXPECT_EQ(state->SymbolCodes[3], 0) << "the more frequent symbol is not favoured in code order";
  EXPECT_EQ(state->SymbolCodes[7], 1);
  EXPECT_EQ(std::count(state->SymbolLengths.begin(), state->SymbolLengths.end(), 0), 508);
}

// Frequency sets for the property test below; sums stay below 32768.
std::vector<int16_t> SkewedFrequencies() {
  // Fibonacci counts spread over the alphabet force depths beyond 16.
  std::vector<int16_t> f(vudo::SymbolCount, 0);
  int a = 1, b = 1;
  for (size_t i = 0; i < 20; ++i) {
    // Fills positions 5, 16, and so on up to 214, clear of the run of ones from 300 to 499. The
    // sum is 17710 + 200 = 17910, which fits the int16_t root count.
    f[i * 11 + 5] = static_cast<int16_t>(a);
    int sum = a + b;
    a = b;
    b = sum;
  }
  for (size_t s = 300; s < 500; ++s) f[s] = 1;
  return f;
}

std::vector<int16_t> RandomFrequencies(uint32_t seed, int present, int maxFreq) {
  std::mt19937 rng(seed);
  std::vector<int16_t> f(vudo::SymbolCount, 0);
  // A symbol drawn twice keeps only its last count, so present is an upper limit. Counts run from
  // 1 to maxFreq; the largest possible sum among the cases is 120 * 250 = 30000.
  for (int i = 0; i < present; ++i) f[rng() % vudo::SymbolCount] = static_cast<int16_t>(1 + rng() % maxFreq);
  return f;
}

TEST(HuffmanCode, CodesAreCompleteCanonicalAndFollowFrequencies) {
  struct Case {
    const char* name;
    std::vector<int16_t> freq;
  };
  const Case cases[] = {
      {"skewed", SkewedFrequencies()},
      {"few symbols", RandomFrequencies(1, 3, 50)},
      {"many symbols", RandomFrequencies(2, 400, 60)},
      {"wide range", RandomFrequencies(3, 120, 250)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto state = std::make_unique<CodecState>();
    // The build adds inner-node sums to the state's array, so c.freq stays as the untouched
    // reference for the checks below.
    std::copy(c.freq.begin(), c.freq.end(), state->SymbolFreq.begin());
    uint16_t root = state->BuildHuffmanCode(vudo::SymbolCount, state->SymbolFreq.data(),
                                            state->SymbolLengths.data(), state->SymbolCodes.data());
    const auto& len = state->SymbolLengths;
    const auto& code = state->SymbolCodes;

    // Must hold before the root is used as an index: a result below SymbolCount would be a lone
    // symbol, not a node carrying the total.
    ASSERT_GE(root, vudo::SymbolCount);
    EXPECT_EQ(state->SymbolFreq[root], std::accumulate(c.freq.begin(), c.freq.end(), 0));
    uint32_t space = 0;
    for (int s = 0; s < vudo::SymbolCount; ++s) {
      ASSERT_EQ(len[s] != 0, c.freq[s] != 0) << s;
      ASSERT_LE(len[s], 16) << s;
      // A code of length n covers 2^(16 - n) of the 65536 possible 16-bit patterns. Lengths 1, 2,
      // 2 give 32768 + 16384 + 16384 = 65536; more would make words collide, less would leave
      // patterns without a symbol. The length limit asserted above keeps the shift from going
      // negative.
      if (len[s] != 0) space += 1u << (16 - len[s]);
    }
    EXPECT_EQ(space, 1u << 16) << "the code must fill the code space exactly";

    // A more frequent symbol never has a longer code.
    for (int a = 0; a < vudo::SymbolCount; ++a)
      for (int b = 0; b < vudo::SymbolCount; ++b)
        if (c.freq[a] != 0 && c.freq[a] < c.freq[b]) ASSERT_GE(len[a], len[b]) << a << " " << b;

    // Canonical: by (length, symbol) the code words are consecutive, and a
    // longer length continues from the previous word shifted left.
    std::vector<int> order;
    for (int s = 0; s < vudo::SymbolCount; ++s)
      if (len[s] != 0) order.push_back(s);
    // Stability matters: symbols of equal length must stay in ascending order, as they were
    // pushed.
    std::stable_sort(order.begin(), order.end(), [&](int x, int y) { return len[x] < len[y]; });
    uint32_t expected = 0;
    for (size_t i = 0; i < order.size(); ++i) {
      int s = order[i];
      // For lengths 1, 3, 3 the words are 0, then (0 + 1) << 2 = 4, then 5.
      if (i > 0) expected = (expected + 1) << (len[s] - len[order[i - 1]]);
      ASSERT_EQ(code[s], expected) << "symbol " << s;
    }
  }
}

}  // namespace
