// The checker: makes a searched chunk's results the true ones, in chunk
// order, on whichever thread the scheduler lets check (one at a time).
//
// The chunk's starting trie is paired node by node with the true trie where
// the chunk before ended (PairNodes). Where their positions agree, the
// chunk's own results are true. Where they differ, its log is replayed from
// the true positions (TrieReplay) until it catches up with the chunk trie's
// own at a checkpoint, or to the chunk's end: alone, or, once a chunk's
// replay has ended apart, split in groups over the idle threads, and after
// that by lanes (replay_groups.h). What cannot be checked (shapes that
// differ, a log that ran out of room, a replay whose parents left the
// chunk trie's) is searched again from the true trie.
//
// A chunk may also be checked ahead (CheckAhead), before the chunk before
// is checked: paired with that chunk's trie as its search left it, from
// that trie's own positions. Where the chunk before is then made true with
// its own positions, those were the true ones, the check ahead was the
// check, and its corrected results are written in; otherwise it is
// dropped, the chunk's results untouched, and the chunk checked as usual.
#pragma once

#include <memory>

#include "compress/options.h"
#include "compress/parallel/chunk_plan.h"
#include "compress/parallel/chunk_slot.h"
#include "compress/parallel/replay_groups.h"
#include "compress/trie/trie_replay.h"

namespace vudo::parallel {

class Scheduler;

class ChunkChecker {
 public:
  // forcedGroups: the test hook (CompressOptions::TestHooks::replayGroups).
  ChunkChecker(Scheduler& scheduler, ReplayGroups& groups, const Plan& plan, ChunkCounts& counts, int forcedGroups);

  // Makes slot's chunk true; prev holds the chunk before, checked.
  void Check(Slot& prev, Slot& slot);
  // Slot's check from prev's trie where its search ended (prev.end) and
  // its own positions, leaving slot's results as they are: Same, CaughtUp
  // (the corrected results in slot.changes) or None. Runs on any thread, on
  // the two slots' parts that no other thread changes until slot is
  // checked.
  Slot::Ahead CheckAhead(const Slot& prev, Slot& slot) const;

  // For the thread that finishes a chunk of the lanes (which stands in for
  // the checker there): Replay() holds the true positions where slot's
  // chunk ends; they become its own unless their parents left the chunk
  // trie's (false).
  bool TakeReplayedPositions(Slot& slot);
  // The chunk searched again from the true trie, which then moves to slot.
  void SearchAgain(Slot& prev, Slot& slot);
  TrieReplay& Replay() { return *replay_; }
  // The last chunk's replay ended with positions apart.
  bool LastReachedEnd() const { return lastReachedEnd_; }
  void ForgetLastEnd() { lastReachedEnd_ = false; }

 private:
  void Correct(Slot& prev, Slot& slot);
  // The chunk is true with its trie's own positions.
  static void TakeOwn(Slot& slot) {
    slot.TakeOwnPositions();
    slot.endIsTrue = true;
  }
  // Where a replay may go on in groups (UINT32_MAX: nowhere).
  uint32_t PauseAt() const;
  // Replays the rest of slot's chunk from where replay_ paused: split by
  // the strings' first two bytes over the idle threads and this one, or
  // on this one alone when none is idle.
  TrieReplay::Outcome GoOn(Slot& slot);

  Scheduler& scheduler_;
  ReplayGroups& groups_;
  const Plan& plan_;
  ChunkCounts& counts_;
  const int forcedGroups_;
  std::unique_ptr<TrieReplay> replay_;
  bool lastReachedEnd_ = false;
};

}  // namespace vudo::parallel
