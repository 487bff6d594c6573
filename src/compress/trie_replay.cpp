#include "compress/trie_replay.h"

#include "format/format.h"

namespace vudo {

namespace {

constexpr uint16_t RootBase = TrieFinder::RootBase;
constexpr uint16_t PendingFlag = TrieFinder::PendingFlag;
constexpr uint16_t PositionMask = TrieFinder::PositionMask;
constexpr int WindowSize = format::WindowSize;

// As the trie computes them (trie_finder.h).
uint16_t WindowIndex(uint16_t stored, uint16_t curPos) {
  return static_cast<uint16_t>(stored >= curPos ? stored - WindowSize : stored);
}
uint16_t StoredForm(uint16_t index) { return static_cast<uint16_t>(index | RootBase); }

}  // namespace

void TrieReplay::Start(const std::array<uint16_t, Nodes>& truePos, const TrieSnapshot& start) {
  // A root's position is 0 and stays 0, so the walks stop at roots.
  pos_.fill(0);
  for (int n = 0; n < Nodes; ++n) pos_[n] = truePos[n];
  for (int n = 0; n < Nodes; ++n) parent_[n] = start.parent[n];
}

bool TrieReplay::SameAs(const NodePositions& at) const {
  bool same = true;
  for (int n = 1; n < Nodes; ++n) same &= at.parent[n] == 0 || at.pos[n] == pos_[n];
  return same;
}

bool TrieReplay::SameShape(const NodePositions& at) const {
  bool same = true;
  for (int n = 1; n < Nodes; ++n) same &= at.parent[n] == parent_[n];
  return same;
}

TrieReplay::Outcome TrieReplay::Run(const uint16_t* words, size_t used, uint32_t* results, uint32_t count,
                                    const NodePositions* checkpoints, uint32_t interval) {
  using namespace trie_log;
  auto& pos = pos_;
  // The flagged ancestors from t up take value; the first unflagged one
  // takes it with the flag, unless it is a root.
  auto handUp = [&](uint16_t t, uint16_t value) {
    while (pos[t] & PendingFlag) {
      pos[t] = value;
      t = parent_[t];
    }
    pos[t] = static_cast<uint16_t>((value | PendingFlag) & -static_cast<int>(t < RootBase));
  };
  // Which words a position has is data, and a mispredicted jump costs more
  // than a store: optional stores go to node 0, which no walk reaches.
  auto internalOr0 = [](uint16_t node) { return TrieFinder::IsInternal(node) ? node : uint16_t{0}; };

  size_t i = 0;
  uint32_t nextCheck = interval;
  for (uint32_t offset = 0; offset < count; ++offset) {
    if (offset == nextCheck) {
      const NodePositions& at = checkpoints[offset / interval - 1];
      if (!SameShape(at)) return Outcome::Diverged;
      if (SameAs(at)) return Outcome::Converged;
      nextCheck += interval;
    }
    if (i >= used) return Outcome::Diverged;
    const uint16_t curPos = static_cast<uint16_t>(RootBase + (offset & (WindowSize - 1)));
    const uint16_t header = words[i++];
    if (header & RemoveBit) {
      const uint16_t node = words[i];
      const uint16_t child = words[i + 1];
      i += 2;
      // The most recent of the node's position and its flagged ancestors'
      // goes up, as in the trie's removal.
      uint16_t s = WindowIndex(pos[node] & PositionMask, curPos);
      uint16_t q = parent_[node];
      uint16_t u = pos[q];
      while (u & PendingFlag) {
        const uint16_t v = WindowIndex(u & PositionMask, curPos);
        if (v > s) s = v;
        pos[q] = StoredForm(s);
        q = parent_[q];
        u = pos[q];
      }
      const uint16_t v = WindowIndex(u, curPos);
      if (v > s) s = v;
      pos[q] = static_cast<uint16_t>((StoredForm(s) | PendingFlag) & -static_cast<int>(q < RootBase));
      parent_[internalOr0(child)] = parent_[node];
      parent_[node] = 0;
    }
    if (header & ShortcutBit) handUp(words[i++], curPos);
    // Most descents go through no node or one.
    const int sets = header & SetCountMask;
    pos[sets > 0 ? words[i] : 0] = curPos;
    for (int j = 1; j < sets; ++j) pos[words[i + j]] = curPos;
    i += static_cast<size_t>(sets);
    const unsigned end = header >> EndShift & 3;
    const bool reads = end == ReadSplit || end == ReadSet;
    const uint16_t readNode = reads ? words[i] : 0;
    const uint32_t at = WindowIndex(pos[readNode] & PositionMask, curPos);
    const uint32_t kept = results[offset];
    results[offset] = reads ? (kept & 0xFFFFu) | at << 16 : kept;
    pos[end == ReadSet ? readNode : 0] = curPos;
    i += reads;
    if (end == ReadSplit || end == Split) {
      const uint16_t node = words[i];
      pos[node] = curPos;
      parent_[node] = words[i + 1];
      parent_[internalOr0(words[i + 2])] = node;
      i += 3;
    }
  }
  return i == used ? Outcome::Replayed : Outcome::Diverged;
}

}  // namespace vudo
