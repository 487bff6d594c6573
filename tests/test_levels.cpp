// The compression levels: every level's streams expand to their input in
// both readers (the library's decoder and the plain one kept under
// reference/), stay within VUDO_COMPRESS_BOUND, and are the same on every
// run; level 6 is CompressIt's stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "compress/bit_writer.h"
#include "compress/levels/block_budget.h"
#include "compress/levels/level_compressor.h"
#include "format/format.h"
#include "reference/plain_expand.h"
#include "support/codec_fixture.h"
#include "support/level_support.h"
#include "support/test_support.h"
#include "vudo.h"

namespace {

using vudo_test::Bytes;
using vudo_test::CompressAt;
using vudo_test::Letters;
using vudo_test::Records;

constexpr int kLevels[] = {1, 2, 3, 4, 5, 7, 8, 9};

// Compresses at level and checks the stream in both readers and against
// the bound; returns the stream.
Bytes ExpectValidStream(const Bytes& input, int level, const std::string& label) {
  SCOPED_TRACE(label + " at level " + std::to_string(level));
  const vudo_test::Result packed = CompressAt(input, level);
  EXPECT_GE(packed.code, input.empty() ? 11 : 5);
  EXPECT_LE(packed.code, VUDO_COMPRESS_BOUND(static_cast<int64_t>(input.size())));
  const vudo_test::Result expanded = vudo_test::Expand(packed.bytes);
  EXPECT_EQ(expanded.code, static_cast<int32_t>(input.size()));
  EXPECT_TRUE(expanded.bytes == input) << "the library's decoder";
  Bytes plain;
  EXPECT_EQ(vudo::reference::PlainExpand(packed.bytes.data(), packed.bytes.size(), plain),
            static_cast<int64_t>(input.size()));
  EXPECT_TRUE(plain == input) << "the plain decoder";
  return packed.bytes;
}

struct Input {
  const char* name;
  Bytes bytes;
};

// The worst inputs of the finders and parsers, each across a chunk edge
// (261774 bytes) where it is long.
std::vector<Input> WorstInputs() {
  return {
      {"empty", {}},
      {"one byte", {'x'}},
      {"two bytes", {'x', 'y'}},
      {"two bytes whose stream is shorter than the empty one's", {1, 0}},
      {"three bytes", {'x', 'x', 'x'}},
      {"four equal bytes", {'x', 'x', 'x', 'x'}},
      {"run", vudo_test::Repeated(300000, 'r')},
      {"two letters", Letters(300000, 2, 1)},
      {"random", vudo_test::RandomBytes(300000, 2)},
      {"records", Records(300000, 3)},
      {"text", vudo_test::TextLike(300000, 4)},
      {"binary", vudo_test::BinaryLike(300000, 5)},
      {"period 3", vudo_test::Periodic(70000, 3)},
      {"period 8192", vudo_test::Periodic(40000, 8192)},
      {"period 8193", vudo_test::Periodic(40000, 8193)},
  };
}

TEST(Levels, EveryLevelsStreamsOfTheWorstInputsExpandInBothReaders) {
  for (const Input& input : WorstInputs()) {
    for (int level : kLevels) ExpectValidStream(input.bytes, level, input.name);
  }
}

TEST(Levels, EveryLevelsStreamsOfBlockAndChunkEdgeSizesExpandInBothReaders) {
  // Block queue (14543, 14544), window (8192), segment (131072) and chunk
  // (261774) edges; a chunk of 1 to 4 bytes after a whole one.
  const size_t sizes[] = {5, 255, 256, 257, 8191, 8192, 8193, 14543, 14544, 14545, 131072, 131073,
                          261773, 261774, 261775, 261777, 261778};
  for (size_t size : sizes) {
    for (const Bytes& input : {vudo_test::TextLike(size, 7), vudo_test::RandomBytes(size, 8)}) {
      for (int level : kLevels) ExpectValidStream(input, level, std::to_string(size) + " bytes");
    }
  }
}

TEST(Levels, EveryLevelsStreamsOfTheCorpusExpandInBothReaders) {
  const auto files = vudo_test::CorpusFiles(VUDO_TEST_CORPUS_DIR);
  if (files.empty()) GTEST_SKIP() << "no corpus at " << VUDO_TEST_CORPUS_DIR;
  for (const auto& file : files) {
    const Bytes input = vudo_test::ReadFile(file);
    for (int level : kLevels) ExpectValidStream(input, level, file.filename().string());
  }
}

TEST(Levels, LevelSixIsCompressItsStream) {
  for (const Input& input : WorstInputs()) {
    SCOPED_TRACE(input.name);
    const vudo_test::Result exact = vudo_test::Compress(input.bytes);
    const vudo_test::Result six = CompressAt(input.bytes, 6);
    ASSERT_GE(exact.code, 0);
    EXPECT_EQ(six.code, exact.code);
    EXPECT_TRUE(six.bytes == exact.bytes);
  }
}

TEST(Levels, OtherLevelsAreNotTheExactStreamAndGoFromFastToSmall) {
  const Bytes input = vudo_test::TextLike(200000, 9);
  const int32_t exact = vudo_test::Compress(input).code;
  const int32_t one = CompressAt(input, 1).code;
  const int32_t nine = CompressAt(input, 9).code;
  EXPECT_GT(one, exact);
  EXPECT_LT(nine, exact);
  EXPECT_NE(CompressAt(input, 5).bytes, vudo_test::Compress(input).bytes);
}

TEST(Levels, ALevelOutsideOneToNineFailsAndTouchesNothing) {
  const Bytes input = vudo_test::TextLike(1000, 1);
  for (int32_t level : {0, -1, 10, 100, INT32_MIN, INT32_MAX}) {
    SCOPED_TRACE(level);
    Bytes out(2000, 0xA5);
    int32_t inLength = static_cast<int32_t>(input.size());
    int32_t outLength = static_cast<int32_t>(out.size());
    EXPECT_EQ(CompressItAtLevel(input.data(), out.data(), &inLength, &outLength, level), VUDO_RUN_FAILED);
    EXPECT_EQ(outLength, 2000);
    EXPECT_EQ(out, Bytes(2000, 0xA5));
  }
}

TEST(Levels, CapacityAndNullArgumentsAreHandledAsByCompressIt) {
  const Bytes input = Records(50000, 2);
  for (int level : kLevels) {
    SCOPED_TRACE(level);
    const Bytes stream = CompressAt(input, level).bytes;
    const int32_t size = static_cast<int32_t>(stream.size());
    // The exact size fits and gives the same bytes; one less does not fit
    // and leaves the buffer alone.
    const vudo_test::Result exact = CompressAt(input, level, size);
    EXPECT_EQ(exact.code, size);
    EXPECT_EQ(exact.bytes, stream);
    Bytes out(static_cast<size_t>(size), 0x5A);
    int32_t inLength = static_cast<int32_t>(input.size());
    int32_t outLength = size - 1;
    EXPECT_EQ(CompressItAtLevel(input.data(), out.data(), &inLength, &outLength, level), VUDO_DOES_NOT_FIT);
    EXPECT_EQ(outLength, size - 1);
    EXPECT_EQ(out, Bytes(static_cast<size_t>(size), 0x5A));
    EXPECT_EQ(CompressItAtLevel(nullptr, out.data(), &inLength, &outLength, level), VUDO_RUN_FAILED);
    EXPECT_EQ(CompressItAtLevel(input.data(), out.data(), nullptr, &outLength, level), VUDO_RUN_FAILED);
    EXPECT_EQ(CompressItAtLevel(input.data(), out.data(), &inLength, nullptr, level), VUDO_RUN_FAILED);
    // A negative length is the empty input, as for CompressIt.
    int32_t negative = -5;
    Bytes empty(100);
    int32_t emptyLength = 100;
    EXPECT_EQ(CompressItAtLevel(input.data(), empty.data(), &negative, &emptyLength, level), 11);
  }
}

}  // namespace

namespace {

using vudo::levels::BudgetedBlocks;

// A block end asked for after every literal: the first ends are refused
// (a block's tables cost more than 16 bits a byte), the block goes on, and
// later ones are taken; the stream stays within the chunk budget and
// expands in both readers.
TEST(BudgetedBlocks, AnEndThatWouldBreakTheBoundLetsTheBlockGoOn) {
  const Bytes input = vudo_test::RandomBytes(40000, 21);
  vudo_test::RecordingSink sink;
  uint8_t header[4];
  vudo::format::StoreHeader(header, static_cast<int32_t>(input.size()));
  sink.Write(header, 4);
  auto bits = std::make_unique<vudo::BitWriter>(sink);
  auto blocks = std::make_unique<BudgetedBlocks>(*bits);
  int taken = 0, refused = 0;
  for (uint8_t byte : input) {
    blocks->Literal(byte);
    (blocks->EndBlock() ? taken : refused)++;
  }
  blocks->Finish();
  const uint64_t written = blocks->BitsWritten();
  bits->Finish();
  EXPECT_GT(refused, 0);
  EXPECT_GT(taken, 0);
  EXPECT_EQ(sink.bytes.size(), 4 + (written + 7) / 8) << "the bits weighed are the bits written";
  const uint64_t allowances = (input.size() + 14542) / 14543;
  EXPECT_LE(written, 16 * input.size() + 8625 * allowances);
  const vudo_test::Result expanded = vudo_test::Expand(sink.bytes);
  EXPECT_TRUE(expanded.bytes == input);
  Bytes plain;
  EXPECT_EQ(vudo::reference::PlainExpand(sink.bytes.data(), sink.bytes.size(), plain), 40000);
  EXPECT_TRUE(plain == input);
}

// The weight of a block is the bits its write sends, for every table form:
// single codes, one distance, literals only, everything.
TEST(BlockEncoder, WeighsABlockAtExactlyTheBitsItWrites) {
  struct Shape {
    const char* name;
    int literals;      // distinct literal bytes used (0: none)
    int matchLengths;  // distinct lengths used (0: no matches)
    int distances;     // distinct distance fields
  };
  const Shape shapes[] = {{"one literal", 1, 0, 0},         {"two literals", 2, 0, 0},
                          {"every literal", 256, 0, 0},     {"one match", 0, 1, 1},
                          {"matches at one distance", 0, 40, 1}, {"all of it", 256, 254, 8192}};
  std::mt19937 rng(77);
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    auto codes = std::make_unique<vudo::BlockCodes>();
    codes->Clear();
    for (int i = 0; i < 5000; ++i) {
      const bool match = shape.matchLengths > 0 && (shape.literals == 0 || rng() % 2 == 0);
      if (match) {
        codes->Add(static_cast<uint16_t>(vudo::format::MatchSymbol(3 + static_cast<int>(rng() % shape.matchLengths))),
                   static_cast<uint16_t>(rng() % shape.distances));
      } else {
        codes->Add(static_cast<uint16_t>(rng() % shape.literals), 0);
      }
    }
    vudo_test::RecordingSink sink;
    auto bits = std::make_unique<vudo::BitWriter>(sink);
    auto encoder = std::make_unique<vudo::BlockEncoder>();
    const uint64_t weighed = encoder->Bits(*codes);
    encoder->Write(*bits, *codes);
    EXPECT_EQ(sink.bytes.size() * 8 + bits->HeldBits(), weighed);
  }
}

}  // namespace
