// The scheduler: the threads of one parallel compression, the one mutex
// they share, and the order in which a chunk moves through them.
//
// How a chunk moves (the slot's state, chunk_slot.h):
//
//   Free --take--> Taken --search--> Searched --+-- alone: the same, caught up, ----+--> Checked
//                                               |   replayed (split in groups or    |
//                                               |   not), or searched again; or as  |
//                                               |   checked ahead                   |
//                                               +-- lanes: each lane its keys, -----+
//                                                   then gathered
//
//   Checked --parse (calling thread)--> blocks --encode (idle threads, several at once)-->
//   rooms --join (in order, one thread at a time)--> stream
//
// and when the parser takes chunk k, chunk k - 1's slot is Free again.
//
// What keeps the stream exact:
// - Chunks are checked in order, one at a time (checking_, nextCheck_): a
//   chunk's check reads the true trie where the chunk before ended, which
//   only that chunk's check made.
// - A chunk the lanes have begun is finished by all of them (Mode::Lanes),
//   never checked alone; a chunk not yet begun by them while lanes are on
//   waits for them (Mode::Undecided), so each chunk is made true by one of
//   the two ways only.
// - A lane takes chunk k only when chunk k - 1 is checked or the lanes' own
//   (nextCheck_ > laneStart_) and the lanes' state two chunks back is
//   gathered (gathered_ >= k - 2), since its replay of k overwrites it.
// - The last lane to finish a chunk gathers it before any lane may finish
//   the next (it stays running meanwhile), so chunks are gathered in order.
// - A chunk the lanes could not make true is searched again from the true
//   trie under the lock, so that no lane reads a trie being moved; the
//   lanes then take no new chunk (lanesBroken_ fails those they began).
// - The parser takes chunk k only once it is Checked, and frees chunk k - 1
//   then: its searcher was the true trie that chunk k's check paired with.
// - The true trie that goes on past the chunks (the tail) is taken from
//   the last chunk after it is checked.
// - A chunk being checked ahead (Slot::ahead Running, on the thread that
//   searched it or the chunk before) is begun by neither the checker nor
//   the lanes until that is done. The check ahead reads the chunk's slot
//   and the chunk before's end snapshot, which no thread changes before the
//   chunk is checked, and writes only its own replay and change list; the
//   checker takes it only where the chunk before was made true with its
//   own positions (checker.h).
//
// The mutex guards the fields below marked "guarded", and each slot's
// scheduling fields. The checker's state (checker.h) belongs to the thread
// that checks chunk nextCheck_ (the one that set checking_, or the last lane
// of a lanes' chunk); the replay groups' state to whoever runs the group or
// lane it has been handed; the input ring to the parsing thread, which
// fills it (workers read only below the loaded_ they saw under the lock).
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "compress/bit_writer.h"
#include "compress/options.h"
#include "compress/parallel/block_pipeline.h"
#include "compress/parallel/checker.h"
#include "compress/parallel/chunk_input.h"
#include "compress/parallel/chunk_plan.h"
#include "compress/parallel/chunk_slot.h"
#include "compress/parallel/replay_groups.h"
#include "compress/trie/trie_replay.h"

namespace vudo::parallel {

class Scheduler {
 public:
  // forcedGroups, alwaysAhead: the test hooks (CompressOptions::TestHooks).
  Scheduler(ChunkInput& input, const Plan& plan, int workers, int forcedGroups, bool alwaysAhead, BitWriter& bits,
            ChunkCounts& counts);
  ~Scheduler() { Stop(); }
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // Starts up to `workers` threads, never more than startable (negative:
  // no limit); returns how many started.
  int StartThreads(int workers, int startable);

  // The parsing thread's side.
  // Reads in what fits above low, for the workers to search.
  void Fill(int64_t low);
  // Waits for chunk k to be searched and checked; then the slot of chunk
  // k - 1 is no longer needed, and chunk k's results are the parser's.
  Slot& Take(int k);
  // Chunk k's searcher with its true positions: the true trie past it.
  Searcher& TrueSearcher(int k) { return SlotOf(k).TrueSearcher(); }
  BlockPipeline& Blocks() { return *blocks_; }

  // The checker's side.
  int IdleWorkers();
  // Runs a replay's groups on this thread and those that take them, each
  // from `paused`; false if one failed. The caller gathers them.
  bool ReplayInGroups(Slot& slot, const TrieReplay& paused, int groups);
  // Lanes begin from chunk k, which the checker replayed to its end.
  void BeginLanes(int k, int lanes);

 private:
  // A replay's groups, for the threads that share it.
  struct GroupTask {
    Slot* slot = nullptr;
    const TrieReplay* paused = nullptr;
    int groups = 0;  // of this replay
    int next = 0;    // the next group to take
    int left = 0;    // groups not yet replayed
    bool failed = false;
  };
  // A lane: the last chunk it has done, and whether it runs one now.
  struct Lane {
    int done = -1;
    bool running = false;
  };

  Slot& SlotOf(int k) const { return *slots_[static_cast<size_t>(k) % slots_.size()]; }
  // Wakes the workers after something they wait for changed elsewhere.
  void Notify();
  void Stop();
  // Until the call ends: a group, a lane, a search or a block to write.
  void Work();

  // With the lock held.
  bool ChunkReady() const;
  bool AheadOn() const;
  bool AheadReady(int j) const;
  int LaneReady() const;
  void TakeLane(int g);

  void CheckReady();
  void RunGroup(const GroupTask& task, int group);
  void RunLane(int g);
  void FinishLanes(Slot& slot);

  ChunkInput& input_;
  const Plan& plan_;
  ChunkCounts& counts_;
  const int workers_;       // threads asked for (fewer may have started)
  const int forcedGroups_;
  const bool alwaysAhead_;
  std::unique_ptr<BlockPipeline> blocks_;
  std::vector<std::unique_ptr<Slot>> slots_;
  std::unique_ptr<ReplayGroups> groups_;
  std::unique_ptr<ChunkChecker> checker_;
  std::vector<std::thread> threads_;  // started and joined by the calling thread

  std::mutex mutex_;
  // Three kinds of waiters, each woken for its own news only: with one
  // condition for all, every search and check woke every idle worker, and on
  // 15 threads a fifth of the time went to waking threads that found
  // nothing to do.
  std::condition_variable work_;        // idle workers
  std::condition_variable checked_;     // the parser, for its next chunk
  std::condition_variable groupsDone_;  // a checker, for its replay's groups
  // Guarded:
  bool stopping_ = false;
  int idle_ = 0;         // workers waiting for something to do
  int nextChunk_ = 0;    // the next chunk to search
  int nextCheck_ = 0;    // the next chunk to check
  bool checking_ = false;  // a thread checks chunks now
  int64_t loaded_;       // the input's Loaded(), as the workers may see it
  GroupTask task_;       // the replay whose groups threads take
  std::array<Lane, MaxReplayGroups> lanes_{};
  int laneCount_ = 0;
  int laneStart_ = 0;    // the chunk checked alone whose replay the lanes began from
  bool lanesOn_ = false;   // the lanes take new chunks
  bool lanesBroken_ = false;  // a chunk of theirs had to be searched again
  int gathered_ = -1;    // the last chunk the lanes gathered
  bool catchingUp_ = true;  // the last chunk checked did not end with positions apart
};

}  // namespace vudo::parallel
