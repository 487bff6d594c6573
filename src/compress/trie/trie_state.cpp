/*
 * Copies a trie's state into flat arrays, matches two tries node by node and carries positions
 * from one numbering to the other. PairNodes accepts a live trie or a snapshot as the truth; both
 * go through the Pair template, which fills toFresh. InFreshNumbers then uses that map, which is
 * complete only if PairNodes returned true.
 */
#include "compress/trie/trie_state.h"

namespace vudo {

namespace {

constexpr uint16_t RootBase = TrieFinder::RootBase;
constexpr int Nodes = TrieFinder::InternalNodes;

// A snapshot read as the trie it was taken of.
struct SnapshotTrie {
  const TrieSnapshot& s;
  uint16_t Parent(uint16_t n) const { return s.parent[n]; }
  uint16_t Replacement(uint16_t leaf) const { return s.replacement[leaf - RootBase]; }
  uint8_t Level(uint16_t n) const { return s.level[n]; }
  uint8_t ChildCount(uint16_t n) const { return s.childCount[n]; }
  int CarriedLength() const { return s.carriedLength; }
};

// Declared ahead for the two PairNodes; Truth is a TrieFinder or a SnapshotTrie, which answer the
// same calls.
template <typename Truth>
bool Pair(const Truth& truth, const TrieSnapshot& fresh, std::array<uint16_t, Nodes>& toFresh);

}  // namespace

void NodePositions::Take(const TrieFinder& trie) { trie.CopyInternalNodes(pos.data(), parent.data()); }

void TrieSnapshot::Take(const TrieFinder& trie) {
  for (uint16_t n = 0; n < TrieFinder::LeafEnd; ++n) parent[n] = trie.Parent(n);
  for (uint16_t n = 0; n < Nodes; ++n) {
    // Indexed from 0 by leaf: entry 5 belongs to leaf 8197.
    replacement[n] = trie.Replacement(static_cast<uint16_t>(n + RootBase));
    level[n] = trie.Level(n);
    childCount[n] = trie.ChildCount(n);
    pos[n] = trie.NodePos(n);
  }
  carriedLength = trie.CarriedLength();
}

bool PairNodes(const TrieFinder& truth, const TrieSnapshot& fresh, std::array<uint16_t, Nodes>& toFresh) {
  return Pair(truth, fresh, toFresh);
}

bool PairNodes(const TrieSnapshot& truth, const TrieSnapshot& fresh, std::array<uint16_t, Nodes>& toFresh) {
  return Pair(SnapshotTrie{truth}, fresh, toFresh);
}

namespace {

template <typename Truth>
bool Pair(const Truth& truth, const TrieSnapshot& fresh, std::array<uint16_t, Nodes>& toFresh) {
  // The reverse map keeps the pairing one to one: if node 7 is paired with 4, node 9 cannot take 4
  // too.
  std::array<uint16_t, Nodes> toTruth{};
  toFresh.fill(0);
  int paired = 0;
  // Walks up from a leaf's two parents until the walk meets nodes already
  // paired with each other, or the roots.
  auto pairUp = [&](uint16_t a, uint16_t b) {
    while (a < RootBase && b < RootBase) {
      if (a == 0 || b == 0) return false;
      // An earlier walk paired everything above this node, so the climb can end.
      if (toFresh[a] == b) return true;
      if (toFresh[a] != 0 || toTruth[b] != 0) return false;
      if (truth.Level(a) != fresh.level[b] || truth.ChildCount(a) != fresh.childCount[b]) return false;
      toFresh[a] = b;
      toTruth[b] = a;
      ++paired;
      a = truth.Parent(a);
      b = fresh.parent[b];
    }
    // At least one side is at a root here; equal numbers mean the same root, thus the same first
    // byte.
    return a == b;
  };
  for (uint16_t leaf = RootBase; leaf < TrieFinder::LeafEnd; ++leaf) {
    const uint16_t a = truth.Parent(leaf);
    const uint16_t b = fresh.parent[leaf];
    if (a == 0 || b == 0) {
      // Superseded (or never inserted): the same replacement, or none in both.
      if (a != b || truth.Replacement(leaf) != fresh.replacement[leaf - RootBase]) return false;
      continue;
    }
    if (!pairUp(a, b)) return false;
  }
  // Every node has leaves below it, so equal shapes leave no node unpaired.
  int live = 0;
  // Counts the snapshot's nodes in use; one that no leaf's walk reached makes live exceed paired.
  for (uint16_t n = 1; n < Nodes; ++n) live += fresh.parent[n] != 0;
  return live == paired && truth.CarriedLength() == fresh.carriedLength;
}

}  // namespace

std::array<uint16_t, Nodes> InFreshNumbers(const std::array<uint16_t, Nodes>& toFresh, const uint16_t* from) {
  std::array<uint16_t, Nodes> fresh{};
  // With toFresh[7] = 4, from[7] lands in fresh[4], pending flag included.
  for (int a = 1; a < Nodes; ++a) {
    if (toFresh[a] != 0) fresh[toFresh[a]] = from[a];
  }
  return fresh;
}

}  // namespace vudo
