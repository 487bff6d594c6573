// VUDO_COMPRESS_BOUND against the inputs that cost the most. Each stream is
// also taken apart block by block, so that every step of the bound's
// derivation in vudo.h is checked where it is tight, not only the sum
// (which, the derivation being generous per byte, has much room).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "vudo.h"

// Usable where a constant is needed, a negative length is the empty input,
// and the arithmetic does not overflow at the format's largest input.
static_assert(VUDO_COMPRESS_BOUND(0) >= 11);
static_assert(VUDO_COMPRESS_BOUND(-5) == VUDO_COMPRESS_BOUND(0));
static_assert(VUDO_COMPRESS_BOUND(INT32_MAX) > 2 * static_cast<int64_t>(INT32_MAX));

namespace {

using vudo_test::Bytes;

// ---- Taking a stream apart ----

// What one block costs, in bits, and what it covers.
struct BlockCost {
  uint64_t tableBits = 0;   // code count and the three tables
  uint64_t codeBits = 0;    // the codes
  uint64_t inputBytes = 0;  // bytes the codes expand to
  int longestCode = 0;      // longest code word met (literal/length alphabet)
  uint64_t worstCodeExcess = 0;  // codes whose bits exceed 16 per byte covered
};

class StreamWalker {
 public:
  explicit StreamWalker(const Bytes& stream) : stream_(stream), bit_(32) {}

  // Reads blocks until the header's count of bytes is covered. Failures are
  // reported through gtest and end the walk.
  std::vector<BlockCost> Walk() {
    int64_t header = static_cast<int32_t>(stream_[0] | stream_[1] << 8 | stream_[2] << 16 |
                                          static_cast<uint32_t>(stream_[3]) << 24);
    std::vector<BlockCost> blocks;
    uint64_t covered = 0;
    do {
      BlockCost block = ReadBlock();
      covered += block.inputBytes;
      blocks.push_back(block);
      if (::testing::Test::HasFailure()) break;
    } while (covered < static_cast<uint64_t>(std::max<int64_t>(header, 0)));
    EXPECT_EQ(covered, static_cast<uint64_t>(std::max<int64_t>(header, 0)));
    // The walk accounts for every byte: the stream is its bits rounded up.
    EXPECT_EQ((bit_ + 7) / 8, stream_.size());
    return blocks;
  }

 private:
  // A canonical code, for decoding one bit at a time.
  struct Code {
    int single = -1;                         // the symbol of the single-code form
    std::map<uint32_t, int> byWord[17];      // by length: code word -> symbol
  };

  uint32_t Read(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i, ++bit_) {
      unsigned bit = bit_ / 8 < stream_.size() ? (stream_[bit_ / 8] >> (7 - bit_ % 8)) & 1u : 0u;
      v = v << 1 | bit;
    }
    return v;
  }

  static Code Canonical(const std::vector<int>& lengths) {
    Code code;
    uint32_t count[17] = {}, next[18] = {};
    for (int len : lengths) count[len]++;
    count[0] = 0;
    for (int len = 1; len <= 16; ++len) next[len + 1] = (next[len] + count[len]) << 1;
    for (size_t s = 0; s < lengths.size(); ++s) {
      if (lengths[s] != 0) code.byWord[lengths[s]][next[lengths[s]]++] = static_cast<int>(s);
    }
    return code;
  }

  int Decode(const Code& code, int* bits) {
    if (code.single >= 0) return *bits = 0, code.single;
    uint32_t word = 0;
    for (int len = 1; len <= 16; ++len) {
      word = word << 1 | Read(1);
      auto found = code.byWord[len].find(word);
      if (found != code.byWord[len].end()) return *bits = len, found->second;
    }
    ADD_FAILURE() << "no code word at bit " << bit_;
    return *bits = 16, 0;
  }

  Code SmallTable(int symbolCount, int countBits, int zeroRunIndex) {
    int n = static_cast<int>(Read(countBits));
    Code code;
    if (n == 0) {
      code.single = static_cast<int>(Read(countBits));
      return code;
    }
    std::vector<int> lengths(static_cast<size_t>(std::max(symbolCount, n) + 3), 0);
    for (int i = 0; i < n;) {
      int len = static_cast<int>(Read(3));
      if (len == 7) {
        while (Read(1) == 1) ++len;
      }
      lengths[static_cast<size_t>(i++)] = len;
      if (i == zeroRunIndex) i += static_cast<int>(Read(2));
    }
    lengths.resize(static_cast<size_t>(symbolCount));
    return Canonical(lengths);
  }

  Code SymbolTable(const Code& lengthCode) {
    int n = static_cast<int>(Read(9));
    Code code;
    if (n == 0) {
      code.single = static_cast<int>(Read(9));
      return code;
    }
    std::vector<int> lengths(510, 0);
    int bits = 0;
    for (int i = 0; i < n;) {
      int c = Decode(lengthCode, &bits);
      if (c == 0) i += 1;
      else if (c == 1) i += static_cast<int>(Read(4)) + 3;
      else if (c == 2) i += static_cast<int>(Read(9)) + 20;
      else lengths[static_cast<size_t>(i++)] = c - 2;
      if (i > 510) {
        ADD_FAILURE() << "symbol lengths run past the alphabet";
        break;
      }
    }
    return Canonical(lengths);
  }

  BlockCost ReadBlock() {
    BlockCost block;
    uint64_t start = bit_;
    uint32_t count = Read(16);
    Code lengthCode = SmallTable(19, 5, 3);
    Code symbols = SymbolTable(lengthCode);
    Code distances = SmallTable(14, 4, -1);
    block.tableBits = bit_ - start;
    for (uint32_t c = 0; c < count && !::testing::Test::HasFailure(); ++c) {
      uint64_t codeStart = bit_;
      int bits = 0;
      int symbol = Decode(symbols, &bits);
      block.longestCode = std::max(block.longestCode, bits);
      uint64_t covers = 1;
      if (symbol >= 256) {
        covers = static_cast<uint64_t>(symbol - 253);
        int k = Decode(distances, &bits);
        if (k >= 2) Read(k - 1);
      }
      block.inputBytes += covers;
      if (bit_ - codeStart > 16 * covers) block.worstCodeExcess++;
    }
    block.codeBits = bit_ - start - block.tableBits;
    return block;
  }

  const Bytes& stream_;
  uint64_t bit_;
};

// ---- The inputs ----

// Every 3-byte string of 22 values exactly once, read cyclically (a de
// Bruijn sequence, 10648 long): repeated, no 3 bytes recur within the
// window, so it is literals only.
std::vector<int> DeBruijn22() {
  constexpr int kValues = 22;
  std::vector<int> sequence;
  std::vector<int> a(3 * kValues + 1, 0);
  // The classic construction from Lyndon words.
  auto build = [&](auto& self, int t, int p) -> void {
    if (t > 3) {
      if (3 % p == 0) sequence.insert(sequence.end(), a.begin() + 1, a.begin() + p + 1);
      return;
    }
    a[t] = a[t - p];
    self(self, t + 1, p);
    for (int j = a[t - p] + 1; j < kValues; ++j) a[t] = j, self(self, t + 1, t);
  };
  build(build, 1, 1);
  return sequence;
}

uint8_t Filler(int v) { return static_cast<uint8_t>(v * 7 + 1); }

Bytes LiteralsOnly(size_t size, uint32_t) {
  static const std::vector<int> cycle = DeBruijn22();
  Bytes out(size);
  for (size_t i = 0; i < size; ++i) out[i] = Filler(cycle[i % cycle.size()]);
  return out;
}

// The de Bruijn sequence with single bytes of 13 other values dropped in at
// Fibonacci counts 1, 1, 2, 3, 5, ..., 233, each where it makes no 3-byte
// string seen before. Nothing repeats, so all codes are literals, and the
// Fibonacci counts make the code tree deeper than 16 levels. The pattern is
// longer than the window, so repeating it to any size adds few matches.
Bytes DeBruijnWithFibonacciCounts() {
  constexpr int kRare = 13;
  std::vector<int> sequence = DeBruijn22();
  sequence.push_back(sequence[0]);
  sequence.push_back(sequence[1]);

  std::vector<int> left(kRare);
  int total = 0;
  for (int i = 0, f0 = 0, f1 = 1; i < kRare; ++i, f1 += f0, f0 = f1 - f0) left[i] = f1, total += f1;
  std::mt19937 rng(7);
  std::vector<bool> used(1 << 24);
  Bytes out;
  size_t lastRare = 0;
  for (size_t i = 0; i < sequence.size(); ++i) {
    size_t n = out.size();
    bool room = i >= 2 && i + 1 < sequence.size() && n - lastRare > 2;
    if (total > 0 && room && rng() % (sequence.size() - i) < static_cast<unsigned>(4 * total)) {
      // The first value, from a random start, that still has bytes to place
      // and whose three new 3-byte strings are all new.
      int start = static_cast<int>(rng() % kRare);
      for (int k = 0; k < kRare; ++k) {
        int v = (start + k) % kRare;
        if (left[v] == 0) continue;
        uint8_t x = static_cast<uint8_t>(200 + v);
        uint8_t next = Filler(sequence[i]), after = Filler(sequence[i + 1]);
        uint32_t t[3] = {uint32_t(out[n - 2]) << 16 | out[n - 1] << 8 | x, uint32_t(out[n - 1]) << 16 | x << 8 | next,
                         uint32_t(x) << 16 | next << 8 | after};
        if (used[t[0]] || used[t[1]] || used[t[2]]) continue;
        for (uint32_t u : t) used[u] = true;
        out.push_back(x);
        --left[v], --total, lastRare = n;
        break;
      }
    }
    out.push_back(Filler(sequence[i]));
  }
  return out;
}

Bytes LongestCodes(size_t size, uint32_t) {
  static const Bytes pattern = DeBruijnWithFibonacciCounts();
  Bytes out(size);
  for (size_t i = 0; i < size; ++i) out[i] = pattern[i % pattern.size()];
  return out;
}

// One random literal, then 3 bytes copied from 4096 or more bytes back, over
// and over: the shortest matches with the most distance bits, between
// literals.
Bytes LiteralsAndShortFarMatches(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out;
  out.reserve(size);
  while (out.size() < size && out.size() < 8192) out.push_back(static_cast<uint8_t>(rng()));
  while (out.size() < size) {
    out.push_back(static_cast<uint8_t>(rng()));
    size_t from = out.size() - 4096 - rng() % 4000;
    for (int i = 0; i < 3 && out.size() < size; ++i) out.push_back(out[from + i]);
  }
  return out;
}

// Random literals and short matches of every distance class and of lengths
// 3 to 10, in random order: all three alphabets in wide use, so every table
// is long and every code word longer than in plain random data.
Bytes EveryKindOfCode(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out;
  out.reserve(size);
  while (out.size() < size) {
    if (out.size() < 8192 || rng() % 2 == 0) {
      out.push_back(static_cast<uint8_t>(rng()));
      continue;
    }
    size_t distance = size_t{1} << (rng() % 13);
    distance += rng() % distance;
    size_t from = out.size() - distance;
    size_t length = 3 + rng() % 8;
    for (size_t i = 0; i < length && out.size() < size; ++i) out.push_back(out[from + i]);
  }
  return out;
}

// All 256 values in a new random order every 256 bytes: flat literal
// frequencies, few matches.
Bytes ShuffledCycles(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out;
  out.reserve(size + 256);
  std::vector<uint8_t> cycle(256);
  std::iota(cycle.begin(), cycle.end(), 0);
  while (out.size() < size) {
    std::shuffle(cycle.begin(), cycle.end(), rng);
    out.insert(out.end(), cycle.begin(), cycle.end());
  }
  out.resize(size);
  return out;
}

Bytes Random(size_t size, uint32_t seed) { return vudo_test::RandomBytes(size, seed); }

struct Generator {
  const char* name;
  Bytes (*make)(size_t, uint32_t);
};

const Generator kGenerators[] = {
    {"Random", Random},
    {"LiteralsOnly", LiteralsOnly},
    {"LongestCodes", LongestCodes},
    {"LiteralsAndShortFarMatches", LiteralsAndShortFarMatches},
    {"EveryKindOfCode", EveryKindOfCode},
    {"ShuffledCycles", ShuffledCycles},
};

// Around the largest block (14544 literals), and several blocks.
const size_t kSizes[] = {0, 1, 2, 3, 255, 8192, 14543, 14544, 14545, 2 * 14544 + 1, 100000, 250000};

// The derivation's figures.
constexpr uint64_t kTableBitsPerBlock = 8625;
constexpr uint64_t kBytesPerFullBlock = 14543;

// Compresses into a capacity of exactly the bound (enough, whatever the
// input) and checks that the stream fits and expands back.
template <typename Compress>
void CompressIntoTheBound(const Bytes& input, Compress compress, Bytes& out) {
  const int64_t bound = VUDO_COMPRESS_BOUND(static_cast<int64_t>(input.size()));
  out.assign(static_cast<size_t>(bound), 0);
  int32_t inLength = static_cast<int32_t>(input.size());
  int32_t outLength = static_cast<int32_t>(bound);
  const int32_t code = compress(input.data(), out.data(), &inLength, &outLength);
  ASSERT_GE(code, 0);
  ASSERT_LE(code, bound);
  out.resize(static_cast<size_t>(code));
  ASSERT_EQ(vudo_test::Expand(out).bytes, input);
}

class CompressBound : public testing::TestWithParam<std::tuple<Generator, size_t>> {};

TEST_P(CompressBound, HoldsStepByStep) {
  const auto& [generator, size] = GetParam();
  for (uint32_t seed : {1u, 2u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Bytes input = generator.make(size, seed);
    Bytes out;
    CompressIntoTheBound(input, CompressIt, out);
    ASSERT_FALSE(HasFatalFailure());

    std::vector<BlockCost> blocks = StreamWalker(out).Walk();
    ASSERT_FALSE(HasFailure());
    EXPECT_LE(blocks.size(), input.size() / kBytesPerFullBlock + 1);
    for (size_t b = 0; b < blocks.size(); ++b) {
      SCOPED_TRACE("block " + std::to_string(b));
      EXPECT_LE(blocks[b].tableBits, kTableBitsPerBlock);
      EXPECT_LE(blocks[b].longestCode, 16);
      EXPECT_EQ(blocks[b].worstCodeExcess, 0u) << "codes over 16 bits per byte they cover";
      if (b + 1 < blocks.size()) EXPECT_GE(blocks[b].inputBytes, kBytesPerFullBlock);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    WorstInputs, CompressBound, testing::Combine(testing::ValuesIn(kGenerators), testing::ValuesIn(kSizes)),
    [](const testing::TestParamInfo<CompressBound::ParamType>& info) {
      return std::string(std::get<0>(info.param).name) + "_" + std::to_string(std::get<1>(info.param));
    });

// The inputs are only the worst cases they claim to be if they reach the
// limits that the derivation leans on.
TEST(CompressBoundInputs, ReachTheLimitsOfTheDerivation) {
  // Literals only make the blocks that cover the fewest input bytes: 14544,
  // within one of the figure used.
  Bytes literals = LiteralsOnly(4 * 14544 + 1, 1);
  vudo_test::Result packed = vudo_test::Compress(literals, static_cast<int32_t>(VUDO_COMPRESS_BOUND(literals.size())));
  ASSERT_GE(packed.code, 0);
  std::vector<BlockCost> blocks = StreamWalker(packed.bytes).Walk();
  ASSERT_EQ(blocks.size(), 5u);
  for (size_t b = 0; b + 1 < blocks.size(); ++b) EXPECT_EQ(blocks[b].inputBytes, 14544u);

  // Code words of the longest length there is.
  Bytes skewed = DeBruijnWithFibonacciCounts();
  packed = vudo_test::Compress(skewed, static_cast<int32_t>(VUDO_COMPRESS_BOUND(skewed.size())));
  ASSERT_GE(packed.code, 0);
  blocks = StreamWalker(packed.bytes).Walk();
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].longestCode, 16);
}

// Every level but 6 (which is CompressIt), on the same worst inputs, with
// the bound as the capacity. Their blocks may end where the level chooses,
// so the derivation's step is checked per chunk of 261774 bytes: 16 bits a
// byte and one table allowance per 14543 bytes begun.
constexpr uint64_t kChunkBytes = 18 * kBytesPerFullBlock;

class CompressBoundAtLevels : public testing::TestWithParam<std::tuple<Generator, size_t>> {};

TEST_P(CompressBoundAtLevels, HoldsChunkByChunk) {
  const auto& [generator, size] = GetParam();
  // Past one chunk, so that chunk edges are crossed.
  Bytes input = generator.make(size < 100000 ? size : size + kChunkBytes, 3);
  for (int level : {1, 2, 3, 4, 5, 7, 8, 9}) {
    SCOPED_TRACE("level " + std::to_string(level));
    Bytes out;
    CompressIntoTheBound(
        input,
        [level](const void* in, void* to, const int32_t* inLength, int32_t* outLength) {
          return CompressItAtLevel(in, to, inLength, outLength, level);
        },
        out);
    ASSERT_FALSE(HasFatalFailure());

    std::vector<BlockCost> blocks = StreamWalker(out).Walk();
    ASSERT_FALSE(HasFailure());
    uint64_t chunkBits = 0, chunkBytes = 0;
    for (size_t b = 0; b < blocks.size(); ++b) {
      SCOPED_TRACE("block " + std::to_string(b));
      EXPECT_LE(blocks[b].tableBits, kTableBitsPerBlock);
      EXPECT_LE(blocks[b].longestCode, 16);
      EXPECT_EQ(blocks[b].worstCodeExcess, 0u) << "codes over 16 bits per byte they cover";
      chunkBits += blocks[b].tableBits + blocks[b].codeBits;
      chunkBytes += blocks[b].inputBytes;
      // No block crosses a chunk edge: a chunk's blocks are its own.
      ASSERT_LE(chunkBytes, kChunkBytes);
      if (chunkBytes == kChunkBytes || b + 1 == blocks.size()) {
        const uint64_t allowances = (chunkBytes + kBytesPerFullBlock - 1) / kBytesPerFullBlock;
        EXPECT_LE(chunkBits, 16 * chunkBytes + kTableBitsPerBlock * std::max<uint64_t>(allowances, 1));
        chunkBits = chunkBytes = 0;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    WorstInputs, CompressBoundAtLevels,
    testing::Combine(testing::ValuesIn(kGenerators), testing::Values(size_t{0}, size_t{3}, size_t{14545}, size_t{100000})),
    [](const testing::TestParamInfo<CompressBoundAtLevels::ParamType>& info) {
      return std::string(std::get<0>(info.param).name) + "_" + std::to_string(std::get<1>(info.param));
    });

}  // namespace
