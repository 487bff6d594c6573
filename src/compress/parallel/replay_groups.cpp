/*
 * Shares out the two-byte keys of a chunk among groups and runs each group's replay into a
 * TrieReplay of its own. Split replays and lanes use the same key table, so an assignment must
 * stand from the first group's run until the nodes are gathered. Lanes also carry their state from
 * chunk to chunk, in two banks chosen by the chunk number's lowest bit.
 */
#include "compress/parallel/replay_groups.h"

#include <algorithm>

namespace vudo::parallel {

ReplayGroups::ReplayGroups(const ChunkInput& input, const Plan& plan, int groups, bool lanes)
    : input_(input),
      plan_(plan),
      keyGroup_(new uint8_t[KeyGroups::Keys]),
      keySeen_(new uint32_t[KeyGroups::Keys]()),
      sampledKeys_(new uint16_t[KeyGroups::Keys]) {
  for (int g = 0; g < groups; ++g) groupReplays_.push_back(std::make_unique<TrieReplay>());
  if (lanes) {
    for (auto& parity : laneReplays_) {
      for (int g = 0; g < groups; ++g) parity.push_back(std::make_unique<TrieReplay>());
    }
  }
}

// Compares the number asked for, not the number made, so a chunk with few distinct keys does not
// force a new assignment each time.
int ReplayGroups::GroupsFor(int k, uint32_t from, uint32_t count, int most) {
  if (most != groupsWanted_ || k - groupsMadeAt_ >= KeepGroupsFor) {
    groupsWanted_ = most;
    groupsMadeAt_ = k;
    groupsMade_ = Assign(k, from, count, most);
  }
  return groupsMade_;
}

KeyGroups ReplayGroups::Keys(int k) const {
  return KeyGroups{keyGroup_.get(), input_.Bytes(), input_.Mask(), plan_.Start(k)};
}

int ReplayGroups::Assign(int k, uint32_t from, uint32_t count, int most) {
  uint32_t* seen = keySeen_.get();
  uint16_t* keys = sampledKeys_.get();
  int distinct = 0;
  const int64_t base = plan_.Start(k);
  for (uint32_t o = from; o < count; o += SampleEvery) {
    // A key is the byte at the position, then the next one: 0x61, 0x62 gives 0x6162.
    const uint16_t key = static_cast<uint16_t>(input_.At(base + o) << 8 | input_.At(base + o + 1));
    if (seen[key]++ == 0) keys[distinct++] = key;
  }
  // The most frequent first, each to the group with the least so far.
  std::sort(keys, keys + distinct, [seen](uint16_t a, uint16_t b) { return seen[a] > seen[b]; });
  // At least one group even when nothing was sampled, since the remainder below divides by it.
  const int groups = std::clamp(distinct, 1, most);
  // Keys the sample missed are rare: any group will do.
  for (int key = 0; key < KeyGroups::Keys; ++key) keyGroup_[key] = static_cast<uint8_t>(key % groups);
  std::array<uint32_t, MaxReplayGroups> load{};
  // Sampled counts 5, 4, 3, 2 over two groups go to groups 0, 1, 1, 0, which leaves both with a
  // load of 7.
  for (int i = 0; i < distinct; ++i) {
    const auto least = std::min_element(load.begin(), load.begin() + groups);
    keyGroup_[keys[i]] = static_cast<uint8_t>(least - load.begin());
    *least += seen[keys[i]];
    // Clearing just the keys that were counted leaves the whole table zero for the next call.
    seen[keys[i]] = 0;
  }
  return groups;
}

bool ReplayGroups::RunGroup(int g, const TrieReplay& paused, const Slot& slot, size_t word, uint32_t from) {
  TrieReplay& replay = *groupReplays_[static_cast<size_t>(g)];
  replay.StartFrom(paused);
  return replay.RunGroup(slot.log.Words(), slot.log.Used(), word, from, plan_.Length(slot.chunk), slot.results.get(),
                         Keys(slot.chunk), static_cast<uint8_t>(g));
}

bool ReplayGroups::Gather(TrieReplay& into, const Slot& slot) const {
  const Searcher& chunk = *slot.searcher;
  return into.Gather(groupReplays_.data(), keyGroup_.get(), chunk.trie, chunk.window.Data(), chunk.window.CurPos());
}

int ReplayGroups::StartLanes(int k, const TrieReplay& from, int most) {
  // Lanes take up work at chunk k + 1, so the last chunk has nothing to start them for.
  if (!LanesAllowed() || most < 2 || k + 1 >= plan_.count) return 0;
  const int groups = Assign(k, 0, plan_.Length(k), most);
  // The next replay split alone assigns the keys again.
  groupsWanted_ = 0;
  if (groups < 2) return 0;
  for (int g = 0; g < groups; ++g) laneReplays_[k & 1][static_cast<size_t>(g)]->StartFrom(from);
  return groups;
}

// Chunk 7 starts from bank 0, the lane's state after chunk 6, and writes bank 1 over its state
// after chunk 5. Chunk 5 must therefore be gathered before this runs.
bool ReplayGroups::RunLane(int g, Slot& slot) {
  if (!slot.paired) return false;
  const size_t at = static_cast<size_t>(g);
  const int k = slot.chunk;
  TrieReplay& replay = *laneReplays_[k & 1][at];
  replay.Start(InFreshNumbers(slot.toFresh, laneReplays_[(k - 1) & 1][at]->Positions()), *slot.start);
  // Starts at word 0 and offset 0: a lane replays its keys over the whole chunk, not from a pause.
  return replay.RunGroup(slot.log.Words(), slot.log.Used(), 0, 0, plan_.Length(k), slot.results.get(), Keys(k),
                         static_cast<uint8_t>(g));
}

bool ReplayGroups::GatherLanes(TrieReplay& into, const Slot& slot) const {
  const Searcher& chunk = *slot.searcher;
  return into.Gather(laneReplays_[slot.chunk & 1].data(), keyGroup_.get(), chunk.trie, chunk.window.Data(),
                     chunk.window.CurPos());
}

}  // namespace vudo::parallel
