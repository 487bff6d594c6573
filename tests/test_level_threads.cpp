// The levels on several threads: their chunks are independent, so every
// thread count writes the one-thread stream, calls share nothing, and an
// input read a chunk at a time gives the stream of the bytes in memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "compress/levels/level_compressor.h"
#include "platform/streams.h"
#include "support/level_support.h"
#include "support/test_support.h"

namespace {

using vudo_test::Bytes;
using vudo_test::CompressAt;
using vudo_test::Records;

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

}  // namespace
