#include "compress/parallel/parallel_compressor.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "compress/bit_writer.h"
#include "compress/parallel/block_pipeline.h"
#include "compress/parallel/chunk_input.h"
#include "compress/lazy_parser.h"
#include "compress/trie/trie_finder.h"
#include "compress/trie/trie_log.h"
#include "compress/trie/trie_replay.h"
#include "compress/trie/trie_state.h"
#include "compress/window.h"
#include "format/format.h"

namespace vudo {

namespace {

using format::MaxMatch;
using format::WindowSize;

constexpr int Nodes = TrieFinder::InternalNodes;

// Inputs shorter than this stay on one thread; from 1 MiB on, two threads
// already take half the time.
constexpr size_t DefaultMinParallelBytes = size_t{1} << 20;
// More threads than this gain little and cost memory.
constexpr int MaxWorkers = 24;
// Slots beyond one per worker: the chunk being parsed and the one before,
// whose trie pairs with its start.
constexpr int SpareSlots = 2;

// A chunk trie starts this far before its chunk: after one window its shape
// is the true one, and its positions often are too.
constexpr int64_t WarmUpBytes = 16 << 10;
// How often a chunk trie's node positions are kept, for a replay to stop
// once it has caught up with them.
constexpr uint32_t CheckpointBytes = 8 << 10;
// A replay that has not caught up after this many bytes goes on split by
// the strings' first two bytes, on the threads that are idle then.
constexpr uint32_t SerialReplayBytes = CheckpointBytes;
constexpr int MaxReplayGroups = 8;
// Lanes (below) do more work than replays checked alone, since each lane
// reads a chunk's whole log: with fewer threads than this the searches keep
// them all busy, and lanes only make the call slower. (Random text over two
// letters: 15% slower on 2 and 4 threads, 8% faster on 6, 12-30% on 8 and
// 15.)
constexpr int MinLaneThreads = 6;
// The groups are balanced on the keys of every so many positions, and kept
// for so many chunks while the number of groups stays.
constexpr uint32_t SampleEvery = 16;
constexpr int KeepGroupsFor = 8;
// Log room per chunk byte: text takes about 5 words a position, random
// text over two letters 8.
constexpr size_t LogWordsPerByte = 8;

constexpr size_t DefaultChunkBytes = size_t{256} << 10;
constexpr size_t MinChunkBytes = size_t{64} << 10;
// The chunks in flight hold a result, log room and checkpoints per byte; with
// many threads the chunks shrink so that all of them stay within the budget.
constexpr size_t SlotBudgetBytes = size_t{48} << 20;
constexpr size_t SlotBytesPerPosition = 4 + 2 * LogWordsPerByte + sizeof(NodePositions) / CheckpointBytes;

// No chunk starts this close to the end: a trie started there would see the
// zeros of a fresh window where the true one has older bytes past the end.
constexpr int64_t EndMargin = 64 << 10;
// The last positions go through the true trie, since the parser cuts matches
// there to what is left of the input.
constexpr int64_t TailBytes = 2 * MaxMatch;
// How far past a position a window has read: its first read, and one more
// half window after a slide, with room to spare.
constexpr int64_t ReadAhead = 32 << 10;

// A result as the chunk keeps it: length | position << 16.
uint32_t Pack(Match m) { return static_cast<uint32_t>(m.length) | static_cast<uint32_t>(m.position) << 16; }
Match Unpack(uint32_t r) { return Match{static_cast<int>(r & 0xFFFF), static_cast<uint16_t>(r >> 16)}; }

// The chunks: starts on window boundaries, so that a fresh window puts every
// position at the window index the one-thread window has it at.
struct Plan {
  int64_t size;
  int64_t chunk;
  // Positions before this come from chunks; the rest, at least the tail and
  // at most the end margin more, from the true trie on the calling thread.
  int64_t body;
  int count;
  size_t logRoom;  // words of log per chunk

  int64_t Start(int k) const { return k * chunk; }
  int64_t End(int k) const { return k + 1 < count ? (k + 1) * chunk : body; }
  size_t Longest() const { return static_cast<size_t>(chunk); }
  // Where chunk k's trie starts: WarmUpBytes before it, or at 0 (as one
  // thread does) for the chunks close to the start.
  int64_t From(int k) const { return std::max<int64_t>(0, Start(k) - WarmUpBytes); }
  // The input a search of chunk k (and the true trie going on through it)
  // reads: the last chunk's trie goes on to the end.
  int64_t Needs(int k) const { return k + 1 < count ? std::min(size, End(k) + ReadAhead) : size; }
};

// A window and its trie over the input from some position on.
struct Searcher {
  Searcher(const ChunkInput& input, int64_t from) : source(input, from), window(source), trie(window.Data()) {}

  Match Advance() {
    const Match m = trie.Advance(window.CurPos(), MaxMatch);
    window.Step();
    return m;
  }

  ChunkReader source;
  SlidingWindow window;
  TrieFinder trie;
};

// Room for a searcher, built again for each chunk without allocating.
class SearcherBox {
 public:
  SearcherBox() : storage_(new std::byte[sizeof(Searcher)]) {}
  ~SearcherBox() { Clear(); }
  SearcherBox(const SearcherBox&) = delete;
  SearcherBox& operator=(const SearcherBox&) = delete;

  Searcher& Build(const ChunkInput& input, int64_t from) {
    Clear();
    searcher_ = std::construct_at(reinterpret_cast<Searcher*>(storage_.get()), input, from);
    return *searcher_;
  }
  Searcher& operator*() const { return *searcher_; }
  Searcher* operator->() const { return searcher_; }
  void Swap(SearcherBox& other) {
    std::swap(storage_, other.storage_);
    std::swap(searcher_, other.searcher_);
  }

 private:
  void Clear() {
    if (searcher_ != nullptr) std::destroy_at(searcher_);
    searcher_ = nullptr;
  }

  std::unique_ptr<std::byte[]> storage_;
  Searcher* searcher_ = nullptr;
};

// What one chunk needs, allocated once and used for chunk after chunk.
struct Slot {
  // chunkBytes: the longest chunk; logRoom: words of log.
  Slot(size_t chunkBytes, size_t logRoom)
      : results(new uint32_t[chunkBytes]),
        logWords(new uint16_t[logRoom]),
        log(logWords.get(), logRoom),
        checkpoints(new NodePositions[chunkBytes / CheckpointBytes + 1]),
        start(new TrieSnapshot) {}

  // Taken for chunk k, to be searched.
  void Take(int k) {
    state = Taken;
    chunk = k;
    mode = Mode::Undecided;
    paired = false;
    lanesLeft = 0;
    lanesFailed = false;
  }

  enum State { Free, Taken, Searched, Checked };
  State state = Free;
  int chunk = -1;
  // Checked on its own, or by the lanes (ParallelCompressor::RunLane); the
  // lanes' pairing with the chunk before, made by the first lane there.
  enum class Mode { Undecided, Alone, Lanes };
  Mode mode = Mode::Undecided;
  bool paired = false;
  int lanesLeft = 0;
  bool lanesFailed = false;
  std::array<uint16_t, Nodes> toFresh;
  SearcherBox searcher;
  std::unique_ptr<uint32_t[]> results;
  std::unique_ptr<uint16_t[]> logWords;
  TrieLog log;
  std::unique_ptr<NodePositions[]> checkpoints;
  std::unique_ptr<TrieSnapshot> start;
  // The true positions of the searcher's nodes where the chunk ends.
  std::array<uint16_t, Nodes> truePos;
};

// What a slot holds whatever the chunk size: its trie and window, the
// snapshot, and the slot itself.
constexpr size_t SlotFixedBytes = sizeof(Searcher) + sizeof(TrieSnapshot) + sizeof(Slot);

// Searches chunk k into its slot with a fresh trie.
void Search(const ChunkInput& input, const Plan& plan, int k, Slot& slot) {
  const int64_t begin = plan.Start(k);
  const int64_t from = plan.From(k);
  Searcher& s = slot.searcher.Build(input, from);
  for (int64_t p = from; p < begin; ++p) s.Advance();
  const uint32_t count = static_cast<uint32_t>(plan.End(k) - begin);
  if (from == 0) {
    // The true trie already: nothing to log.
    for (uint32_t o = 0; o < count; ++o) slot.results[o] = Pack(s.Advance());
    return;
  }
  slot.start->Take(s.trie);
  slot.log.Restart();
  for (uint32_t o = 0; o < count; ++o) {
    if (o % CheckpointBytes == 0 && o > 0) slot.checkpoints[o / CheckpointBytes - 1].Take(s.trie);
    slot.log.Begin();
    slot.results[o] = Pack(s.trie.Advance(s.window.CurPos(), MaxMatch, slot.log));
    slot.log.End();
    s.window.Step();
  }
}

class ParallelCompressor {
 public:
  ParallelCompressor(ChunkInput& input, const Plan& plan, int workers, int replayGroups, ByteSink& dest,
                     ChunkCounts& counts)
      : input_(input),
        plan_(plan),
        counts_(counts),
        bits_(new BitWriter(dest)),
        blocks_(new BlockPipeline(*bits_, [this] { Notify(); })),
        replay_(new TrieReplay),
        keyGroup_(new uint8_t[KeyGroups::Keys]),
        keySeen_(new uint32_t[KeyGroups::Keys]()),
        sampledKeys_(new uint16_t[KeyGroups::Keys]),
        loaded_(input.Loaded()),
        workers_(workers),
        forcedGroups_(std::min(replayGroups, MaxReplayGroups)) {
    const int groups = forcedGroups_ > 0 ? forcedGroups_ : std::min(workers + 1, MaxReplayGroups);
    for (int g = 0; g < groups; ++g) groupReplays_.push_back(std::make_unique<TrieReplay>());
    if (LanesAllowed()) {
      for (auto& parity : laneReplays_) {
        for (int g = 0; g < groups; ++g) parity.push_back(std::make_unique<TrieReplay>());
      }
    }
    const int slotCount = workers + SpareSlots;
    slots_.reserve(static_cast<size_t>(slotCount));
    for (int i = 0; i < slotCount; ++i) slots_.push_back(std::make_unique<Slot>(plan.Longest(), plan.logRoom));
    threads_.reserve(static_cast<size_t>(workers));
  }

  ~ParallelCompressor() { Stop(); }

  // Reads in what fits above low, for the workers to search.
  void Fill(int64_t low) {
    if (!input_.Fill(low)) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      loaded_ = input_.Loaded();
    }
    changed_.notify_all();
  }

  // Starts up to `workers` threads, never more than startable (negative:
  // no limit); returns how many started.
  int StartThreads(int workers, int startable) {
    for (int i = 0; i < workers; ++i) {
      if (startable >= 0 && i >= startable) break;
      try {
        threads_.emplace_back([this] { Work(); });
      } catch (...) {
        break;
      }
    }
    return static_cast<int>(threads_.size());
  }

  void Run() {
    Exact exact(*this);
    ParseLazily(exact, exact, *blocks_);
    bits_->Finish();
  }

 private:
  // The window and the finder that the parser sees: positions by number, and
  // each position's true result, from the chunks and then the true trie.
  class Exact {
   public:
    explicit Exact(ParallelCompressor& owner) : owner_(owner) {}

    uint16_t CurPos() const { return static_cast<uint16_t>(WindowSize + (pos_ & (WindowSize - 1))); }
    int Lookahead() const { return static_cast<int>(owner_.plan_.size - pos_); }
    void Step() { ++pos_; }
    void SkipInsideMatch(int n) {
      while (n > 0) {
        // Positions before the chunk's last need no lookup.
        const int64_t room = std::min(end_, owner_.plan_.body) - 1 - pos_;
        if (room > 0) {
          const int64_t k = std::min<int64_t>(room, n);
          pos_ += k;
          n -= static_cast<int>(k);
          continue;
        }
        Step();
        Advance(0, MaxMatch);
        --n;
      }
    }
    uint8_t operator[](int index) const { return owner_.input_.At(pos_ - (CurPos() - index)); }

    Match Advance(uint16_t, int limit) {
      Match m;
      if (pos_ < owner_.plan_.body) {
        if (pos_ == end_) Next();
        m = Unpack(results_[pos_ - begin_]);
      } else {
        if (tail_ == nullptr) tail_ = &owner_.TrueSearcher(chunk_);
        m = tail_->trie.Advance(tail_->window.CurPos(), limit);
        tail_->window.Step();
      }
      if (m.length > limit) m.length = limit;
      return m;
    }

   private:
    void Next() {
      ++chunk_;
      const Slot& slot = owner_.Take(chunk_);
      results_ = slot.results.get();
      begin_ = owner_.plan_.Start(chunk_);
      end_ = owner_.plan_.End(chunk_);
    }

    ParallelCompressor& owner_;
    int64_t pos_ = 0;
    int chunk_ = -1;
    int64_t begin_ = 0;
    int64_t end_ = 0;
    const uint32_t* results_ = nullptr;
    Searcher* tail_ = nullptr;
  };

  Slot& SlotOf(int k) const { return *slots_[static_cast<size_t>(k) % slots_.size()]; }

  // Wakes the workers after something they wait for changed elsewhere: the
  // lock is taken first, so that none of them is between testing what it
  // waits for and waiting.
  void Notify() {
    { std::lock_guard<std::mutex> lock(mutex_); }
    changed_.notify_all();
  }

  bool ChunkReady() const {
    return nextChunk_ < plan_.count && SlotOf(nextChunk_).state == Slot::Free && loaded_ >= plan_.Needs(nextChunk_);
  }

  // Until the call ends: replays a group when one is to be had, else
  // searches the next chunk, else writes the blocks the parser has handed
  // on (so that the calling thread only parses).
  void Work() {
    for (;;) {
      Slot* slot = nullptr;
      int k = -1;
      GroupTask task;
      int group = -1;
      int lane = -1;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        ++idle_;
        changed_.wait(lock, [this] {
          return stopping_ || LaneReady() >= 0 || task_.next < task_.groups || ChunkReady() || blocks_->Waiting();
        });
        --idle_;
        if (task_.next < task_.groups) {
          group = task_.next++;
          task = task_;
        } else if (stopping_) {
          return;
        } else if ((lane = LaneReady()) >= 0) {
          TakeLane(lane);
        } else if (ChunkReady()) {
          k = nextChunk_++;
          slot = &SlotOf(k);
          slot->Take(k);
        }
      }
      if (lane >= 0) {
        RunLane(lane);
        continue;
      }
      if (group >= 0) {
        ReplayGroup(task, group);
        continue;
      }
      if (slot == nullptr) {
        while (blocks_->WriteOne()) {
        }
        continue;
      }
      Search(input_, plan_, k, *slot);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        slot->state = Slot::Searched;
      }
      changed_.notify_all();
      CheckReady();
    }
  }

  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    for (auto& t : threads_) t.join();
    threads_.clear();
  }

  // Waits for chunk k to be searched and checked; then the slot of chunk
  // k - 1 is no longer needed.
  const Slot& Take(int k) {
    Slot& slot = SlotOf(k);
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] { return slot.state == Slot::Checked && slot.chunk == k; });
      if (k > 0) SlotOf(k - 1).state = Slot::Free;
    }
    if (k > 0) {
      changed_.notify_all();
      // Nothing before chunk k's trie is read any more.
      Fill(plan_.From(k));
    }
    return slot;
  }

  // Checks the searched chunks in order, on one thread at a time: the
  // thread that finished a search goes on with every chunk that is ready,
  // so that checking never waits for a thread of its own.
  void CheckReady() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (checking_) return;
    checking_ = true;
    while (!stopping_ && nextCheck_ < plan_.count) {
      Slot& slot = SlotOf(nextCheck_);
      if (slot.state != Slot::Searched || slot.chunk != nextCheck_) break;
      if (slot.mode == Slot::Mode::Lanes || (slot.mode == Slot::Mode::Undecided && lanesOn_)) break;
      slot.mode = Slot::Mode::Alone;
      const int k = nextCheck_;
      lock.unlock();
      Check(k);
      lock.lock();
      slot.state = Slot::Checked;
      ++nextCheck_;
      changed_.notify_all();
    }
    checking_ = false;
  }

  // Makes chunk k's results true.
  void Check(int k) {
    Slot& slot = SlotOf(k);
    if (plan_.From(k) == 0) {
      ++counts_.same;
      TakeOwnPositions(slot);
    } else {
      Correct(SlotOf(k - 1), slot);
    }
  }

  static bool EndsWithOwnPositions(const Slot& slot) {
    const TrieFinder& trie = slot.searcher->trie;
    bool same = true;
    for (uint16_t n = 1; n < Nodes; ++n) same &= trie.Parent(n) == 0 || trie.NodePos(n) == slot.truePos[n];
    return same;
  }

  static void TakeOwnPositions(Slot& slot) {
    for (uint16_t n = 0; n < Nodes; ++n) slot.truePos[n] = slot.searcher->trie.NodePos(n);
  }

  // prev: the chunk before, whose searcher stands where slot's chunk starts,
  // with its true positions.
  void Correct(Slot& prev, Slot& slot) {
    std::array<uint16_t, Nodes> toFresh;
    if (!PairNodes(prev.searcher->trie, *slot.start, toFresh)) return SearchAgain(prev, slot);
    const std::array<uint16_t, Nodes> startPos = InFreshNumbers(toFresh, prev.truePos.data());
    bool same = true;
    for (int b = 1; b < Nodes; ++b) same &= slot.start->parent[b] == 0 || startPos[b] == slot.start->pos[b];
    if (same) {
      ++counts_.same;
      lastReachedEnd_ = false;
      return TakeOwnPositions(slot);
    }
    if (slot.log.Full()) return SearchAgain(prev, slot);
    replay_->Start(startPos, *slot.start);
    const uint32_t count = static_cast<uint32_t>(plan_.End(slot.chunk) - plan_.Start(slot.chunk));
    auto outcome = replay_->Run(slot.log.Words(), slot.log.Used(), slot.results.get(), count, slot.checkpoints.get(),
                                CheckpointBytes, PauseAt());
    if (outcome == TrieReplay::Outcome::Paused) outcome = GoOn(slot, count);
    lastReachedEnd_ = false;
    switch (outcome) {
      case TrieReplay::Outcome::Converged:
        ++counts_.caughtUp;
        return TakeOwnPositions(slot);
      case TrieReplay::Outcome::Replayed:
        if (!TakeReplayedPositions(slot)) return SearchAgain(prev, slot);
        if (lastReachedEnd_) StartLanes(slot.chunk);
        return;
      case TrieReplay::Outcome::Diverged:
      case TrieReplay::Outcome::Paused:
        return SearchAgain(prev, slot);
    }
  }

  // The positions of the internal nodes numbered as in `from`, put where
  // toFresh sends each node.
  static std::array<uint16_t, Nodes> InFreshNumbers(const std::array<uint16_t, Nodes>& toFresh,
                                                    const uint16_t* from) {
    std::array<uint16_t, Nodes> fresh{};
    for (int a = 1; a < Nodes; ++a) {
      if (toFresh[a] != 0) fresh[toFresh[a]] = from[a];
    }
    return fresh;
  }

  // replay_ holds a replay of slot's chunk to its end: its positions become
  // the chunk's true ones, unless its parents left the chunk trie's (false).
  bool TakeReplayedPositions(Slot& slot) {
    const TrieFinder& trie = slot.searcher->trie;
    for (uint16_t n = 1; n < Nodes; ++n) {
      if (replay_->Parents()[n] != trie.Parent(n)) return false;
    }
    std::copy_n(replay_->Positions(), Nodes, slot.truePos.begin());
    ++counts_.replayed;
    // Positions that still differ at the end are the kind that never agree;
    // equal ones caught up somewhere past a checkpoint.
    lastReachedEnd_ = !EndsWithOwnPositions(slot);
    return true;
  }

  // Where a replay may go on in groups. Most chunks whose positions differ
  // catch up in a few checkpoints; but where the last one's never did, the
  // next one's seldom will, and its replay is split after the first. (Not
  // from the start: split replays are not checked against checkpoints, so
  // the first one is where a chunk that catches up at once ends the
  // splitting; one that catches up later does so at its end.)
  uint32_t PauseAt() const {
    if (forcedGroups_ > 0) return SerialReplayBytes;
    return groupReplays_.size() > 1 && lastReachedEnd_ ? SerialReplayBytes : UINT32_MAX;
  }

  // A replay's groups, for the threads that share it.
  struct GroupTask {
    Slot* slot = nullptr;
    KeyGroups keys{};
    size_t word = 0;
    uint32_t from = 0;
    uint32_t count = 0;
    int groups = 0;  // of this replay
    int next = 0;    // the next group to take
    int left = 0;    // groups not yet replayed
    bool failed = false;
  };

  // Replays the rest of slot's chunk from where replay_ paused, split by
  // the strings' first two bytes over the idle threads and this one (on
  // this one alone when none is idle).
  TrieReplay::Outcome GoOn(Slot& slot, uint32_t count) {
    int most;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      most = forcedGroups_ > 0 ? forcedGroups_ : idle_ + 1;
    }
    most = std::min(static_cast<int>(groupReplays_.size()), most);
    // A chunk of one key makes one group too. (Tests that force groups have
    // one go through the groups' path as well.)
    const bool split = most > 1 || forcedGroups_ > 0;
    const int groups = split ? GroupsFor(slot.chunk, count, most) : 1;
    if (groups == 1 && forcedGroups_ == 0) {
      return replay_->Resume(slot.log.Words(), slot.log.Used(), slot.results.get(), count);
    }
    return ReplayInGroups(slot, count, groups) ? TrieReplay::Outcome::Replayed : TrieReplay::Outcome::Diverged;
  }

  // The groups go to this thread and those that take them; then replay_
  // holds the positions where the chunk ends.
  bool ReplayInGroups(Slot& slot, uint32_t count, int groups) {
    GroupTask task;
    task.slot = &slot;
    task.keys = KeyGroups{keyGroup_.get(), input_.Bytes(), input_.Mask(), plan_.Start(slot.chunk)};
    task.word = replay_->PausedWord();
    task.from = replay_->PausedAt();
    task.count = count;
    task.groups = groups;
    task.next = 1;  // group 0 is this thread's
    task.left = groups;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      task_ = task;
    }
    changed_.notify_all();
    // This thread's group, then any that no other thread took.
    for (int group = 0; group >= 0;) {
      ReplayGroup(task, group);
      std::lock_guard<std::mutex> lock(mutex_);
      group = task_.next < task_.groups ? task_.next++ : -1;
    }
    bool failed;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return task_.left == 0; });
      failed = task_.failed;
      task_ = GroupTask{};
    }
    const Searcher& chunk = *slot.searcher;
    const bool merged = !failed && replay_->Gather(groupReplays_.data(), keyGroup_.get(), chunk.trie,
                                                   chunk.window.Data(), chunk.window.CurPos());
    counts_.grouped += merged;
    return merged;
  }

  void ReplayGroup(const GroupTask& task, int group) {
    TrieReplay& replay = *groupReplays_[static_cast<size_t>(group)];
    replay.StartFrom(*replay_);
    const Slot& slot = *task.slot;
    const bool done = replay.RunGroup(slot.log.Words(), slot.log.Used(), task.word, task.from, task.count,
                                      slot.results.get(), task.keys, static_cast<uint8_t>(group));
    bool last;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      task_.failed |= !done;
      last = --task_.left == 0;
    }
    if (last) changed_.notify_all();
  }

  // The groups of the keys for chunk k: those of a recent chunk while their
  // number would stay the same (the inputs whose replays are split seldom
  // change their keys' mix fast), else new ones.
  int GroupsFor(int k, uint32_t count, int most) {
    if (most != groupsWanted_ || k - groupsMadeAt_ >= KeepGroupsFor) {
      groupsWanted_ = most;
      groupsMadeAt_ = k;
      groupsMade_ = AssignGroups(k, replay_->PausedAt(), count, most);
    }
    return groupsMade_;
  }

  // Spreads the first two bytes of the chunk's positions from `from` on over
  // at most `most` groups, balanced on a sample; returns how many groups.
  int AssignGroups(int k, uint32_t from, uint32_t count, int most) {
    uint32_t* seen = keySeen_.get();
    uint16_t* keys = sampledKeys_.get();
    int distinct = 0;
    const int64_t base = plan_.Start(k);
    for (uint32_t o = from; o < count; o += SampleEvery) {
      const uint16_t key = static_cast<uint16_t>(input_.At(base + o) << 8 | input_.At(base + o + 1));
      if (seen[key]++ == 0) keys[distinct++] = key;
    }
    // The most frequent first, each to the group with the least so far.
    std::sort(keys, keys + distinct, [seen](uint16_t a, uint16_t b) { return seen[a] > seen[b]; });
    const int groups = std::clamp(distinct, 1, most);
    // Keys the sample missed are rare: any group will do.
    for (int key = 0; key < KeyGroups::Keys; ++key) keyGroup_[key] = static_cast<uint8_t>(key % groups);
    std::array<uint32_t, MaxReplayGroups> load{};
    for (int i = 0; i < distinct; ++i) {
      const auto least = std::min_element(load.begin(), load.begin() + groups);
      keyGroup_[keys[i]] = static_cast<uint8_t>(least - load.begin());
      *least += seen[keys[i]];
      seen[keys[i]] = 0;
    }
    return groups;
  }

  // Lanes. Where one replay ended with positions apart, the next ones
  // seldom agree either, and checked alone each chunk would wait for the
  // slowest group of the one before. Instead each group keeps its own
  // replay from chunk to chunk (a lane), mapped through each chunk's
  // pairing with the one before, and goes on with the next chunk as soon as
  // it has done its part of this one. The last lane to finish a chunk
  // gathers the lanes' nodes into the chunk's true positions; where they
  // end equal to the chunk trie's own, the lanes take no new chunk and the
  // chunks after are checked alone again. A lane keeps its state after the
  // last two chunks by turns, so it may run one chunk ahead of the gathering.

  bool LanesAllowed() const { return forcedGroups_ > 0 || workers_ >= MinLaneThreads; }

  // After chunk k's replay, which replay_ holds, ended with positions apart.
  void StartLanes(int k) {
    const int most = forcedGroups_ > 0 ? forcedGroups_ : static_cast<int>(groupReplays_.size());
    if (!LanesAllowed() || most < 2 || k + 1 >= plan_.count) return;
    const uint32_t count = static_cast<uint32_t>(plan_.End(k) - plan_.Start(k));
    const int groups = AssignGroups(k, 0, count, most);
    // The next replay split alone assigns the keys again.
    groupsWanted_ = 0;
    if (groups < 2) return;
    for (int g = 0; g < groups; ++g) laneReplays_[k & 1][static_cast<size_t>(g)]->StartFrom(*replay_);
    std::lock_guard<std::mutex> lock(mutex_);
    for (int g = 0; g < groups; ++g) lanes_[static_cast<size_t>(g)] = Lane{k, false};
    laneCount_ = groups;
    laneStart_ = k;
    lanesOn_ = true;
    lanesBroken_ = false;
    gathered_ = k;
  }

  // A lane that can take its next chunk now, or -1. A chunk that the lanes
  // have begun is finished by all of them, even after they take no new one.
  int LaneReady() const {
    for (int g = 0; g < laneCount_; ++g) {
      const Lane& lane = lanes_[static_cast<size_t>(g)];
      const int k = lane.done + 1;
      // The chunk before is checked, or the lanes' own; a lane's state two
      // chunks back is gathered before it is written over.
      if (lane.running || k >= plan_.count || nextCheck_ <= laneStart_ || gathered_ < k - 2) continue;
      const Slot& slot = SlotOf(k);
      if (slot.chunk != k || slot.state != Slot::Searched) continue;
      if (slot.mode == Slot::Mode::Lanes || (slot.mode == Slot::Mode::Undecided && lanesOn_)) return g;
    }
    return -1;
  }

  // With the lock held: the first lane at a chunk pairs it with the one
  // before (a tenth of a millisecond; under the lock, so that no search
  // again moves the trie it reads).
  void TakeLane(int g) {
    Lane& lane = lanes_[static_cast<size_t>(g)];
    lane.running = true;
    Slot& slot = SlotOf(lane.done + 1);
    if (slot.mode == Slot::Mode::Lanes) return;
    slot.mode = Slot::Mode::Lanes;
    slot.lanesLeft = laneCount_;
    slot.paired = !slot.log.Full() && PairNodes(SlotOf(slot.chunk - 1).searcher->trie, *slot.start, slot.toFresh);
    slot.lanesFailed = !slot.paired;
  }

  void RunLane(int g) {
    const size_t at = static_cast<size_t>(g);
    const int k = lanes_[at].done + 1;  // only this thread changes it now
    Slot& slot = SlotOf(k);
    bool done = false;
    if (slot.paired) {
      TrieReplay& replay = *laneReplays_[k & 1][at];
      replay.Start(InFreshNumbers(slot.toFresh, laneReplays_[(k - 1) & 1][at]->Positions()), *slot.start);
      const uint32_t count = static_cast<uint32_t>(plan_.End(k) - plan_.Start(k));
      const KeyGroups keys{keyGroup_.get(), input_.Bytes(), input_.Mask(), plan_.Start(k)};
      done = replay.RunGroup(slot.log.Words(), slot.log.Used(), 0, 0, count, slot.results.get(), keys,
                             static_cast<uint8_t>(g));
    }
    bool last;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      lanes_[at].done = k;
      slot.lanesFailed |= !done;
      last = --slot.lanesLeft == 0;
      // The last lane stays taken while it gathers, so that the next
      // chunk's lanes cannot finish, and gather, first.
      lanes_[at].running = last;
    }
    if (last) {
      FinishLanes(slot);
      std::lock_guard<std::mutex> lock(mutex_);
      lanes_[at].running = false;
    }
    changed_.notify_all();
    if (last) CheckReady();
  }

  // All lanes are done with slot's chunk: its true positions from theirs.
  void FinishLanes(Slot& slot) {
    const int k = slot.chunk;
    Slot& prev = SlotOf(k - 1);
    bool broken;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      broken = lanesBroken_ || slot.lanesFailed;
    }
    const Searcher& chunk = *slot.searcher;
    const bool gathered = !broken && replay_->Gather(laneReplays_[k & 1].data(), keyGroup_.get(), chunk.trie,
                                                     chunk.window.Data(), chunk.window.CurPos());
    std::lock_guard<std::mutex> lock(mutex_);
    if (gathered && TakeReplayedPositions(slot)) {
      ++counts_.grouped;
      ++counts_.laned;
      lanesOn_ = lanesOn_ && lastReachedEnd_;
    } else {
      // Lanes that began the next chunk began from wrong positions: it is
      // searched again too. (Under the lock: no lane reads a trie it moves.)
      SearchAgain(prev, slot);
      lanesBroken_ = true;
      lanesOn_ = false;
      lastReachedEnd_ = false;
    }
    gathered_ = k;
    slot.state = Slot::Checked;
    ++nextCheck_;
  }

  // The chunk searched again from the true trie, which then moves to slot.
  void SearchAgain(Slot& prev, Slot& slot) {
    ++counts_.searchedAgain;
    Searcher& s = TrueSearcher(prev);
    const uint32_t count = static_cast<uint32_t>(plan_.End(slot.chunk) - plan_.Start(slot.chunk));
    for (uint32_t o = 0; o < count; ++o) slot.results[o] = Pack(s.Advance());
    slot.searcher.Swap(prev.searcher);
    TakeOwnPositions(slot);
  }

  // The slot's searcher with its true positions put in: the true trie.
  static Searcher& TrueSearcher(Slot& slot) {
    TrieFinder& trie = slot.searcher->trie;
    for (uint16_t n = 1; n < Nodes; ++n) {
      if (trie.Parent(n) != 0) trie.SetNodePos(n, slot.truePos[n]);
    }
    return *slot.searcher;
  }
  Searcher& TrueSearcher(int k) { return TrueSearcher(SlotOf(k)); }

  ChunkInput& input_;
  const Plan plan_;
  ChunkCounts& counts_;
  std::unique_ptr<BitWriter> bits_;
  std::unique_ptr<BlockPipeline> blocks_;
  std::unique_ptr<TrieReplay> replay_;
  std::vector<std::unique_ptr<TrieReplay>> groupReplays_;
  std::unique_ptr<uint8_t[]> keyGroup_;     // by key: its group in the replay going on
  std::unique_ptr<uint32_t[]> keySeen_;     // by key: times sampled (0 between replays)
  std::unique_ptr<uint16_t[]> sampledKeys_;
  std::vector<std::unique_ptr<Slot>> slots_;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int nextChunk_ = 0;   // the next chunk to search
  int nextCheck_ = 0;   // the next chunk to check
  bool checking_ = false;
  int64_t loaded_;  // the input's Loaded(), as the workers may see it
  bool stopping_ = false;
  const int workers_;       // threads asked for (fewer may have started)
  const int forcedGroups_;  // for tests: every replay split in this many groups
  GroupTask task_;          // the replay whose groups threads take
  int idle_ = 0;            // workers waiting for something to do
  bool lastReachedEnd_ = false;  // the last chunk's replay ended with positions apart
  // The lanes: replays by chunk parity and group, each lane's last chunk
  // done, how many there are, whether they take new chunks, whether a
  // chunk of theirs had to be searched again, the last chunk gathered.
  struct Lane {
    int done = -1;
    bool running = false;
  };
  std::array<std::vector<std::unique_ptr<TrieReplay>>, 2> laneReplays_;
  std::array<Lane, MaxReplayGroups> lanes_{};
  int laneCount_ = 0;
  int laneStart_ = 0;  // the chunk checked alone whose replay the lanes began from
  bool lanesOn_ = false;
  bool lanesBroken_ = false;
  int gathered_ = -1;
  // The groups keyGroup_ holds: asked for, made, and for which chunk.
  int groupsWanted_ = 0;
  int groupsMade_ = 0;
  int groupsMadeAt_ = 0;
};

Plan MakePlan(size_t size, int workers, const CompressOptions& options) {
  Plan plan{};
  plan.size = static_cast<int64_t>(size);
  const size_t slots = static_cast<size_t>(workers + SpareSlots);
  const size_t perSlot = SlotBudgetBytes / slots - std::min(SlotBudgetBytes / slots, SlotFixedBytes);
  const size_t budgeted = std::clamp(perSlot / SlotBytesPerPosition, MinChunkBytes, DefaultChunkBytes);
  const int64_t chunk = static_cast<int64_t>(options.chunkBytes != 0 ? options.chunkBytes : budgeted / WindowSize * WindowSize);
  plan.chunk = std::max<int64_t>(WindowSize, (chunk + WindowSize - 1) / WindowSize * WindowSize);
  plan.count = plan.size > EndMargin ? static_cast<int>((plan.size - EndMargin) / plan.chunk + 1) : 0;
  plan.body = std::min(plan.size - TailBytes, plan.Start(plan.count - 1) + plan.chunk);
  const size_t perByte = options.logWordsPerByte != 0 ? options.logWordsPerByte : LogWordsPerByte;
  if (plan.count > 0) plan.logRoom = std::max(plan.Longest() * perByte, 2 * trie_log::PositionWords);
  return plan;
}

}  // namespace

bool CompressInParallel(ByteInput& source, ByteSink& dest, const CompressOptions& options) {
  const size_t size = source.Remaining();
  const size_t minimum = options.minParallelBytes != 0 ? options.minParallelBytes : DefaultMinParallelBytes;
  if (options.threads < 2 || size < minimum) return false;
  const int wanted = std::min(options.threads, MaxWorkers);
  const Plan plan = MakePlan(size, wanted, options);
  if (plan.count < 2) return false;
  const int workers = std::min(wanted, plan.count);
  ChunkCounts unused;
  ChunkCounts& counts = options.counts != nullptr ? *options.counts : unused;
  std::unique_ptr<ChunkInput> input;
  std::unique_ptr<ParallelCompressor> compressor;
  try {
    if (auto* memory = dynamic_cast<ByteSource*>(&source); memory != nullptr) {
      input = std::make_unique<ChunkInput>(memory->Cursor(), size);
    } else {
      // What the chunks in the slots can reach, from the oldest one's trie.
      const size_t slots = static_cast<size_t>(workers) + SpareSlots;
      input = std::make_unique<ChunkInput>(source, size, (slots + 1) * plan.Longest() + WarmUpBytes + 2 * ReadAhead);
    }
    compressor = std::make_unique<ParallelCompressor>(*input, plan, workers, options.replayGroups, dest, counts);
  } catch (const std::bad_alloc&) {
    return false;
  }
  counts = ChunkCounts{};
  counts.threads = compressor->StartThreads(workers, options.startableThreads);
  if (counts.threads == 0) return false;
  counts.chunks = plan.count;
  compressor->Fill(0);
  uint8_t header[format::HeaderBytes];
  format::StoreHeader(header, static_cast<int32_t>(size));
  dest.Write(header, format::HeaderBytes);
  compressor->Run();
  if (auto* memory = dynamic_cast<ByteSource*>(&source); memory != nullptr) memory->SetPosition(size);
  return true;
}

}  // namespace vudo
