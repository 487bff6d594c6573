// Redoes a chunk's logged node touches (trie_log.h) on the true positions,
// correcting the positions its results report.
//
// The chunk's trie ran from a fresh start, so its nodes began with other
// positions and pending flags than the true trie had; its shape, and so
// which nodes each step touched, was the same. Starting from the true
// positions, mapped into the chunk trie's numbering, and the chunk trie's
// own parents, the replay gives the true position of every result read
// from a node, and the true positions where the chunk ends. Where the
// replayed positions equal the chunk trie's own at a checkpoint, the two
// tries are the same from there on and the replay stops.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "compress/trie_finder.h"
#include "compress/trie_state.h"

namespace vudo {

class TrieReplay {
 public:
  static constexpr int Nodes = TrieFinder::InternalNodes;

  enum class Outcome {
    Converged,  // equal to the chunk trie's own positions from a checkpoint on
    Replayed,   // Positions() holds the true positions at the chunk's end
    Diverged,   // the replayed parents left the chunk trie's: not to be trusted
  };

  // truePos: the true positions of the chunk trie's nodes (its numbering)
  // where the chunk starts; start: the chunk trie's state there.
  void Start(const std::array<uint16_t, Nodes>& truePos, const TrieSnapshot& start);

  // results: the chunk's results (length | position << 16), count of them;
  // checkpoints[i]: the chunk trie's nodes before offset (i + 1) * interval.
  Outcome Run(const uint16_t* words, size_t used, uint32_t* results, uint32_t count,
              const NodePositions* checkpoints, uint32_t interval);

  // The true positions of the internal nodes, and their parents.
  const uint16_t* Positions() const { return pos_.data(); }
  const std::array<uint16_t, Nodes>& Parents() const { return parent_; }

 private:
  bool SameAs(const NodePositions& at) const;
  bool SameShape(const NodePositions& at) const;

  std::array<uint16_t, TrieFinder::RootBase + 256> pos_;
  std::array<uint16_t, Nodes> parent_;
};

}  // namespace vudo
