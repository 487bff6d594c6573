#include "compress/trie/trie_finder.h"

#include <algorithm>

namespace vudo {

// An empty trie. Only what is read before it is written is set: clearing
// all of it would cost small inputs more than their compression. An
// internal node's fields are set when a split takes it from the free list.
TrieFinder::TrieFinder(const uint8_t* window) : window_(window) {
  // The roots' child counts and XORs are kept but never tested; clearing
  // them keeps every byte the run touches defined.
  for (int root = RootBase; root < NodeEntries; ++root) {
    level_[root] = 1;
    nodePos_[root] = 0;
    childCount_[root] = 0;
    childXor_[root] = 0;
  }
  // Free internal nodes have no parent either, so that a node is in use
  // exactly when it has one.
  std::fill(parent_.begin(), parent_.end(), uint16_t{0});
  for (int i = 1; i < RootBase - 1; ++i) next_[i] = static_cast<uint16_t>(i + 1);
  next_[RootBase - 1] = 0;
  next_[0] = 0;  // read, never written: FindChild looks one entry past a chain's end
  std::fill(next_.begin() + HashBase, next_.end(), uint16_t{0});
}

}  // namespace vudo
