// The compressor's finder against the oracle trie (tests/reference/): at
// every input position, with the parser's own limits, both must give the
// same length, and the same position where the length is 3 or more. Any
// difference there is a different stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "reference/finder_pair.h"
#include "support/test_support.h"

namespace {

using vudo_test::Bytes;

// Fails with where and what the first difference was.
void ExpectSameMatches(const std::string& name, const Bytes& input) {
  int64_t calls = 0;
  const vudo::reference::FinderPair::Mismatch m = vudo::reference::CompareFinders(input.data(), input.size(), &calls);
  EXPECT_EQ(m.call, -1) << name << " (" << input.size() << " bytes): at input offset " << m.call << ", limit "
                        << m.limit << ", finder (" << m.fast.length << ", " << m.fast.position << "), oracle ("
                        << m.oracle.length << ", " << m.oracle.position << ")";
  // One answer per position, and one at the end.
  EXPECT_EQ(calls, static_cast<int64_t>(input.size()) + 1) << name;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes Cut(Bytes b, size_t n) {
  b.resize(n);
  return b;
}

// Bytes drawn from the first `letters` of "ab...".
Bytes OverLetters(size_t size, int letters, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(size);
  for (uint8_t& b : out) b = static_cast<uint8_t>('a' + rng() % letters);
  return out;
}

// Runs of minRun to maxRun equal bytes, the byte drawn from `letters` values.
Bytes ShortRuns(size_t size, int maxRun, int letters, uint32_t seed, int minRun = 1) {
  std::mt19937 rng(seed);
  Bytes out;
  while (out.size() < size) {
    const uint8_t b = static_cast<uint8_t>(rng() % letters);
    out.insert(out.end(), minRun + rng() % (maxRun - minRun + 1), b);
  }
  return Cut(out, size);
}

// One random record repeated, each copy with a counter and a few bytes
// changed: long matches that end early, at many distances.
Bytes EditedRecords(size_t size, size_t record, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes base = vudo_test::RandomBytes(record, seed);
  Bytes out;
  for (uint32_t n = 0; out.size() < size; ++n) {
    Bytes copy = base;
    for (int i = 0; i < 4; ++i) copy[i] = static_cast<uint8_t>(n >> (8 * i));
    for (uint32_t e = rng() % 4; e > 0; --e) copy[rng() % record] = static_cast<uint8_t>(rng());
    out.insert(out.end(), copy.begin(), copy.end());
  }
  return Cut(out, size);
}

// A pattern of `period` random bytes repeated.
Bytes RandomPeriodic(size_t size, size_t period, uint32_t seed) {
  Bytes pattern = vudo_test::RandomBytes(period, seed);
  Bytes out;
  while (out.size() < size) out.insert(out.end(), pattern.begin(), pattern.end());
  return Cut(out, size);
}

// One prefix followed by every byte value in turn, then a few random bytes:
// the node at the prefix's end gets all 256 children, whose keys must find
// each its own child among the chains.
Bytes FanOut(size_t size, size_t prefix, uint32_t seed) {
  std::mt19937 rng(seed);
  const Bytes head = vudo_test::RandomBytes(prefix, seed);
  std::vector<uint8_t> order(256);
  for (int b = 0; b < 256; ++b) order[b] = static_cast<uint8_t>(b);
  Bytes out;
  while (out.size() < size) {
    std::shuffle(order.begin(), order.end(), rng);
    for (uint8_t b : order) {
      out.insert(out.end(), head.begin(), head.end());
      out.push_back(b);
      for (int i = 0; i < 3; ++i) out.push_back(static_cast<uint8_t>(rng()));
    }
  }
  return Cut(out, size);
}

// Pieces of every kind above in turn, so that the trie holds all of them
// at once and slides happen inside each.
Bytes Mixed(size_t size, uint32_t seed) {
  return Cut(Concat({vudo_test::TextLike(3000, seed), vudo_test::Repeated(1500, 'x'), OverLetters(2500, 2, seed),
                     vudo_test::Periodic(1200, 3), EditedRecords(4000, 300, seed), ShortRuns(2000, 6, 3, seed),
                     vudo_test::RandomBytes(1000, seed), RandomPeriodic(3000, 700, seed),
                     vudo_test::TextLike(5000, seed + 1)}),
             size);
}

TEST(TrieFinder, AgreesWithTheOracleOnGeneratedInputs) {
  struct Case {
    std::string name;
    Bytes input;
  };
  std::vector<Case> cases = {
      {"empty", {}},
      {"one byte", {7}},
      {"one long run", vudo_test::Repeated(200000, 'a')},
      {"runs of up to 8 over 2 values", ShortRuns(150000, 8, 2, 1)},
      {"runs of up to 300 over 4 values", ShortRuns(150000, 300, 4, 2)},
      // Strings that part only at their last byte, where a supersede inside
      // a run may be taken for one more.
      {"runs of 254 to 259 over 2 values", ShortRuns(150000, 259, 2, 15, 254)},
      {"runs of 510 to 514 over 3 values", ShortRuns(150000, 514, 3, 16, 510)},
      {"random over 2 letters", OverLetters(200000, 2, 3)},
      {"random over 4 letters", OverLetters(100000, 4, 4)},
      {"300-byte records with edits", EditedRecords(300000, 300, 5)},
      {"random, period 1000", RandomPeriodic(60000, 1000, 6)},
      {"random, period 8191", RandomPeriodic(40000, 8191, 7)},
      {"random, period 8192", RandomPeriodic(40000, 8192, 8)},
      {"random bytes", vudo_test::RandomBytes(60000, 9)},
      {"text", vudo_test::TextLike(100000, 10)},
      {"binary records", vudo_test::BinaryLike(100000, 11)},
      {"every byte after a 1-byte prefix", FanOut(60000, 1, 12)},
      {"every byte after a 6-byte prefix", FanOut(60000, 6, 13)},
      {"every byte after a 40-byte prefix", FanOut(90000, 40, 14)},
  };
  for (size_t period = 2; period <= 7; ++period) {
    cases.push_back({"period " + std::to_string(period), vudo_test::Periodic(30000, period)});
    cases.push_back({"random, period " + std::to_string(period), RandomPeriodic(30000, period, 20 + period)});
  }
  // Ends of the input just before, at and after the slides.
  for (size_t size : {8191, 8192, 8193, 8447, 8448, 8449, 16383, 16384, 16385, 16639, 16640, 16641, 24576, 24832}) {
    cases.push_back({"mixed, " + std::to_string(size) + " bytes", Mixed(size, static_cast<uint32_t>(size))});
    cases.push_back({"run, " + std::to_string(size) + " bytes", vudo_test::Repeated(size, 0)});
    cases.push_back({"records, " + std::to_string(size) + " bytes", EditedRecords(size, 300, 40)});
  }
  cases.push_back({"mixed, 200000 bytes", Mixed(200000, 50)});
  for (const Case& c : cases) ExpectSameMatches(c.name, c.input);
}

TEST(TrieFinder, AgreesWithTheOracleOnTheCorpus) {
  const std::filesystem::path root = VUDO_TEST_CORPUS_DIR;
  if (!std::filesystem::is_directory(root)) GTEST_SKIP() << "no corpus at " << root.string();
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file() && name != "SHA1SUM" && name != "README.md" && name[0] != '.') {
      files.push_back(entry.path());
    }
  }
  ASSERT_FALSE(files.empty()) << "corpus at " << root.string() << " has no files";
  std::sort(files.begin(), files.end());
  for (const auto& path : files) {
    std::ifstream in(path, std::ios::binary);
    const Bytes input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(input.size(), std::filesystem::file_size(path)) << "cannot read " << path.string();
    ExpectSameMatches(path.string(), input);
  }
}

}  // namespace
