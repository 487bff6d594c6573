#include "reference/plain_trie.h"

#include <algorithm>

namespace vudo::reference {

// An empty trie. Only what is read before it is written is set: clearing
// all 160 KB would cost small inputs more than their compression.
PlainTrie::PlainTrie(const uint8_t* window) : window_(window) {
  for (int root = RootBase; root < NodeEntries; ++root) {
    level_[root] = 1;
    nodePos_[root] = 0;
  }
  // The roots' child counts are counted but never tested; clearing them
  // keeps every byte the run touches defined.
  childCount_.fill(0);
  std::fill(parent_.begin() + RootBase, parent_.end(), uint16_t{0});
  for (int i = 1; i < RootBase - 1; ++i) next_[i] = static_cast<uint16_t>(i + 1);
  next_[RootBase - 1] = 0;
  std::fill(next_.begin() + HashBase, next_.end(), uint16_t{0});
}

}  // namespace vudo::reference
