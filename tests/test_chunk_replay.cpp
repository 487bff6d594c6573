// What parallel compression rests on, checked against the one-thread trie:
// a trie started fresh a little before a chunk has the true trie's shape
// where the chunk starts; replaying its log from the true node positions
// gives the true trie's answers and its positions where the chunk ends; and
// a run on several threads takes those paths (not only the fallback of
// searching again) and writes the one-thread stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <array>
#include <memory>
#include <random>
#include <vector>

#include "compress/compressor.h"
#include "compress/trie/trie_finder.h"
#include "compress/trie/trie_log.h"
#include "compress/trie/trie_replay.h"
#include "compress/trie/trie_state.h"
#include "compress/window.h"
#include "platform/streams.h"
#include "support/test_support.h"

namespace {

using vudo::ByteSource;
using vudo::Match;
using vudo::SlidingWindow;
using vudo::TrieFinder;
using vudo_test::Bytes;
using vudo_test::Letters;
using vudo_test::Records;

constexpr int Nodes = TrieFinder::InternalNodes;

Bytes TwoLetters(size_t size, uint32_t seed) { return Letters(size, 2, seed); }

// A window and trie over data from `from` on, as the compressor runs them
// (no cut: the chunks stay far from the end).
struct TrieRun {
  TrieRun(const Bytes& data, size_t from)
      : source(data.data() + from, data.size() - from),
        window(std::make_unique<SlidingWindow>(source)),
        trie(std::make_unique<TrieFinder>(window->Data())) {}

  template <typename Log>
  Match Step(Log& log) {
    const Match m = trie->Advance(window->CurPos(), 256, log);
    window->Step();
    return m;
  }
  Match Step() {
    vudo::NoLog none;
    return Step(none);
  }

  ByteSource source;
  std::unique_ptr<SlidingWindow> window;
  std::unique_ptr<TrieFinder> trie;
};

struct Case {
  const char* name;
  Bytes data;
};

std::vector<Case> Inputs() {
  return {{"text", vudo_test::TextLike(600000, 3)},
          {"binary", vudo_test::BinaryLike(600000, 4)},
          {"two letters", TwoLetters(600000, 5)},
          {"records", Records(600000, 6)},
          {"period 3", vudo_test::Periodic(600000, 3)}};
}

// The chunk at `start` (a multiple of 8192), warmed up from start - warmUp.
constexpr size_t Start = 5 * 65536;
constexpr size_t Length = 200000;

TEST(ParallelReplay, AFreshTrieHasTheTrueShapeOneWindowOn) {
  for (const auto& c : Inputs()) {
    TrieRun truth(c.data, 0);
    for (size_t p = 0; p < Start; ++p) truth.Step();
    for (size_t warmUp : {8192, 16384}) {
      TrieRun fresh(c.data, Start - warmUp);
      for (size_t p = 0; p < warmUp; ++p) fresh.Step();
      auto snapshot = std::make_unique<vudo::TrieSnapshot>();
      snapshot->Take(*fresh.trie);
      std::array<uint16_t, Nodes> toFresh;
      EXPECT_TRUE(vudo::PairNodes(*truth.trie, *snapshot, toFresh)) << c.name << ", warm-up " << warmUp;
    }
    // Too short a warm-up: the fresh trie lacks the older strings.
    TrieRun young(c.data, Start - 4096);
    for (size_t p = 0; p < 4096; ++p) young.Step();
    auto snapshot = std::make_unique<vudo::TrieSnapshot>();
    snapshot->Take(*young.trie);
    std::array<uint16_t, Nodes> toFresh;
    EXPECT_FALSE(vudo::PairNodes(*truth.trie, *snapshot, toFresh)) << c.name;
  }
}

TEST(ParallelReplay, ReplayingTheLogFromTheTruePositionsGivesTheTrueAnswers) {
  int differedAtStart = 0;
  for (const auto& c : Inputs()) {
    constexpr size_t WarmUp = 16384;
    TrieRun truth(c.data, 0);
    for (size_t p = 0; p < Start; ++p) truth.Step();
    TrieRun fresh(c.data, Start - WarmUp);
    for (size_t p = 0; p < WarmUp; ++p) fresh.Step();
    auto snapshot = std::make_unique<vudo::TrieSnapshot>();
    snapshot->Take(*fresh.trie);
    std::array<uint16_t, Nodes> toFresh;
    ASSERT_TRUE(vudo::PairNodes(*truth.trie, *snapshot, toFresh)) << c.name;

    // The true positions in the fresh trie's numbering.
    std::array<uint16_t, Nodes> startPos{};
    for (int a = 1; a < Nodes; ++a) {
      if (toFresh[a] != 0) startPos[toFresh[a]] = truth.trie->NodePos(static_cast<uint16_t>(a));
    }
    for (int b = 1; b < Nodes; ++b) {
      if (snapshot->parent[b] != 0 && startPos[b] != snapshot->pos[b]) {
        ++differedAtStart;
        break;
      }
    }

    std::vector<uint16_t> words(Length * 8 + 2 * vudo::trie_log::PositionWords);
    vudo::TrieLog log(words.data(), words.size());
    std::vector<uint32_t> results(Length);
    std::vector<Match> expected(Length);
    for (size_t o = 0; o < Length; ++o) {
      expected[o] = truth.Step();
      log.Begin();
      const Match m = fresh.Step(log);
      log.End();
      ASSERT_EQ(m.length, expected[o].length) << c.name << " at " << o;
      results[o] = static_cast<uint32_t>(m.length) | static_cast<uint32_t>(m.position) << 16;
    }
    ASSERT_FALSE(log.Full());

    // Once in one piece, then split by the strings' first two bytes into
    // groups of keys that share no subtree (nodes freed in one group's
    // subtrees are taken up in another's).
    const auto chunkResults = results;
    auto replay = std::make_unique<vudo::TrieReplay>();
    for (int groups : {1, 2, 3, 5}) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << groups << " groups");
      results = chunkResults;
      replay->Start(startPos, *snapshot);
      if (groups == 1) {
        // No checkpoints: replay to the end.
        ASSERT_EQ(replay->Run(log.Words(), log.Used(), results.data(), Length, nullptr, Length + 1),
                  vudo::TrieReplay::Outcome::Replayed);
      } else {
        std::vector<uint8_t> keyGroup(vudo::KeyGroups::Keys);
        for (size_t key = 0; key < keyGroup.size(); ++key) keyGroup[key] = static_cast<uint8_t>(key * 40503u % 65521u % groups);
        const vudo::KeyGroups keys{keyGroup.data(), c.data.data(), INT64_MAX, static_cast<int64_t>(Start)};
        std::vector<std::unique_ptr<vudo::TrieReplay>> parts;
        for (int g = 0; g < groups; ++g) {
          parts.push_back(std::make_unique<vudo::TrieReplay>());
          parts.back()->StartFrom(*replay);
          ASSERT_TRUE(parts.back()->RunGroup(log.Words(), log.Used(), 0, 0, Length, results.data(), keys,
                                             static_cast<uint8_t>(g)));
        }
        ASSERT_TRUE(replay->Gather(parts.data(), keyGroup.data(), *fresh.trie, fresh.window->Data(),
                                   fresh.window->CurPos()));
      }
      for (size_t o = 0; o < Length; ++o) {
        if (expected[o].length < 3) continue;
        ASSERT_EQ(results[o] >> 16, expected[o].position) << "at " << o;
      }
      // Where the chunk ends, the replayed positions are the true trie's
      // (nodes paired afresh: both tries have freed and reused nodes since).
      auto end = std::make_unique<vudo::TrieSnapshot>();
      end->Take(*fresh.trie);
      std::array<uint16_t, Nodes> endToFresh;
      ASSERT_TRUE(vudo::PairNodes(*truth.trie, *end, endToFresh));
      for (int a = 1; a < Nodes; ++a) {
        const auto node = static_cast<uint16_t>(a);
        if (truth.trie->Parent(node) == 0) continue;
        ASSERT_EQ(replay->Positions()[endToFresh[a]], truth.trie->NodePos(node)) << "node " << a;
      }
      for (int b = 1; b < Nodes; ++b) ASSERT_EQ(replay->Parents()[b], end->parent[b]) << "node " << b;
    }
  }
  // Otherwise the replay had nothing to correct.
  EXPECT_GE(differedAtStart, 2);
}

// A stream that is not a view of memory: the compressor reads it ahead
// into a ring of its own, in pieces of at most `piece` bytes.
class TrickleInput final : public vudo::ByteInput {
 public:
  TrickleInput(const Bytes& data, size_t piece) : data_(data), piece_(piece) {}
  size_t Read(uint8_t* to, size_t n) override {
    n = std::min({n, piece_, data_.size() - pos_});
    std::copy_n(data_.data() + pos_, n, to);
    pos_ += n;
    return n;
  }
  size_t Remaining() const override { return data_.size() - pos_; }

 private:
  const Bytes& data_;
  size_t piece_;
  size_t pos_ = 0;
};

// The stream that CompressStream writes for the rest of input.
Bytes Compressed(vudo::ByteInput& input, const vudo::CompressOptions& options = {}) {
  vudo::MemorySink out(SIZE_MAX);
  vudo::CompressStream(input, out, options);
  Bytes stream(out.Total());
  out.CopyTo(stream.data());
  return stream;
}
Bytes Compressed(const Bytes& data, const vudo::CompressOptions& options = {}) {
  ByteSource source(data.data(), data.size());
  return Compressed(source, options);
}

// Several threads with small chunks, so that a megabyte crosses many.
vudo::CompressOptions ManyThreads(int threads, size_t chunk, vudo::ChunkCounts& counts) {
  vudo::CompressOptions options;
  options.threads = threads;
  options.minParallelBytes = 1;
  options.test.chunkBytes = chunk;
  options.test.counts = &counts;
  return options;
}

TEST(ParallelCompression, ReadsAStreamAheadInFixedMemoryAndWritesTheOneThreadStream) {
  const Bytes data = vudo_test::TextLike(3 << 20, 10);
  const Bytes expected = Compressed(data);
  for (size_t chunk : {size_t{8192}, size_t{65536}, size_t{0}}) {
    for (size_t piece : {size_t{1000}, size_t{1} << 30}) {
      vudo::ChunkCounts counts;
      TrickleInput input(data, piece);
      EXPECT_EQ(Compressed(input, ManyThreads(3, chunk, counts)), expected) << "chunk " << chunk << ", pieces of " << piece;
      EXPECT_GT(counts.chunks, 2) << "chunk " << chunk;
      EXPECT_EQ(input.Remaining(), 0u);
    }
  }
}

TEST(ParallelCompression, ChunksWhoseLogRanOutAreSearchedAgainFromTheTrueTrie) {
  const Bytes data = TwoLetters(1 << 20, 11);
  vudo::ChunkCounts counts;
  vudo::CompressOptions options = ManyThreads(4, 65536, counts);
  options.test.logWordsPerByte = 1;  // random text over two letters takes 8
  EXPECT_EQ(Compressed(data, options), Compressed(data));
  EXPECT_GT(counts.searchedAgain, 0);
}

TEST(ParallelCompression, ReplaysChunksAndWritesTheOneThreadStream) {
  struct Expect {
    const char* name;
    Bytes data;
    bool mustReplay;  // positions that never agree: chunks replayed to their end
  };
  const Expect cases[] = {{"two letters", TwoLetters(1 << 20, 7), true},
                          {"text", vudo_test::TextLike(1 << 20, 8), false},
                          {"records", Records(1 << 20, 9), false}};
  for (const auto& c : cases) {
    const Bytes expected = Compressed(c.data);
    // Replays split as the idle threads allow, or always into 1 to 5 groups.
    for (int groups : {0, 1, 2, 5}) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << groups << " groups");
      vudo::ChunkCounts counts;
      vudo::CompressOptions options = ManyThreads(4, 65536, counts);
      options.test.replayGroups = groups;
      EXPECT_EQ(Compressed(c.data, options), expected);
      EXPECT_EQ(counts.threads, 4);
      EXPECT_EQ(counts.chunks, 16);
      EXPECT_EQ(counts.same + counts.caughtUp + counts.replayed + counts.searchedAgain, counts.chunks);
      EXPECT_EQ(counts.searchedAgain, 0);
      if (c.mustReplay) EXPECT_GT(counts.replayed, 0);
      if (c.mustReplay && groups > 0) EXPECT_EQ(counts.grouped, counts.replayed);
      // Two letters' replays go on from chunk to chunk by lanes.
      if (c.mustReplay && groups > 1) EXPECT_GT(counts.laned, 0);
    }
  }
}

// Random text over three letters takes fewer log words a byte than over
// two: with room for seven, lanes begin on the three letters and meet
// chunks whose log ran out, which are searched again, and the lanes stop.
TEST(ParallelCompression, LanesThatMeetAChunkWhoseLogRanOutStopThere) {
  Bytes data = Letters(1 << 20, 3, 13);
  const Bytes two = TwoLetters(1 << 19, 14);
  data.insert(data.end(), two.begin(), two.end());
  // Lanes on 8 threads as the compressor decides, on 3 as the test forces.
  for (int threads : {3, 8}) {
    vudo::ChunkCounts counts;
    vudo::CompressOptions options = ManyThreads(threads, 65536, counts);
    options.test.logWordsPerByte = 7;
    if (threads == 3) options.test.replayGroups = 3;
    EXPECT_EQ(Compressed(data, options), Compressed(data)) << threads << " threads";
    EXPECT_GT(counts.laned, 0) << threads << " threads";
    EXPECT_GT(counts.searchedAgain, 0) << threads << " threads";
    EXPECT_EQ(counts.same + counts.caughtUp + counts.replayed + counts.searchedAgain, counts.chunks);
  }
}

// Where the positions stop agreeing for a while (two-letter text, whose
// replays are split) and then agree again (text), the chunks after go back
// to catching up at a checkpoint.
TEST(ParallelCompression, ChunksCatchUpAgainAfterAStretchThatNeverDoes) {
  const std::filesystem::path bible = std::filesystem::path(VUDO_TEST_CORPUS_DIR) / "large" / "bible.txt";
  if (!std::filesystem::exists(bible)) GTEST_SKIP() << "no corpus at " << VUDO_TEST_CORPUS_DIR;
  Bytes data = TwoLetters(1 << 20, 12);
  const Bytes text = vudo_test::ReadFile(bible);
  data.insert(data.end(), text.begin(), text.begin() + (2 << 20));
  vudo::ChunkCounts counts;
  EXPECT_EQ(Compressed(data, ManyThreads(4, 256 << 10, counts)), Compressed(data));
  EXPECT_GT(counts.replayed, 0);
  EXPECT_GE(counts.same + counts.caughtUp, 4) << counts.replayed << " replayed to their end";
}

// A chunk checked ahead, from the chunk before's own positions, stands only
// where those turn out true: text catches up chunk after chunk, two letters
// never do, and where text follows two letters the first text chunk checked
// ahead is dropped (it caught up from wrong positions).
TEST(ParallelCompression, ChunksCheckedAheadStandOnlyWhereTheChunkBeforeWasTrue) {
  const std::filesystem::path bible = std::filesystem::path(VUDO_TEST_CORPUS_DIR) / "large" / "bible.txt";
  if (!std::filesystem::exists(bible)) GTEST_SKIP() << "no corpus at " << VUDO_TEST_CORPUS_DIR;
  Bytes text = vudo_test::ReadFile(bible);
  text.resize(std::min(text.size(), size_t{2} << 20));
  Bytes mixed = TwoLetters(1 << 19, 15);
  mixed.insert(mixed.end(), text.begin(), text.end());
  struct Expect {
    const char* name;
    const Bytes& data;
    bool ahead;    // some chunks made true ahead
    bool dropped;  // some checks ahead dropped
  };
  const Expect cases[] = {{"text", text, true, false}, {"two letters then text", mixed, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes expected = Compressed(c.data);
    for (int threads : {2, 4, 8}) {
      vudo::ChunkCounts counts;
      vudo::CompressOptions options = ManyThreads(threads, 128 << 10, counts);
      options.test.alwaysAhead = true;
      EXPECT_EQ(Compressed(c.data, options), expected) << threads << " threads";
      EXPECT_EQ(counts.same + counts.caughtUp + counts.replayed + counts.searchedAgain, counts.chunks);
      if (c.ahead) EXPECT_GT(counts.ahead, 0) << threads << " threads";
      if (c.dropped) EXPECT_GT(counts.aheadDropped, 0) << threads << " threads";
    }
  }
}

}  // namespace
