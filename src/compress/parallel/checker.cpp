#include "compress/parallel/checker.h"

#include <algorithm>
#include <array>

#include "compress/parallel/scheduler.h"

namespace vudo::parallel {

namespace {

// Whether the true positions where a chunk starts (numbered as its fresh
// trie's) are the fresh trie's own.
bool StartsTrue(const std::array<uint16_t, Nodes>& startPos, const TrieSnapshot& start) {
  bool same = true;
  for (int b = 1; b < Nodes; ++b) same &= start.parent[b] == 0 || startPos[b] == start.pos[b];
  return same;
}

}  // namespace

ChunkChecker::ChunkChecker(Scheduler& scheduler, ReplayGroups& groups, const Plan& plan, ChunkCounts& counts,
                           int forcedGroups)
    : scheduler_(scheduler),
      groups_(groups),
      plan_(plan),
      counts_(counts),
      forcedGroups_(forcedGroups),
      replay_(new TrieReplay) {}

void ChunkChecker::Check(Slot& prev, Slot& slot) {
  if (plan_.From(slot.chunk) == 0) {
    ++counts_.same;
    return TakeOwn(slot);
  }
  const bool madeAhead = slot.ahead == Slot::Ahead::Same || slot.ahead == Slot::Ahead::CaughtUp;
  counts_.aheadDropped += madeAhead && !prev.endIsTrue;
  if (madeAhead && prev.endIsTrue) {
    ++counts_.ahead;
    if (slot.ahead == Slot::Ahead::Same) {
      ++counts_.same;
    } else {
      slot.changes->Apply(slot.results.get());
      ++counts_.caughtUp;
    }
    lastReachedEnd_ = false;
    return TakeOwn(slot);
  }
  Correct(prev, slot);
}

Slot::Ahead ChunkChecker::CheckAhead(const Slot& prev, Slot& slot) const {
  if (slot.log.Full()) return Slot::Ahead::None;
  std::array<uint16_t, Nodes> toFresh;
  if (!PairNodes(*prev.end, *slot.start, toFresh)) return Slot::Ahead::None;
  const std::array<uint16_t, Nodes> startPos = InFreshNumbers(toFresh, prev.end->pos.data());
  if (StartsTrue(startPos, *slot.start)) return Slot::Ahead::Same;
  slot.aheadReplay->Start(startPos, *slot.start);
  const auto outcome =
      slot.aheadReplay->RunApart(slot.log.Words(), slot.log.Used(), slot.results.get(), plan_.Length(slot.chunk),
                                 slot.checkpoints.get(), CheckpointBytes, *slot.changes);
  return outcome == TrieReplay::Outcome::Converged ? Slot::Ahead::CaughtUp : Slot::Ahead::None;
}

// prev: the chunk before, whose searcher stands where slot's chunk starts,
// with its true positions.
void ChunkChecker::Correct(Slot& prev, Slot& slot) {
  std::array<uint16_t, Nodes> toFresh;
  if (!PairNodes(prev.searcher->trie, *slot.start, toFresh)) return SearchAgain(prev, slot);
  const std::array<uint16_t, Nodes> startPos = InFreshNumbers(toFresh, prev.truePos.data());
  if (StartsTrue(startPos, *slot.start)) {
    ++counts_.same;
    lastReachedEnd_ = false;
    return TakeOwn(slot);
  }
  if (slot.log.Full()) return SearchAgain(prev, slot);
  replay_->Start(startPos, *slot.start);
  const uint32_t count = plan_.Length(slot.chunk);
  auto outcome = replay_->Run(slot.log.Words(), slot.log.Used(), slot.results.get(), count, slot.checkpoints.get(),
                              CheckpointBytes, PauseAt());
  if (outcome == TrieReplay::Outcome::Paused) outcome = GoOn(slot);
  lastReachedEnd_ = false;
  switch (outcome) {
    case TrieReplay::Outcome::Converged:
      ++counts_.caughtUp;
      return TakeOwn(slot);
    case TrieReplay::Outcome::Replayed:
      if (!TakeReplayedPositions(slot)) return SearchAgain(prev, slot);
      if (lastReachedEnd_) {
        const int most = forcedGroups_ > 0 ? forcedGroups_ : groups_.Most();
        if (const int lanes = groups_.StartLanes(slot.chunk, *replay_, most); lanes >= 2) {
          scheduler_.BeginLanes(slot.chunk, lanes);
        }
      }
      return;
    case TrieReplay::Outcome::Diverged:
    case TrieReplay::Outcome::Paused:
      return SearchAgain(prev, slot);
  }
}

bool ChunkChecker::TakeReplayedPositions(Slot& slot) {
  const TrieFinder& trie = slot.searcher->trie;
  for (uint16_t n = 1; n < Nodes; ++n) {
    if (replay_->Parents()[n] != trie.Parent(n)) return false;
  }
  std::copy_n(replay_->Positions(), Nodes, slot.truePos.begin());
  ++counts_.replayed;
  // Positions that still differ at the end are the kind that never agree;
  // equal ones caught up somewhere past a checkpoint.
  lastReachedEnd_ = !slot.EndsWithOwnPositions();
  return true;
}

void ChunkChecker::SearchAgain(Slot& prev, Slot& slot) {
  ++counts_.searchedAgain;
  Searcher& s = prev.TrueSearcher();
  const uint32_t count = plan_.Length(slot.chunk);
  s.Run(count, slot.results.get());
  slot.searcher.Swap(prev.searcher);
  slot.TakeOwnPositions();
}

// Most chunks whose positions differ catch up in a few checkpoints; but
// where the last one's never did, the next one's seldom will, and its
// replay is split after the first. (Not from the start: split replays are
// not checked against checkpoints, so the first one is where a chunk that
// catches up at once ends the splitting; one that catches up later does so
// at its end.)
uint32_t ChunkChecker::PauseAt() const {
  if (forcedGroups_ > 0) return SerialReplayBytes;
  return groups_.Most() > 1 && lastReachedEnd_ ? SerialReplayBytes : UINT32_MAX;
}

TrieReplay::Outcome ChunkChecker::GoOn(Slot& slot) {
  const uint32_t count = plan_.Length(slot.chunk);
  const int most = std::min(groups_.Most(), forcedGroups_ > 0 ? forcedGroups_ : scheduler_.IdleWorkers() + 1);
  // A chunk of one key makes one group too. (Tests that force groups have
  // one go through the groups' path as well.)
  const bool split = most > 1 || forcedGroups_ > 0;
  const int groups = split ? groups_.GroupsFor(slot.chunk, replay_->PausedAt(), count, most) : 1;
  if (groups == 1 && forcedGroups_ == 0) {
    return replay_->Resume(slot.log.Words(), slot.log.Used(), slot.results.get(), count);
  }
  const bool merged = scheduler_.ReplayInGroups(slot, *replay_, groups) && groups_.Gather(*replay_, slot);
  counts_.grouped += merged;
  return merged ? TrieReplay::Outcome::Replayed : TrieReplay::Outcome::Diverged;
}

}  // namespace vudo::parallel
