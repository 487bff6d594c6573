#include "compress/huffman_builder.h"

#include <array>
#include <cstring>

#include "format/format.h"

namespace vudo {

namespace {

constexpr int MaxSymbols = format::SymbolCount;
constexpr int MaxLength = format::MaxCodeLength;

// A heap entry: the node's weight in the high half, its number in the low
// one. Only the weights are compared (ties go by heap position, as every
// stream's lengths reflect), but carrying them in the entry spares the
// dependent load of a weight array at every comparison: about half of the
// build's time went there.
using Entry = uint64_t;
constexpr unsigned WeightShift = 32;
constexpr Entry NodeMask = 0xFFFFFFFF;
// Sits just past the heap's last entry, so that a sift never tests whether
// a right child exists: no weight (at most 510 * 65535) reaches it.
constexpr Entry Past = ~Entry{0};

uint32_t WeightOf(Entry e) { return static_cast<uint32_t>(e >> WeightShift); }

// The scratch of one build; nodes 0 to symbolCount - 1 are the leaves,
// inner nodes are numbered on from symbolCount.
class TreeBuilder {
 public:
  explicit TreeBuilder(int symbolCount) : symbolCount_(symbolCount) {}

  // Fills the heap with the occurring symbols in increasing order, which is
  // also the list present(); returns how many there are.
  int FillHeap(const uint16_t* freq) {
    // Written whether present or not, the count moving on only for the
    // present: no branch to mispredict on a sparse table. With the
    // branch-free depth count below: 13.5 us a build against 14.4 us (7%
    // fewer mispredicts, 4% more instructions).
    int n = 0;
    for (int s = 0; s < symbolCount_; ++s) {
      present_[n] = static_cast<uint16_t>(s);
      heap_[n + 1] = Entry{freq[s]} << WeightShift | static_cast<Entry>(s);
      n += freq[s] != 0 ? 1 : 0;
    }
    heapCount_ = n;
    heap_[n + 1] = Past;
    return n;
  }
  const uint16_t* Present() const { return present_.data(); }

  // Merges the two lightest nodes until one is left, listing the leaves in
  // leafOrder in the order they leave the heap; returns the root.
  int Merge(uint16_t* leafOrder) {
    for (int i = heapCount_ / 2; i >= 1; --i) SiftDown(i);
    int nodeCursor = symbolCount_;
    int node;
    do {
      const Entry a = heap_[1];
      heap_[1] = heap_[heapCount_];
      heap_[heapCount_--] = Past;
      SiftDown(1);
      const Entry b = heap_[1];
      const int na = static_cast<int>(a & NodeMask);
      const int nb = static_cast<int>(b & NodeMask);
      if (na < symbolCount_) *leafOrder++ = static_cast<uint16_t>(na);
      if (nb < symbolCount_) *leafOrder++ = static_cast<uint16_t>(nb);
      node = nodeCursor++;
      // The new node replaces b at the top instead of a removal and an insert.
      heap_[1] = ((a & ~NodeMask) + (b & ~NodeMask)) | static_cast<Entry>(node);
      SiftDown(1);
      left_[node - symbolCount_] = static_cast<uint16_t>(na);
      right_[node - symbolCount_] = static_cast<uint16_t>(nb);
    } while (heapCount_ > 1);
    return node;
  }

  // Leaves per depth, the ones deeper than the longest code counted at 16.
  // A parent is made after its children, so one pass from the root down
  // over the inner nodes reaches each with its depth known (no recursion).
  void CountLeafDepths(int root, std::array<int, MaxLength + 1>& lengthCount) {
    // Every child's depth is stored and every child counted, an inner one
    // in a slot past the lengths, so that no branch asks which it is.
    std::array<uint16_t, 2 * MaxSymbols> depth;  // of node n
    std::array<int, MaxLength + 2> count{};
    depth[root] = 0;
    for (int n = root; n >= symbolCount_; --n) {
      const int d = depth[n] + 1;
      const int slot = d < MaxLength ? d : MaxLength;
      for (const int child : {left_[n - symbolCount_], right_[n - symbolCount_]}) {
        depth[child] = static_cast<uint16_t>(d);
        ++count[child < symbolCount_ ? slot : MaxLength + 1];
      }
    }
    for (int len = 0; len <= MaxLength; ++len) lengthCount[len] += count[len];
  }

 private:
  // Rejected: a bottom-up sift (down the lighter children to the bottom
  // with no test against the node, then back up) places nodes the same way
  // with 9% fewer instructions, but its climb mispredicts more: 19.2 us a
  // build against 15.0 us for this one (about 300 of 510 symbols present).
  void SiftDown(int i) {
    const Entry v = heap_[i];
    const uint32_t weight = WeightOf(v);
    for (int c = 2 * i; c <= heapCount_; c = 2 * i) {
      Entry child = heap_[c];
      const Entry right = heap_[c + 1];
      // Equal children: the left one is taken.
      if (WeightOf(child) > WeightOf(right)) {
        child = right;
        ++c;
      }
      // A node does not sink below a child of equal weight.
      if (weight <= WeightOf(child)) break;
      heap_[i] = child;
      i = c;
    }
    heap_[i] = v;
  }

  const int symbolCount_;
  int heapCount_ = 0;
  std::array<Entry, MaxSymbols + 2> heap_;  // positions 1 to heapCount_, then Past
  std::array<uint16_t, MaxSymbols> present_;
  std::array<uint16_t, MaxSymbols> left_;  // of inner node n at n - symbolCount_
  std::array<uint16_t, MaxSymbols> right_;
};

// Moves leaves deeper than 16 up: the true depths fill the code space
// (65536 units, 0 in 16 bits), so the 16-bit sum is what counting the deep
// leaves at 16 overfills it by. Each step drops one 16-bit code and splits
// the deepest shorter code in two, which keeps the number of codes and
// frees one unit.
void LimitCodeLengths(std::array<int, MaxLength + 1>& lengthCount) {
  uint16_t excess = 0;
  for (int len = MaxLength; len >= 1; --len) {
    excess = static_cast<uint16_t>(excess + (lengthCount[len] << (MaxLength - len)));
  }
  for (; excess != 0; --excess) {
    --lengthCount[MaxLength];
    for (int len = MaxLength - 1; len >= 1; --len) {
      if (lengthCount[len] != 0) {
        --lengthCount[len];
        lengthCount[len + 1] += 2;
        break;
      }
    }
  }
}

// The canonical words: symbols[0, n) are the ones of non-zero length in
// increasing order, lengthCount[len] how many have each length.
template <typename Count>
void AssignWords(const Count* lengthCount, const uint16_t* symbols, int n, const uint8_t* lengths,
                 uint16_t* codes) {
  std::array<uint16_t, MaxLength + 2> next{};
  for (int len = 1; len <= MaxLength; ++len) {
    next[len + 1] = static_cast<uint16_t>((next[len] + lengthCount[len]) * 2);
  }
  for (int i = 0; i < n; ++i) {
    const int s = symbols[i];
    codes[s] = next[lengths[s]]++;
  }
}

}  // namespace

int BuildHuffmanCode(int symbolCount, const uint16_t* freq, uint8_t* lengths, uint16_t* codes) {
  TreeBuilder tree(symbolCount);
  std::memset(lengths, 0, static_cast<size_t>(symbolCount));
  const int present = tree.FillHeap(freq);
  if (present < 2) {
    const int single = present == 0 ? 0 : tree.Present()[0];
    codes[single] = 0;
    return single;
  }
  // codes serves as the list of leaves in the order they left the heap
  // until the words are assigned.
  const int root = tree.Merge(codes);
  std::array<int, MaxLength + 1> lengthCount{};
  tree.CountLeafDepths(root, lengthCount);
  LimitCodeLengths(lengthCount);
  // The least frequent leaves, first in the list, take the longest lengths.
  const uint16_t* leaf = codes;
  for (int len = MaxLength; len >= 1; --len) {
    for (int n = lengthCount[len]; n > 0; --n) lengths[*leaf++] = static_cast<uint8_t>(len);
  }
  AssignWords(lengthCount.data(), tree.Present(), present, lengths, codes);
  return MultipleSymbols;
}

void AssignCodeWords(int symbolCount, const uint8_t* lengths, uint16_t* codes) {
  std::array<uint16_t, MaxLength + 1> lengthCount{};
  std::array<uint16_t, MaxSymbols> symbols;
  int n = 0;
  for (int s = 0; s < symbolCount; ++s) {
    if (lengths[s] != 0) {
      ++lengthCount[lengths[s]];
      symbols[n++] = static_cast<uint16_t>(s);
    }
  }
  AssignWords(lengthCount.data(), symbols.data(), n, lengths, codes);
}

}  // namespace vudo
