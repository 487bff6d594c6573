#include "reference/plain_huffman.h"

#include <array>

#include "compress/huffman_builder.h"
#include "format/format.h"

namespace vudo::reference {

namespace {

constexpr int MaxSymbols = format::SymbolCount;
constexpr int MaxNodes = 2 * MaxSymbols - 1;  // leaves and inner nodes
constexpr int MaxLength = format::MaxCodeLength;

// The scratch of one build; nodes 0 to symbolCount - 1 are the leaves,
// inner nodes are numbered on from symbolCount.
class TreeBuilder {
 public:
  TreeBuilder(int symbolCount, const uint16_t* freq) : symbolCount_(symbolCount) {
    for (int s = 0; s < symbolCount; ++s) weight_[s] = freq[s];
  }

  // Fills the heap with the occurring symbols in increasing order; returns
  // how many there are.
  int FillHeap() {
    heapCount_ = 0;
    heap_[1] = 0;
    for (int s = 0; s < symbolCount_; ++s) {
      if (weight_[s] != 0) heap_[++heapCount_] = static_cast<int16_t>(s);
    }
    return heapCount_;
  }
  int FirstInHeap() const { return heap_[1]; }

  // Merges the two lightest nodes until one is left, listing the leaves in
  // leafOrder in the order they leave the heap; returns the root.
  int Merge(uint16_t* leafOrder) {
    for (int i = heapCount_ / 2; i >= 1; --i) SiftDown(i);
    int nodeCursor = symbolCount_;
    int node;
    do {
      const int a = heap_[1];
      if (a < symbolCount_) *leafOrder++ = static_cast<uint16_t>(a);
      heap_[1] = heap_[heapCount_--];
      SiftDown(1);
      const int b = heap_[1];
      if (b < symbolCount_) *leafOrder++ = static_cast<uint16_t>(b);
      node = nodeCursor++;
      weight_[node] = weight_[a] + weight_[b];
      // The new node replaces b at the top instead of a removal and an insert.
      heap_[1] = static_cast<int16_t>(node);
      SiftDown(1);
      left_[node] = static_cast<uint16_t>(a);
      right_[node] = static_cast<uint16_t>(b);
    } while (heapCount_ > 1);
    return node;
  }

  // Leaves per depth, the ones deeper than the longest code counted at 16.
  void CountLeafDepths(int node, int depth, std::array<int, MaxLength + 1>& lengthCount) const {
    if (node < symbolCount_) {
      ++lengthCount[depth < MaxLength ? depth : MaxLength];
      return;
    }
    CountLeafDepths(left_[node], depth + 1, lengthCount);
    CountLeafDepths(right_[node], depth + 1, lengthCount);
  }

 private:
  void SiftDown(int i) {
    const int16_t v = heap_[i];
    for (int c = 2 * i; c <= heapCount_; c = 2 * i) {
      // Equal children: the left one is taken.
      if (c < heapCount_ && weight_[heap_[c]] > weight_[heap_[c + 1]]) ++c;
      // A node does not sink below a child of equal weight.
      if (weight_[v] <= weight_[heap_[c]]) break;
      heap_[i] = heap_[c];
      i = c;
    }
    heap_[i] = v;
  }

  const int symbolCount_;
  int heapCount_ = 0;
  std::array<int16_t, MaxSymbols + 1> heap_;  // positions 1 to heapCount_
  std::array<uint32_t, MaxNodes> weight_;
  std::array<uint16_t, MaxNodes> left_;
  std::array<uint16_t, MaxNodes> right_;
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

}  // namespace

void PlainAssignCodeWords(int symbolCount, const uint8_t* lengths, uint16_t* codes) {
  std::array<uint16_t, MaxLength + 2> lengthCount{};
  for (int s = 0; s < symbolCount; ++s) ++lengthCount[lengths[s]];
  std::array<uint16_t, MaxLength + 2> next{};
  for (int len = 1; len <= MaxLength; ++len) {
    next[len + 1] = static_cast<uint16_t>((next[len] + lengthCount[len]) * 2);
  }
  for (int s = 0; s < symbolCount; ++s) {
    if (lengths[s] != 0) codes[s] = next[lengths[s]]++;
  }
}

int PlainBuildHuffmanCode(int symbolCount, const uint16_t* freq, uint8_t* lengths, uint16_t* codes) {
  TreeBuilder tree(symbolCount, freq);
  for (int s = 0; s < symbolCount; ++s) lengths[s] = 0;
  if (tree.FillHeap() < 2) {
    codes[tree.FirstInHeap()] = 0;
    return tree.FirstInHeap();
  }
  // codes serves as the list of leaves in the order they left the heap
  // until the words are assigned.
  const int root = tree.Merge(codes);
  std::array<int, MaxLength + 1> lengthCount{};
  tree.CountLeafDepths(root, 0, lengthCount);
  LimitCodeLengths(lengthCount);
  // The least frequent leaves, first in the list, take the longest lengths.
  const uint16_t* leaf = codes;
  for (int len = MaxLength; len >= 1; --len) {
    for (int n = lengthCount[len]; n > 0; --n) lengths[*leaf++] = static_cast<uint8_t>(len);
  }
  PlainAssignCodeWords(symbolCount, lengths, codes);
  return MultipleSymbols;
}

void PlainWriteCodes(BitWriter& bits, const BlockCodes& codes, const uint8_t* symbolLengths,
                     const uint16_t* symbolCodes, const uint8_t* distanceLengths, const uint16_t* distanceCodes) {
  const auto& queue = codes.queue;
  int pos = 0;
  unsigned flags = 0;
  for (unsigned c = 0; c < codes.codeCount; ++c) {
    flags = (c & 7) == 0 ? queue[pos++] : flags << 1;
    if (flags & 128) {
      const int symbol = queue[pos] + format::LiteralCount;
      const uint32_t field = static_cast<uint32_t>(queue[pos + 1] << 8 | queue[pos + 2]);
      pos += 3;
      bits.Write(symbolLengths[symbol], symbolCodes[symbol]);
      const int k = format::DistanceSymbol(field);
      bits.Write(distanceLengths[k], distanceCodes[k]);
      const unsigned extra = format::DistanceExtraBits(k);
      // The bits below the highest set bit; symbols 0 and 1 imply the value.
      if (extra > 0) bits.Write(extra, field & ((1u << extra) - 1));
    } else {
      const int symbol = queue[pos++];
      bits.Write(symbolLengths[symbol], symbolCodes[symbol]);
    }
  }
}

void PlainWriteBlock(BitWriter& bits, BlockEncoder& encoder, const BlockCodes& codes) {
  encoder.WriteTables(bits, codes);
  std::array<uint16_t, format::SymbolCount> symbolCodes{};
  std::array<uint16_t, format::DistanceSymbolCount> distanceCodes{};
  PlainAssignCodeWords(format::SymbolCount, encoder.SymbolLengths(), symbolCodes.data());
  PlainAssignCodeWords(format::DistanceSymbolCount, encoder.DistanceLengths(), distanceCodes.data());
  PlainWriteCodes(bits, codes, encoder.SymbolLengths(), symbolCodes.data(), encoder.DistanceLengths(),
                  distanceCodes.data());
}

}  // namespace vudo::reference
