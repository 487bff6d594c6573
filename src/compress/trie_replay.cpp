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
  uint32_t offset = 0;
  uint32_t nextCheck = interval;
  uint16_t curPos = RootBase;
  auto setCur = [&] { curPos = static_cast<uint16_t>(RootBase + (offset & (WindowSize - 1))); };
  auto readInto = [&](uint16_t node) {
    const uint16_t at = WindowIndex(pos[node] & PositionMask, curPos);
    results[offset] = (results[offset] & 0xFFFFu) | static_cast<uint32_t>(at) << 16;
  };
  // The flagged ancestors from t up take value; the first unflagged one
  // takes it with the flag, unless it is a root.
  auto handUp = [&](uint16_t t, uint16_t value) {
    while (pos[t] & PendingFlag) {
      pos[t] = value;
      t = parent_[t];
    }
    pos[t] = static_cast<uint16_t>((value | PendingFlag) & -static_cast<int>(t < RootBase));
  };

  size_t i = 0;
  while (i < used) {
    const uint16_t word = words[i++];
    const uint16_t node = word & NodeMask;
    switch (word >> OpShift) {
      case Step: {
        const uint32_t next = offset + node;
        while (nextCheck <= next && nextCheck < count) {
          const NodePositions& at = checkpoints[nextCheck / interval - 1];
          if (!SameShape(at)) return Outcome::Diverged;
          if (SameAs(at)) return Outcome::Converged;
          nextCheck += interval;
        }
        offset = next;
        if (offset >= count) return Outcome::Diverged;
        setCur();
        break;
      }
      case Shortcut:
        handUp(node, curPos);
        break;
      case Set:
        pos[node] = curPos;
        break;
      case Read:
        readInto(node);
        break;
      case ReadSet:
        readInto(node);
        pos[node] = curPos;
        break;
      case Split: {
        const uint16_t parent = words[i];
        const uint16_t old = words[i + 1];
        i += 2;
        pos[node] = curPos;
        parent_[node] = parent;
        if (TrieFinder::IsInternal(old)) parent_[old] = node;
        break;
      }
      case Remove: {
        const uint16_t child = words[i++];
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
        if (TrieFinder::IsInternal(child)) parent_[child] = parent_[node];
        parent_[node] = 0;
        break;
      }
      default:
        return Outcome::Diverged;
    }
  }
  return Outcome::Replayed;
}

}  // namespace vudo
