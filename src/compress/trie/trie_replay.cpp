/*
 * Replays a chunk's logged touches on the true node positions and corrects the results read from
 * nodes. Start or StartFrom sets the two node arrays first; then Run or RunApart goes from
 * checkpoint to checkpoint, and Step decodes one log position at a time and runs it through
 * trie_walk. A paused Run is finished by Resume on one thread, or by RunGroup on several copies
 * whose nodes Gather then puts together. The position and parent arrays carry all state from step
 * to step, so positions must be replayed in log order.
 */
#include "compress/trie/trie_replay.h"

#include <algorithm>

#include "compress/trie/trie_walk.h"
#include "format/format.h"

namespace vudo {

namespace {

using trie_walk::RootBase;
using trie_walk::WindowIndex;
constexpr int WindowSize = format::WindowSize;

// Offsets a window apart share a position: with a window of 8192, offsets 3 and 8195 both give
// 8195.
uint16_t CurPosAt(uint32_t offset) { return static_cast<uint16_t>(RootBase + (offset & (WindowSize - 1))); }

}  // namespace

void TrieReplay::Start(const std::array<uint16_t, Nodes>& truePos, const TrieSnapshot& start) {
  // A root's position is 0 and stays 0, so the walks stop at roots.
  pos_.fill(0);
  // The arrays reach past Nodes to the roots, which the copies below do not cover, so only these
  // fills clear them.
  parent_.fill(0);
  for (int n = 0; n < Nodes; ++n) pos_[n] = truePos[n];
  for (int n = 0; n < Nodes; ++n) parent_[n] = start.parent[n];
}

// The pause offset and word are not copied: a copy that goes on from the pause gets them as
// RunGroup's arguments.
void TrieReplay::StartFrom(const TrieReplay& other) {
  pos_ = other.pos_;
  parent_ = other.parent_;
}

bool TrieReplay::SameAs(const NodePositions& at) const {
  // Free nodes are skipped, since what they hold is stale. The compare includes the pending flag,
  // as that too steers later walks. Parents are not compared here, so SameShape has to hold as
  // well. Both start at 1 because node 0 only collects the masked stores.
  bool same = true;
  for (int n = 1; n < Nodes; ++n) same &= at.parent[n] == 0 || at.pos[n] == pos_[n];
  return same;
}

bool TrieReplay::SameShape(const NodePositions& at) const {
  bool same = true;
  for (int n = 1; n < Nodes; ++n) same &= at.parent[n] == parent_[n];
  return same;
}

// Which words a position has is data, and a mispredicted jump costs more
// than a store: optional ones go to node 0, which no walk reaches. The
// words read past a position's own are still in the log's room.
inline size_t TrieReplay::Step(const uint16_t* w, uint16_t curPos, uint32_t& result, bool removal, bool insertion) {
  using namespace trie_log;
  const OwnNodes nodes{*this};
  NoLog none;
  const uint16_t header = w[0];
  size_t i = 1;
  if (Removes(header)) {
    if (removal) trie_walk::Remove(nodes, none, w[1], w[2], curPos);
    i += 2;
  }
  // A position whose insertion is another group's stops here, with result untouched.
  if (!insertion) return Words(header);
  if (Shortcuts(header)) trie_walk::Enter(nodes, none, w[i++], curPos);
  // Most descents go through no node or one.
  const int passes = Passes(header);
  // With no passes, w[i] already belongs to the descent's end, so the mask turns it into node 0.
  trie_walk::Pass(nodes, static_cast<uint16_t>(w[i] & -static_cast<int>(passes > 0)), curPos);
  for (int j = 1; j < passes; ++j) trie_walk::Pass(nodes, w[i + j], curPos);
  i += static_cast<size_t>(passes);
  const unsigned end = EndOf(header);
  const bool reads = EndReads(end);
  const uint16_t readNode = static_cast<uint16_t>(w[i] & -static_cast<int>(reads));
  // Must come before the Pass below, which overwrites the position read here.
  const uint32_t at = trie_walk::ReadAt(nodes, readNode, curPos);
  const uint32_t kept = result;
  // Replaces the upper half only if the end reads: 0x00120005 with at = 0x34 becomes 0x00340005;
  // otherwise kept comes back unchanged.
  result = kept ^ ((kept ^ ((kept & 0xFFFFu) | at << 16)) & -static_cast<uint32_t>(reads));
  // Only ReadSet gives the read node curPos; in a ReadSplit the new string leaves above that node,
  // which keeps its position.
  trie_walk::Pass(nodes, end == ReadSet ? readNode : uint16_t{0}, curPos);
  i += reads;
  const bool splits = EndSplits(end);
  const uint16_t mask = static_cast<uint16_t>(-static_cast<int>(splits));
  trie_walk::Split(nodes, none, static_cast<uint16_t>(w[i] & mask), w[i + 1], static_cast<uint16_t>(w[i + 2] & mask),
                   curPos);
  // Equals Words(header) here. A removal, two passes and a ReadSplit make 1 + 2 + 2 + 4 = 9 words,
  // and i goes 1, 3, 5, 6, then 9.
  return i + 3 * splits;
}

size_t TrieReplay::Replay(const uint16_t* words, size_t used, size_t i, uint32_t from, uint32_t to,
                          uint32_t* results) {
  for (uint32_t offset = from; offset < to; ++offset) {
    if (i >= used) return SIZE_MAX;
    i += Step(words + i, CurPosAt(offset), results[offset], true, true);
  }
  return i;
}

size_t TrieReplay::Replay(const uint16_t* words, size_t used, size_t i, uint32_t from, uint32_t to,
                          const uint32_t* results, ResultChanges& changes) {
  for (uint32_t offset = from; offset < to; ++offset) {
    if (i >= used) return SIZE_MAX;
    // Step corrects a copy, so the chunk's own result stays for the comparison.
    uint32_t r = results[offset];
    i += Step(words + i, CurPosAt(offset), r, true, true);
    if (r != results[offset]) changes.Add(offset, r);
  }
  return i;
}

template <typename... Out>
TrieReplay::Outcome TrieReplay::RunTo(const uint16_t* words, size_t used, uint32_t count,
                                      const NodePositions* checkpoints, uint32_t interval, uint32_t pauseAt,
                                      Out&... out) {
  size_t i = 0;
  uint32_t offset = 0;
  // A checkpoint at count itself is not tested, as check stays below count. With an interval of
  // 4096, check 8192 uses checkpoints[1].
  for (uint32_t check = interval; check < count; check += interval) {
    i = Replay(words, used, i, offset, check, out...);
    offset = check;
    if (i == SIZE_MAX) return Outcome::Diverged;
    const NodePositions& at = checkpoints[check / interval - 1];
    // The shape goes first: equal positions mean nothing if the parents differ.
    if (!SameShape(at)) return Outcome::Diverged;
    if (SameAs(at)) return Outcome::Converged;
    if (check >= pauseAt) {
      pausedAt_ = check;
      pausedWord_ = i;
      return Outcome::Paused;
    }
  }
  // The log must end exactly with the last step; the SIZE_MAX of a log that is too short differs
  // from used as well.
  return Replay(words, used, i, offset, count, out...) == used ? Outcome::Replayed : Outcome::Diverged;
}

// Corrects results in place, so after Diverged some of them may already be rewritten.
TrieReplay::Outcome TrieReplay::Run(const uint16_t* words, size_t used, uint32_t* results, uint32_t count,
                                    const NodePositions* checkpoints, uint32_t interval, uint32_t pauseAt) {
  return RunTo(words, used, count, checkpoints, interval, pauseAt, results);
}

TrieReplay::Outcome TrieReplay::RunApart(const uint16_t* words, size_t used, const uint32_t* results,
                                         uint32_t count, const NodePositions* checkpoints, uint32_t interval,
                                         ResultChanges& changes) {
  changes.count = 0;
  changes.full = false;
  const Outcome outcome = RunTo(words, used, count, checkpoints, interval, UINT32_MAX, results, changes);
  // A full list has dropped corrections, so Converged would promise results that Apply cannot
  // deliver.
  return changes.full && outcome == Outcome::Converged ? Outcome::Diverged : outcome;
}

// Valid only after Run returned Paused, with the same log and the node arrays as Run left them.
TrieReplay::Outcome TrieReplay::Resume(const uint16_t* words, size_t used, uint32_t* results, uint32_t count) {
  return Replay(words, used, pausedWord_, pausedAt_, count, results) == used ? Outcome::Replayed
                                                                              : Outcome::Diverged;
}

bool TrieReplay::RunGroup(const uint16_t* words, size_t used, size_t word, uint32_t from, uint32_t count,
                          uint32_t* results, const KeyGroups& keys, uint8_t me) {
  using namespace trie_log;
  // Which positions are the group's is data: a jump on it would mispredict
  // at every other position. So each stretch of positions is first listed,
  // without jumps, then the group's steps are done.
  constexpr uint32_t Stretch = 256;
  std::array<uint32_t, Stretch> offsets;
  std::array<uint32_t, Stretch> at;
  std::array<uint8_t, Stretch> parts;  // 1: the removal, 2: the rest
  size_t i = word;
  for (uint32_t begin = from; begin < count; begin += Stretch) {
    const uint32_t end = std::min(count, begin + Stretch);
    uint32_t listed = 0;
    for (uint32_t offset = begin; offset < end; ++offset) {
      if (i >= used) return false;
      const uint16_t header = words[i];
      const unsigned removes = Removes(header);
      // The string that leaves came in one window before.
      const unsigned part = (removes & (keys.At(int64_t{offset} - WindowSize) == me)) | (keys.At(offset) == me) << 1;
      // Written for every position, but listed grows only for the group's own, so the next
      // position overwrites a foreign entry.
      offsets[listed] = offset;
      at[listed] = static_cast<uint32_t>(i);
      parts[listed] = static_cast<uint8_t>(part);
      listed += part != 0;
      i += Words(header);
    }
    for (uint32_t j = 0; j < listed; ++j) {
      const uint32_t offset = offsets[j];
      // Only the group that owns the insertion writes results[offset], so groups can share the
      // results array.
      Step(words + at[j], CurPosAt(offset), results[offset], (parts[j] & 1) != 0, (parts[j] & 2) != 0);
    }
  }
  return i == used;
}

bool TrieReplay::Gather(const std::unique_ptr<TrieReplay>* groups, const uint8_t* keyGroup, const TrieFinder& trie,
                        const uint8_t* window, uint16_t curPos) {
  // Marks a node without an owner, so 255 cannot serve as a group number.
  constexpr uint8_t NoGroup = 0xFF;
  std::array<uint8_t, Nodes> owner;
  owner.fill(NoGroup);
  for (uint16_t leaf = RootBase; leaf < TrieFinder::LeafEnd; ++leaf) {
    uint16_t q = trie.Parent(leaf);
    if (q == 0) continue;
    const uint16_t index = WindowIndex(leaf, curPos);
    const uint8_t group = keyGroup[window[index] << 8 | window[index + 1]];
    // Stops at the first owned node: the walk that claimed it went on to the root, so all above it
    // is owned too.
    while (TrieFinder::IsInternal(q) && owner[q] == NoGroup) {
      owner[q] = group;
      q = trie.Parent(q);
    }
  }
  // On false, the nodes before n have already been overwritten.
  for (uint16_t n = 1; n < Nodes; ++n) {
    if (trie.Parent(n) == 0) {
      parent_[n] = 0;
    } else if (owner[n] == NoGroup) {
      return false;
    } else {
      pos_[n] = groups[owner[n]]->pos_[n];
      parent_[n] = groups[owner[n]]->parent_[n];
    }
  }
  return true;
}

}  // namespace vudo
