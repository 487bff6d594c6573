// A chunk trie's state where its chunk starts, and the comparison with the
// true trie there.
//
// Two tries over the same window positions can hold the same strings in
// differently numbered nodes (numbers come from a free list whose order is
// history). Leaves are numbered by window index in both, so the nodes are
// paired by walking up from every leaf: equal shapes pair every internal
// node, with the same level and child count, and their parents pair too.
#pragma once

#include <array>
#include <cstdint>

#include "compress/trie/trie_finder.h"

namespace vudo {

// The node positions and parents of the internal nodes (a parent of 0: a
// free node).
struct NodePositions {
  std::array<uint16_t, TrieFinder::InternalNodes> pos;
  std::array<uint16_t, TrieFinder::InternalNodes> parent;

  void Take(const TrieFinder& trie);
};

struct TrieSnapshot {
  std::array<uint16_t, TrieFinder::LeafEnd> parent;  // internal nodes, then leaves
  std::array<uint16_t, TrieFinder::InternalNodes> replacement;  // by leaf - RootBase
  std::array<uint8_t, TrieFinder::InternalNodes> level;
  std::array<uint8_t, TrieFinder::InternalNodes> childCount;
  std::array<uint16_t, TrieFinder::InternalNodes> pos;
  int carriedLength;

  void Take(const TrieFinder& trie);
};

// Pairs truth's internal nodes with the snapshot's: toFresh[a] is the node
// that truth's node a is in the snapshot (0 for a free node). False when the
// shapes differ.
bool PairNodes(const TrieFinder& truth, const TrieSnapshot& fresh,
               std::array<uint16_t, TrieFinder::InternalNodes>& toFresh);
// The same with truth as a snapshot taken of it.
bool PairNodes(const TrieSnapshot& truth, const TrieSnapshot& fresh,
               std::array<uint16_t, TrieFinder::InternalNodes>& toFresh);

// The positions `from` (numbered as truth's nodes) numbered as the
// snapshot's instead, by a pairing PairNodes made; free nodes get 0.
std::array<uint16_t, TrieFinder::InternalNodes> InFreshNumbers(
    const std::array<uint16_t, TrieFinder::InternalNodes>& toFresh, const uint16_t* from);

}  // namespace vudo
