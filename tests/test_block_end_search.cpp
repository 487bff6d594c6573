// Round trips of inputs built so that a full block ends with a far match
// whose codes are long (up to 41 bits) and only a code or a few follow, at
// the end of the stream or in its middle: the bit reader must carry exactly
// the bits it holds across that block end, at every bit offset.
#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <vector>

#include "support/block_end_inputs.h"
#include "support/test_support.h"

namespace {

using vudo_test::BlockEndInput;
using vudo_test::BlockEndPlan;
using vudo_test::BlockEndShape;
using vudo_test::BlockEndTail;
using vudo_test::Bytes;

constexpr uint32_t kCases = 3000;

// Bit i of the stream after its 4-byte header, most significant bit first.
unsigned BodyBit(const Bytes& stream, size_t i) { return stream[4 + i / 8] >> (7 - i % 8) & 1; }

// Whether the stream's body ends with `bits` (given as a string of 0 and
// 1) and then `pad` zero bits.
bool EndsWith(const Bytes& stream, const std::string& bits, size_t pad) {
  size_t total = 8 * (stream.size() - 4);
  if (total < bits.size() + pad) return false;
  size_t from = total - pad - bits.size();
  for (size_t i = 0; i < bits.size(); ++i) {
    if (BodyBit(stream, from + i) != static_cast<unsigned>(bits[i] - '0')) return false;
  }
  for (size_t i = total - pad; i < total; ++i) {
    if (BodyBit(stream, i) != 0) return false;
  }
  return true;
}

std::string Binary(unsigned n, uint32_t value) {
  std::string s;
  for (unsigned i = n; i-- > 0;) s += static_cast<char>('0' + (value >> i & 1));
  return s;
}

TEST(BlockEndSearch, RoundTripsWhereALongCodeEndsABlock) {
  std::vector<std::string> failures;
  int unsteered = 0;
  for (uint32_t seed = 0; seed < kCases; ++seed) {
    const BlockEndShape shape = vudo_test::ShapeFromSeed(seed);
    BlockEndPlan plan;
    const Bytes input = BlockEndInput(shape, &plan);
    if (!plan.steered) ++unsteered;
    const auto packed = vudo_test::Compress(input);
    ASSERT_GT(packed.code, 0) << vudo_test::Describe(shape);
    // Into exactly the size: nothing may be left over or missing.
    const auto unpacked = vudo_test::Expand(packed.bytes, static_cast<int32_t>(input.size()));
    if (unpacked.code != static_cast<int32_t>(input.size()) || unpacked.bytes != input) {
      size_t firstWrong = 0;
      while (firstWrong < input.size() && firstWrong < unpacked.bytes.size() &&
             unpacked.bytes[firstWrong] == input[firstWrong]) {
        ++firstWrong;
      }
      failures.push_back(vudo_test::Describe(shape) + ": ExpandIt gave " + std::to_string(unpacked.code) + " of " +
                         std::to_string(input.size()) + " bytes, first wrong at " + std::to_string(firstWrong) +
                         " (the far match ends at " + std::to_string(plan.farEnd) + ")");
    }
  }
  std::string shown;
  for (size_t i = 0; i < failures.size() && i < 5; ++i) shown += "\n  " + failures[i];
  EXPECT_TRUE(failures.empty()) << failures.size() << " of " << kCases << " round trips are wrong:" << shown;
  // Every shape here fits; one that does not would leave the weak spot unsearched.
  EXPECT_EQ(unsteered, 0);
}

// The search only means something if the compressor cuts the block where
// the generator planned. Where one literal follows the far match, the
// stream must end with the far match's extra bits, then the last block in
// single-code form holding that literal (count 1, both small tables and the
// symbol table naming one symbol), then 0 to 7 zero bits.
TEST(BlockEndSearch, TheFarMatchIsTheLastCodeOfItsBlock) {
  int checked = 0;
  for (uint32_t seed = 0; seed < kCases; ++seed) {
    const BlockEndShape shape = vudo_test::ShapeFromSeed(seed);
    if (shape.tail != BlockEndTail::OneLiteral) continue;
    BlockEndPlan plan;
    const Bytes input = BlockEndInput(shape, &plan);
    ASSERT_TRUE(plan.steered) << vudo_test::Describe(shape);
    ASSERT_EQ(plan.farEnd + 1, input.size());
    const auto packed = vudo_test::Compress(input);
    ASSERT_GT(packed.code, 0);
    const unsigned field = static_cast<unsigned>(plan.farDistance - 1);
    const unsigned extraBits = static_cast<unsigned>(std::bit_width(field)) - 1;
    const std::string end = Binary(extraBits, field) + Binary(16, 1) + Binary(10, 0) + Binary(9, 0) +
                            Binary(9, input.back()) + Binary(8, 0);
    bool found = false;
    for (size_t pad = 0; pad < 8 && !found; ++pad) found = EndsWith(packed.bytes, end, pad);
    EXPECT_TRUE(found) << vudo_test::Describe(shape);
    ++checked;
  }
  EXPECT_GT(checked, static_cast<int>(kCases / 5));
}

}  // namespace
