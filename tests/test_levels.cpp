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
#include <thread>
#include <vector>

#include "compress/bit_writer.h"
#include "compress/levels/block_budget.h"
#include "compress/levels/level_compressor.h"
#include "format/format.h"
#include "reference/plain_expand.h"
#include "support/codec_fixture.h"
#include "support/test_support.h"
#include "vudo.h"

namespace {

using vudo_test::Bytes;

constexpr int kLevels[] = {1, 2, 3, 4, 5, 7, 8, 9};

vudo_test::Result CompressAt(const Bytes& input, int level, int32_t capacity = -1) {
  const int64_t bound = VUDO_COMPRESS_BOUND(static_cast<int64_t>(input.size()));
  if (capacity < 0) capacity = static_cast<int32_t>(std::min<int64_t>(bound, INT32_MAX));
  Bytes out(static_cast<size_t>(capacity));
  int32_t inLength = static_cast<int32_t>(input.size());
  int32_t outLength = capacity;
  const int32_t code = CompressItAtLevel(input.data(), out.data(), &inLength, &outLength, level);
  if (code >= 0) out.resize(static_cast<size_t>(code));
  return {code, code >= 0 ? out : Bytes()};
}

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

Bytes Letters(size_t size, uint32_t letters, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(size);
  for (auto& c : b) c = static_cast<uint8_t>('a' + rng() % letters);
  return b;
}

// 300-byte records, each a copy of one with three bytes changed.
Bytes Records(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes record(300);
  for (auto& c : record) c = static_cast<uint8_t>('A' + rng() % 26);
  Bytes b;
  while (b.size() < size) {
    Bytes r = record;
    for (int e = 0; e < 3; ++e) r[rng() % r.size()] = static_cast<uint8_t>('a' + rng() % 26);
    b.insert(b.end(), r.begin(), r.end());
  }
  b.resize(size);
  return b;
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

// Independent chunks: the stream is the same at every thread count, and
// it is the stream of the exported function.
TEST(LevelThreads, EveryThreadCountWritesTheOneThreadStream) {
  Bytes input = vudo_test::TextLike(300000, 31);
  const Bytes records = Records(250000, 32);
  const Bytes noise = vudo_test::RandomBytes(100000, 33);
  input.insert(input.end(), records.begin(), records.end());
  input.insert(input.end(), noise.begin(), noise.end());  // 650000 bytes: 3 chunks
  for (int level : {1, 4, 7, 9}) {
    SCOPED_TRACE("level " + std::to_string(level));
    const Bytes one = CompressAt(input, level).bytes;
    for (int threads : {1, 2, 3, 8}) {
      SCOPED_TRACE(std::to_string(threads) + " threads");
      vudo::MemorySink sink;
      vudo::levels::CompressAtLevel(input.data(), input.size(), sink, level, threads);
      Bytes stream(sink.Total());
      sink.CopyTo(stream.data());
      EXPECT_TRUE(stream == one);
    }
    const vudo_test::Result expanded = vudo_test::Expand(one);
    EXPECT_TRUE(expanded.bytes == input);
  }
}

// Calls share nothing: host threads each compressing on threads of their
// own get the streams of single calls.
TEST(LevelThreads, HostThreadsEachOnThreadsOfTheirOwnGetTheOneThreadStreams) {
  constexpr int kHosts = 4;
  std::vector<Bytes> inputs, expected(kHosts), got(kHosts);
  for (int h = 0; h < kHosts; ++h) {
    inputs.push_back(h % 2 == 0 ? vudo_test::TextLike(600000, 40 + h) : Records(600000, 40 + h));
    expected[h] = CompressAt(inputs[h], h % 2 == 0 ? 2 : 5).bytes;
  }
  std::vector<std::thread> hosts;
  for (int h = 0; h < kHosts; ++h) {
    hosts.emplace_back([&, h] {
      vudo::MemorySink sink;
      vudo::levels::CompressAtLevel(inputs[h].data(), inputs[h].size(), sink, h % 2 == 0 ? 2 : 5, 3);
      got[h].resize(sink.Total());
      sink.CopyTo(got[h].data());
    });
  }
  for (std::thread& t : hosts) t.join();
  for (int h = 0; h < kHosts; ++h) EXPECT_TRUE(got[h] == expected[h]) << "host " << h;
}

// An input read in small pieces, announcing a size it may not deliver, as
// a file that shrinks under the reader does.
class PieceInput final : public vudo::ByteInput {
 public:
  PieceInput(const Bytes& bytes, size_t announced, size_t piece)
      : bytes_(bytes), announced_(announced), piece_(piece) {}
  size_t Read(uint8_t* to, size_t n) override {
    const size_t k = std::min({n, piece_, bytes_.size() - at_});
    std::copy(bytes_.begin() + static_cast<long>(at_), bytes_.begin() + static_cast<long>(at_ + k), to);
    at_ += k;
    return k;
  }
  size_t Remaining() const override { return announced_ - at_; }

 private:
  const Bytes& bytes_;
  size_t announced_;
  size_t piece_;
  size_t at_ = 0;
};

Bytes StreamOf(vudo::ByteInput& source, int level, int threads) {
  vudo::MemorySink sink;
  vudo::levels::CompressStreamAtLevel(source, sink, level, threads);
  Bytes stream(sink.Total());
  sink.CopyTo(stream.data());
  return stream;
}

// A chunk at a time from any input: the stream of the bytes in memory, on
// one thread and on several; an input that ends early is made up with
// zeros, and says so in no other way.
TEST(LevelThreads, AStreamReadInPiecesIsTheStreamOfTheBytesInMemory) {
  const Bytes input = Records(700000, 51);
  for (int level : {3, 7}) {
    SCOPED_TRACE("level " + std::to_string(level));
    const Bytes expected = CompressAt(input, level).bytes;
    for (int threads : {1, 4}) {
      PieceInput pieces(input, input.size(), 1000 + 7);
      EXPECT_TRUE(StreamOf(pieces, level, threads) == expected) << threads << " threads";
    }
    const Bytes cut(input.begin(), input.begin() + 400000);
    Bytes padded = cut;
    padded.resize(input.size(), 0);
    for (int threads : {1, 4}) {
      PieceInput shrunk(cut, input.size(), 65536);
      EXPECT_TRUE(StreamOf(shrunk, level, threads) == CompressAt(padded, level).bytes) << threads << " threads";
    }
  }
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
