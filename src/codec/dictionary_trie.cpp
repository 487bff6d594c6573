// Emptying the trie at the start of a run; the per-position operations are
// inline in dictionary_trie.h.
#include "codec/dictionary_trie.h"

#include <algorithm>

namespace vudo {

void CodecState::InitDictionary() {
  for (int root = RootBase; root < NodeEntries; ++root) {
    Level[root] = 1;
    NodePos[root] = 0;
  }
  std::fill(Parent + RootBase, Parent + LinkEntries, uint16_t{0});
  FreeNode = 1;
  for (int i = 1; i < RootBase - 1; ++i) Next[i] = static_cast<uint16_t>(i + 1);
  Next[RootBase - 1] = 0;
  std::fill(Next + HashBase, Next + NextEntries, uint16_t{0});
}

}  // namespace vudo
