// Replays split by the strings' first two bytes (keys), for the chunks
// whose node positions do not catch up with the true ones.
//
// The steps of different keys touch different subtrees (trie_replay.h), so
// each group of keys can be replayed on a thread of its own and the groups'
// nodes gathered afterwards. Two ways of using them:
// - a split replay: one chunk's replay, paused after its first checkpoint,
//   goes on in groups, each from the paused state (RunGroup), and is
//   gathered before the next chunk is checked;
// - lanes: where one replay ended with positions apart, the next ones
//   seldom agree either, and checked alone each chunk would wait for the
//   slowest group of the one before. Instead each group keeps its own replay
//   from chunk to chunk (a lane), mapped through each chunk's pairing with
//   the one before, and goes on with the next chunk as soon as it has done
//   its part of this one (RunLane). A lane keeps its state after the last
//   two chunks by turns, so it may run one chunk ahead of the gathering.
// When which thread runs what is the scheduler's (scheduler.h); nothing
// here locks. The keys' assignment is made by the thread that checks
// chunks, while no group runs.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "compress/parallel/chunk_input.h"
#include "compress/parallel/chunk_plan.h"
#include "compress/parallel/chunk_slot.h"
#include "compress/trie/trie_replay.h"

namespace vudo::parallel {

class ReplayGroups {
 public:
  // groups: at most this many; lanes: whether lanes may run.
  ReplayGroups(const ChunkInput& input, const Plan& plan, int groups, bool lanes);

  int Most() const { return static_cast<int>(groupReplays_.size()); }
  bool LanesAllowed() const { return !laneReplays_[0].empty(); }

  // The keys of chunk k (from offset `from` on) in at most `most` groups:
  // those of a recent chunk while their number would stay the same (the
  // inputs whose replays are split seldom change their keys' mix fast),
  // else new ones. Returns how many groups.
  int GroupsFor(int k, uint32_t from, uint32_t count, int most);
  // Where each key's steps go for chunk k.
  KeyGroups Keys(int k) const;

  // Group g's part of a split replay of slot's chunk from where `paused`
  // stopped (at offset `from`, log word `word`). False when its log does
  // not end where its steps do.
  bool RunGroup(int g, const TrieReplay& paused, const Slot& slot, size_t word, uint32_t from);
  // The groups' nodes gathered into `into` where slot's chunk ends.
  bool Gather(TrieReplay& into, const Slot& slot) const;

  // Lanes from chunk k on, each from `from` (a replay of chunk k to its
  // end), with new groups; returns how many (fewer than 2: no lanes).
  int StartLanes(int k, const TrieReplay& from, int most);
  // Lane g's part of slot's chunk, from its state after the chunk before;
  // the first lane there has paired the chunk (Slot::paired, toFresh).
  bool RunLane(int g, Slot& slot);
  // The lanes' nodes gathered into `into` where slot's chunk ends.
  bool GatherLanes(TrieReplay& into, const Slot& slot) const;

 private:
  // Spreads the first two bytes of chunk k's positions from `from` on over
  // at most `most` groups, balanced on a sample; returns how many groups.
  int Assign(int k, uint32_t from, uint32_t count, int most);

  const ChunkInput& input_;
  const Plan& plan_;
  std::vector<std::unique_ptr<TrieReplay>> groupReplays_;
  // The lanes' replays, by chunk parity and group.
  std::array<std::vector<std::unique_ptr<TrieReplay>>, 2> laneReplays_;
  std::unique_ptr<uint8_t[]> keyGroup_;  // by key: its group in the replay going on
  std::unique_ptr<uint32_t[]> keySeen_;  // by key: times sampled (0 between replays)
  std::unique_ptr<uint16_t[]> sampledKeys_;
  // The groups keyGroup_ holds: asked for, made, and for which chunk.
  int groupsWanted_ = 0;
  int groupsMade_ = 0;
  int groupsMadeAt_ = 0;
};

}  // namespace vudo::parallel
