// The compressor object: input and output in pieces of any size give the
// stream of the one-shot functions, byte for byte; wrong sizes and misuse
// fail and stay failed; abandoning a stream leaves no thread behind. Every
// compressor runs on a thread of its own, so every suite here is threaded.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fault/live_threads.h"
#include "reference/plain_expand.h"
#include "support/level_support.h"
#include "support/test_support.h"
#include "vudo.h"

namespace {

using vudo_test::Bytes;

struct Freer {
  void operator()(VudoCompressor* c) const { VudoCompressorFree(c); }
};
using Compressor = std::unique_ptr<VudoCompressor, Freer>;

Compressor Make(int level = 6, int threads = 1) {
  Compressor c(VudoCompressorCreate(level, threads));
  EXPECT_NE(c, nullptr) << "level " << level << ", threads " << threads;
  return c;
}

// The size of the k-th piece (of input, or of output room).
using Pattern = std::function<size_t(size_t)>;
struct Split {
  std::string name;
  Pattern piece;
};

Split Every(size_t n) {
  return {std::to_string(n), [n](size_t) { return n; }};
}
Split Primes() {
  static const size_t primes[] = {2, 3, 5, 7, 11, 13, 101, 1009, 4099, 65521, 65537, 131071};
  return {"primes", [](size_t k) { return primes[k % std::size(primes)]; }};
}
// From 1 to most bytes, the same for every run with this seed.
Split Randomly(uint32_t seed, size_t most) {
  auto rng = std::make_shared<std::mt19937>(seed);
  return {"random", [rng, seed, most](size_t k) {
            if (k == 0) rng->seed(seed);
            return 1 + (*rng)() % most;
          }};
}

const std::vector<Split>& InputSplits() {
  static const std::vector<Split> splits = {Every(1),    Primes(),    Every(8191),
                                            Every(8192), Every(8193), Randomly(7, 100000)};
  return splits;
}
const std::vector<Split>& OutputRooms() {
  static const std::vector<Split> rooms = {Every(1), Every(7), Every(8193), Randomly(8, 70000)};
  return rooms;
}

struct Streamed {
  int32_t code = VUDO_STREAM_GOES_ON;  // of the last call
  Bytes bytes;
};

// Feeds input to a started compressor in pieces and collects what comes
// out in rooms of the given sizes, until the stream ends or a call fails.
Streamed Drain(VudoCompressor* c, const Bytes& input, const Pattern& inPiece, const Pattern& outRoom) {
  Streamed r;
  size_t pos = 0;
  Bytes room;
  for (size_t k = 0, idle = 0; r.code == VUDO_STREAM_GOES_ON; ++k) {
    const size_t end = std::min(input.size(), pos + inPiece(k));
    VudoInBuffer in{input.data(), end, pos};
    room.assign(outRoom(k), 0);
    VudoOutBuffer out{room.data(), room.size(), 0};
    r.code = VudoCompress(c, &in, &out, end == input.size());
    r.bytes.insert(r.bytes.end(), room.begin(), room.begin() + static_cast<std::ptrdiff_t>(out.pos));
    // Each call that goes on takes input or gives output: one that neither
    // can (twice running) would loop for ever.
    idle = in.pos == pos && out.pos == 0 ? idle + 1 : 0;
    if (idle > 1 && r.code == VUDO_STREAM_GOES_ON) {
      ADD_FAILURE() << "no progress at call " << k << ", input " << pos << " of " << input.size();
      break;
    }
    pos = in.pos;
  }
  if (r.code == VUDO_STREAM_END) EXPECT_EQ(pos, input.size());
  return r;
}

Streamed Stream(VudoCompressor* c, const Bytes& input, const Pattern& inPiece, const Pattern& outRoom) {
  const int32_t started = VudoCompressorStart(c, static_cast<int64_t>(input.size()));
  EXPECT_EQ(started, VUDO_STREAM_GOES_ON);
  if (started != VUDO_STREAM_GOES_ON) return {started, {}};
  return Drain(c, input, inPiece, outRoom);
}

// The bytes as the one-shot function writes them.
Bytes OneShot(const Bytes& input, int level = 6) {
  const vudo_test::Result r = vudo_test::CompressAt(input, level);
  EXPECT_GE(r.code, 0);
  return r.bytes;
}

// A stream's bytes against the expected ones, without printing megabytes.
testing::AssertionResult Same(const Streamed& got, const Bytes& expected) {
  if (got.code != VUDO_STREAM_END) return testing::AssertionFailure() << "ended with " << got.code;
  if (got.bytes == expected) return testing::AssertionSuccess();
  size_t at = 0;
  while (at < got.bytes.size() && at < expected.size() && got.bytes[at] == expected[at]) ++at;
  return testing::AssertionFailure() << got.bytes.size() << " bytes against " << expected.size()
                                     << ", first difference at " << at;
}

// Inputs that find the edges: none, one byte, runs longer than a match
// (256), periods at and around the window, noise, text.
std::vector<std::pair<std::string, Bytes>> Adversarial() {
  return {
      {"empty", {}},
      {"one byte", {0x41}},
      {"run of 300000", vudo_test::Repeated(300000, 0)},
      {"runs of 257 to 600", [] {
         Bytes b;
         for (size_t len = 257; b.size() < 120000; len = len % 600 + 257) b.insert(b.end(), len, uint8_t(len));
         return b;
       }()},
      {"period 3", vudo_test::Periodic(70000, 3)},
      {"period 8191", vudo_test::Periodic(60000, 8191)},
      {"period 8193", vudo_test::Periodic(60000, 8193)},
      {"random", vudo_test::RandomBytes(150000, 3)},
      {"text", vudo_test::TextLike(200000, 4)},
  };
}

// ---- The exact stream, however the input and the room are cut ----

TEST(ThreadedStreamCompressor, EveryCutOfInputAndRoomGivesCompressItsStream) {
  const Compressor c = Make();
  for (const auto& [name, input] : Adversarial()) {
    const Bytes expected = OneShot(input);
    for (const Split& in : InputSplits()) {
      for (const Split& room : OutputRooms()) {
        // Both in 1-byte pieces: a few hundred thousand calls is enough.
        if (in.name == "1" && room.name == "1" && input.size() > 70000) continue;
        EXPECT_TRUE(Same(Stream(c.get(), input, in.piece, room.piece), expected))
            << name << ", input in pieces of " << in.name << ", room " << room.name;
      }
    }
  }
}

TEST(ThreadedStreamCompressor, CorpusFilesGiveCompressItsStream) {
  const auto files = vudo_test::CorpusFiles(VUDO_TEST_CORPUS_DIR);
  ASSERT_FALSE(files.empty()) << "no corpus at " << VUDO_TEST_CORPUS_DIR;
  const Compressor c = Make();
  for (const auto& file : files) {
    const Bytes input = vudo_test::ReadFile(file);
    const Bytes expected = OneShot(input);
    // Small pieces on small files; big files take big ones.
    const bool small = input.size() <= 200000;
    const Split in = small ? Primes() : Randomly(11, 1 << 20);
    const Split room = small ? Every(7) : Every(8193);
    EXPECT_TRUE(Same(Stream(c.get(), input, in.piece, room.piece), expected))
        << file.filename() << ", input " << in.name << ", room " << room.name;
    EXPECT_TRUE(Same(Stream(c.get(), input, Every(8193).piece, Randomly(12, 70000).piece), expected))
        << file.filename() << ", input 8193, room random";
  }
}

// Pieces go to the staging and wake the worker only once it is full: a
// stream fed a byte at a time (and given a byte of room at a time) costs a
// few thread switches per 64 KiB, not one per call. The process's
// voluntary switches count the worker's waits as well as the caller's.
TEST(ThreadedStreamCompressor, PiecesThatFitTheStagingWakeNoThread) {
  const Bytes input = vudo_test::TextLike(300000, 5);
  const Bytes expected = OneShot(input);
  const Compressor c = Make();
  for (const auto& [in, room] : {std::pair{Every(1), Every(1 << 16)}, std::pair{Every(1 << 16), Every(1)}}) {
    const size_t calls = in.name == "1" ? input.size() : expected.size();
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    const Streamed got = Stream(c.get(), input, in.piece, room.piece);
    getrusage(RUSAGE_SELF, &after);
    EXPECT_TRUE(Same(got, expected));
    const long switches = after.ru_nvcsw - before.ru_nvcsw;
    // A few per 64 KiB of input or output: about 15 here, against 20000
    // when every piece woke the worker.
    EXPECT_LT(switches, static_cast<long>(calls / 256))
        << switches << " thread switches in " << calls << " calls, input " << in.name << ", room " << room.name;
  }
}

// ---- Other levels and thread counts ----

// A mixed input of three chunks of the levels' cut, so that their threads
// have work.
Bytes Mixed(size_t size, uint32_t seed) {
  Bytes b = vudo_test::TextLike(size / 2, seed);
  const Bytes records = vudo_test::Records(size / 3, seed + 1);
  b.insert(b.end(), records.begin(), records.end());
  const Bytes noise = vudo_test::RandomBytes(size - b.size(), seed + 2);
  b.insert(b.end(), noise.begin(), noise.end());
  return b;
}

TEST(ThreadedStreamCompressor, OtherLevelsGiveTheirOneShotStreamWhichBothReadersExpand) {
  const Bytes input = Mixed(600000, 21);
  const Bytes small = vudo_test::TextLike(30000, 22);
  for (int level : {1, 2, 3, 4, 5, 7, 8, 9}) {
    SCOPED_TRACE("level " + std::to_string(level));
    const Compressor c = Make(level, 1);
    for (const Bytes* data : {&input, &small}) {
      const Bytes expected = OneShot(*data, level);
      const Streamed got = Stream(c.get(), *data, Randomly(level, 100000).piece, Randomly(level + 50, 70000).piece);
      ASSERT_TRUE(Same(got, expected)) << data->size() << " bytes";
      EXPECT_LE(static_cast<int64_t>(got.bytes.size()), VUDO_COMPRESS_BOUND(static_cast<int64_t>(data->size())));
      const vudo_test::Result expanded = vudo_test::Expand(got.bytes);
      EXPECT_TRUE(expanded.code == static_cast<int32_t>(data->size()) && expanded.bytes == *data);
      std::vector<uint8_t> plain;
      EXPECT_EQ(vudo::reference::PlainExpand(got.bytes.data(), got.bytes.size(), plain),
                static_cast<int64_t>(data->size()));
      EXPECT_TRUE(plain == *data);
    }
    // Small pieces both ways on the small input.
    EXPECT_TRUE(Same(Stream(c.get(), small, Every(1).piece, Every(7).piece), OneShot(small, level)));
  }
}

// Level 6 spreads out from 1 MiB on, the other levels from two chunks on;
// every count writes the one-thread stream.
TEST(ParallelStreamCompressor, ThreadCountsOneTwoAndEightWriteTheSameStream) {
  const Bytes large = Mixed(3u << 20, 31);
  const Bytes chunks = Mixed(800000, 32);
  for (const auto& [level, input] : {std::pair{6, &large}, std::pair{3, &chunks}, std::pair{8, &chunks}}) {
    const Bytes expected = OneShot(*input, level);
    for (int threads : {1, 2, 8}) {
      const Compressor c = Make(level, threads);
      EXPECT_TRUE(Same(Stream(c.get(), *input, Randomly(threads, 300000).piece, Every(65536 + 13).piece), expected))
          << "level " << level << ", " << threads << " threads";
    }
  }
}

// 0 is one per core; VUDO_THREADS_FROM_ENV reads the variable at each
// Start, so a setting made between streams counts for the next.
TEST(ParallelStreamCompressor, ThreadSettingsFromCoresAndEnvironmentWriteTheSameStream) {
  const Bytes input = Mixed(2u << 20, 41);
  const Bytes expected = OneShot(input);
  const int atRest = vudo_fault::ThreadsAtRest();
  ASSERT_GT(atRest, 0) << "cannot read /proc/self/status";
  const char* old = std::getenv("VUDO_THREADS");
  const std::string saved = old != nullptr ? old : "";
  {
    const Compressor cores = Make(6, 0);
    EXPECT_TRUE(Same(Stream(cores.get(), input, Every(1 << 20).piece, Every(1 << 16).piece), expected));
    const Compressor env = Make(6, VUDO_THREADS_FROM_ENV);
    for (const char* setting : {"3", "1", "junk", "0"}) {
      ::setenv("VUDO_THREADS", setting, 1);
      EXPECT_TRUE(Same(Stream(env.get(), input, Every(1 << 20).piece, Every(1 << 16).piece), expected))
          << "VUDO_THREADS=" << setting;
    }
  }
  if (old != nullptr) {
    ::setenv("VUDO_THREADS", saved.c_str(), 1);
  } else {
    ::unsetenv("VUDO_THREADS");
  }
  EXPECT_EQ(vudo_fault::SettledThreads(atRest), atRest) << "threads left behind";
}

// ---- Wrong sizes and misuse ----

TEST(ThreadedStreamCompressor, WrongSizesFailBeforeTakingAnythingAndStayFailed) {
  const Bytes input = vudo_test::TextLike(20000, 51);
  struct Piece {
    size_t size;
    bool last;
  };
  struct Case {
    const char* what;
    int64_t declared;
    std::vector<Piece> pieces;  // the last one fails
  };
  const Case cases[] = {
      {"more than declared at once", 100, {{101, false}}},
      {"more after some", 100, {{60, false}, {41, false}}},
      {"more, with last", 100, {{60, false}, {41, true}}},
      {"fewer with last", 100, {{99, true}}},
      {"fewer with last after some", 20000, {{10000, false}, {9999, true}}},
      {"nothing with last", 5, {{0, true}}},
      {"fewer with last, of the largest size", INT32_MAX, {{20000, false}, {0, true}}},
      {"anything for an empty stream", 0, {{1, false}}},
      {"negative size", -1, {{0, true}}},
      {"past 2^31 - 1", int64_t{INT32_MAX} + 1, {{0, false}}},
      {"far past", INT64_MAX, {{0, false}}},
  };
  const Compressor c = Make();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const bool badStart = k.declared < 0 || k.declared > INT32_MAX;
    ASSERT_EQ(VudoCompressorStart(c.get(), k.declared), badStart ? int32_t{VUDO_WRONG_SIZE} : int32_t{VUDO_STREAM_GOES_ON});
    Bytes room(1 << 20);
    size_t pos = 0;
    for (size_t i = 0; i < k.pieces.size(); ++i) {
      VudoInBuffer in{input.data(), pos + k.pieces[i].size, pos};
      VudoOutBuffer out{room.data(), room.size(), 0};
      const int32_t code = VudoCompress(c.get(), &in, &out, k.pieces[i].last);
      if (i + 1 < k.pieces.size()) {
        ASSERT_EQ(code, VUDO_STREAM_GOES_ON);
        ASSERT_EQ(in.pos, pos + k.pieces[i].size);
        pos = in.pos;
        continue;
      }
      EXPECT_EQ(code, VUDO_WRONG_SIZE);
      EXPECT_EQ(in.pos, pos) << "input taken from a wrong piece";
      EXPECT_EQ(out.pos, 0u);
    }
    // Final: a right piece now fails the same way.
    VudoInBuffer none{input.data(), 0, 0};
    VudoOutBuffer out{room.data(), room.size(), 0};
    EXPECT_EQ(VudoCompress(c.get(), &none, &out, 1), VUDO_WRONG_SIZE);
    EXPECT_EQ(VudoCompress(c.get(), &none, &out, 0), VUDO_WRONG_SIZE);
    // Until the next Start, which is a whole new stream.
    EXPECT_TRUE(Same(Stream(c.get(), input, Every(4099).piece, Every(8193).piece), OneShot(input)));
  }
}

TEST(ThreadedStreamCompressor, MisuseFailsWithoutHarm) {
  for (const auto& [level, threads] : {std::pair{0, 1}, std::pair{10, 1}, std::pair{-6, 1}, std::pair{6, -2}}) {
    EXPECT_EQ(VudoCompressorCreate(level, threads), nullptr) << "level " << level << ", threads " << threads;
  }
  VudoCompressorFree(nullptr);
  EXPECT_EQ(VudoCompressorStart(nullptr, 10), VUDO_RUN_FAILED);
  uint8_t byte = 7;
  uint8_t room[64];
  VudoInBuffer in{&byte, 1, 0};
  VudoOutBuffer out{room, sizeof room, 0};
  EXPECT_EQ(VudoCompress(nullptr, &in, &out, 1), VUDO_RUN_FAILED);

  const Compressor c = Make();
  EXPECT_EQ(VudoCompress(c.get(), &in, &out, 1), VUDO_RUN_FAILED) << "no stream started";
  const Bytes one{7};
  struct Case {
    const char* what;
    bool nullIn, nullOut;
    VudoInBuffer in;
    VudoOutBuffer out;
  };
  const Case cases[] = {
      {"null in", true, false, {}, {room, sizeof room, 0}},
      {"null out", false, true, {&byte, 1, 0}, {}},
      {"null in data", false, false, {nullptr, 1, 0}, {room, sizeof room, 0}},
      {"null out data", false, false, {&byte, 1, 0}, {nullptr, 1, 0}},
      {"in pos past size", false, false, {&byte, 1, 2}, {room, sizeof room, 0}},
      {"out pos past size", false, false, {&byte, 1, 0}, {room, 1, 2}},
  };
  for (Case k : cases) {
    SCOPED_TRACE(k.what);
    ASSERT_EQ(VudoCompressorStart(c.get(), 1), VUDO_STREAM_GOES_ON);
    EXPECT_EQ(VudoCompress(c.get(), k.nullIn ? nullptr : &k.in, k.nullOut ? nullptr : &k.out, 1), VUDO_RUN_FAILED);
    VudoInBuffer good{&byte, 1, 0};
    VudoOutBuffer goodOut{room, sizeof room, 0};
    EXPECT_EQ(VudoCompress(c.get(), &good, &goodOut, 1), VUDO_RUN_FAILED) << "the failure did not stay";
    EXPECT_EQ(good.pos, 0u);
  }
  EXPECT_TRUE(Same(Stream(c.get(), one, Every(1).piece, Every(1).piece), OneShot(one)));
  // Null buffers with nothing in them are no misuse: an empty stream needs none.
  ASSERT_EQ(VudoCompressorStart(c.get(), 0), VUDO_STREAM_GOES_ON);
  VudoInBuffer empty{nullptr, 0, 0};
  VudoOutBuffer noRoom{nullptr, 0, 0};
  EXPECT_EQ(VudoCompress(c.get(), &empty, &noRoom, 1), VUDO_STREAM_GOES_ON);
  EXPECT_TRUE(Same(Drain(c.get(), {}, Every(1).piece, Every(3).piece), OneShot({})));
  // After the end: the end again, taking nothing; more input is too much.
  EXPECT_EQ(VudoCompress(c.get(), &empty, &noRoom, 1), VUDO_STREAM_END);
  VudoInBuffer more{&byte, 1, 0};
  EXPECT_EQ(VudoCompress(c.get(), &more, &noRoom, 0), VUDO_WRONG_SIZE);
  EXPECT_EQ(more.pos, 0u);
}

// ---- Abandoning ----

// A stream left with the worker blocked on input or on output room, ended
// by Free or by a new Start: no thread stays, and the next stream is right.
TEST(ThreadedStreamCompressor, AbandoningMidStreamLeavesNoThreadAndTheNextStreamIsRight) {
  const int atRest = vudo_fault::ThreadsAtRest();
  ASSERT_GT(atRest, 0) << "cannot read /proc/self/status";
  const Bytes large = Mixed(3u << 20, 61);
  const Bytes next = vudo_test::TextLike(50000, 62);
  struct Case {
    int level, threads;
    size_t fed;  // input given before abandoning
    size_t room; // output room of that call
  };
  const Case cases[] = {
      {6, 1, 100000, 1 << 20},  // blocked on input
      {6, 1, large.size(), 100},  // blocked on output room
      {6, 4, 2u << 20, 1 << 20},  // with threads of its own searching
      {6, 4, large.size(), 100},
      {9, 3, 900000, 1 << 20},
      {2, 3, large.size(), 100},
  };
  for (const Case& k : cases) {
    for (bool byFree : {true, false}) {
      const std::string label = "level " + std::to_string(k.level) + ", " + std::to_string(k.threads) +
                                " threads, " + std::to_string(k.fed) + " bytes fed, " +
                                (byFree ? "freed" : "started again");
      Compressor c = Make(k.level, k.threads);
      ASSERT_EQ(VudoCompressorStart(c.get(), static_cast<int64_t>(large.size())), VUDO_STREAM_GOES_ON);
      Bytes room(k.room);
      VudoInBuffer in{large.data(), k.fed, 0};
      VudoOutBuffer out{room.data(), room.size(), 0};
      // Until the call stops on input or room.
      for (int i = 0; i < 64 && in.pos < in.size && out.pos < out.size; ++i) {
        ASSERT_EQ(VudoCompress(c.get(), &in, &out, 0), VUDO_STREAM_GOES_ON) << label;
      }
      ASSERT_EQ(VudoCompress(c.get(), &in, &out, 0), VUDO_STREAM_GOES_ON) << label;
      // The worker, and on more threads the compression's own: there is
      // something to end.
      EXPECT_GE(vudo_fault::LiveThreads(), atRest + (k.threads > 1 ? 2 : 1)) << label;
      if (byFree) {
        c.reset();
        EXPECT_EQ(vudo_fault::SettledThreads(atRest), atRest) << "threads left behind, " << label;
        c = Make(k.level, k.threads);
      }
      EXPECT_TRUE(Same(Stream(c.get(), next, Primes().piece, Every(8193).piece), OneShot(next, k.level)))
          << label;
      // The worker waits for the next stream; Free ends it.
      EXPECT_EQ(vudo_fault::SettledThreads(atRest + 1), atRest + 1) << label;
      c.reset();
      EXPECT_EQ(vudo_fault::SettledThreads(atRest), atRest) << "threads left behind, " << label;
    }
  }
}

// ---- Several at once ----

TEST(ParallelStreamCompressor, ObjectsOnSeveralHostThreadsAtOnceGiveTheirOneShotStreams) {
  constexpr int kHosts = 6;
  std::vector<Bytes> inputs;
  std::vector<Bytes> expected;
  const int levels[kHosts] = {6, 6, 1, 5, 7, 9};
  for (int h = 0; h < kHosts; ++h) {
    inputs.push_back(h % 2 == 0 ? Mixed(700000 + 1000 * h, 70 + h) : vudo_test::TextLike(300000, 70 + h));
    expected.push_back(OneShot(inputs[h], levels[h]));
  }
  std::vector<Streamed> got(kHosts);
  std::vector<std::thread> hosts;
  for (int h = 0; h < kHosts; ++h) {
    hosts.emplace_back([&, h] {
      const Compressor c(VudoCompressorCreate(levels[h], 1 + h % 3));
      if (c == nullptr) return;
      // Twice on one object, with different cuts.
      got[h] = Stream(c.get(), inputs[h], Randomly(80 + h, 50000).piece, Randomly(90 + h, 30000).piece);
      if (got[h].bytes == expected[h]) got[h] = Stream(c.get(), inputs[h], Primes().piece, Every(8192).piece);
    });
  }
  for (std::thread& t : hosts) t.join();
  for (int h = 0; h < kHosts; ++h) EXPECT_TRUE(Same(got[h], expected[h])) << "host " << h;
}

}  // namespace
