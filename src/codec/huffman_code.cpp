// Code lengths (at most 16 bits) and canonical code words from the counts of
// one block. The tree is built with a binary min-heap; only its per-depth
// leaf counts are kept, and the lengths are handed to the symbols in the
// order they left the heap, so the result depends on the heap's tie-breaks,
// which the decoder never sees but every compressed stream reflects.
#include "codec/codec_state.h"

namespace vudo {

uint16_t CodecState::BuildHuffmanCode(int symbolCount, int16_t* freq, uint8_t* lengths,
                                      uint16_t* codes) {
  TreeSymbolCount = symbolCount;
  TreeFreq = freq;
  TreeLengths = lengths;
  int nodeCursor = symbolCount;
  HeapCount = 0;
  HeapArray[1] = 0;

  // The occurring symbols enter the heap in increasing symbol order.
  for (int s = 0; s < symbolCount; ++s) {
    lengths[s] = 0;
    if (freq[s] != 0) HeapArray[++HeapCount] = static_cast<int16_t>(s);
  }
  // One symbol or none: no tree; the caller sends the single-code form.
  if (HeapCount < 2) {
    codes[HeapArray[1]] = 0;
    return static_cast<uint16_t>(HeapArray[1]);
  }
  for (int i = HeapCount / 2; i >= 1; --i) SiftDown(i);

  // Merge the two least frequent nodes until one is left. The leaves are
  // listed in `codes` in the order they leave the heap.
  LeafCursor = codes;
  int node;
  do {
    int a = HeapArray[1];
    if (a < TreeSymbolCount) *LeafCursor++ = static_cast<uint16_t>(a);
    HeapArray[1] = HeapArray[HeapCount--];
    SiftDown(1);
    int b = HeapArray[1];
    if (b < TreeSymbolCount) *LeafCursor++ = static_cast<uint16_t>(b);
    node = nodeCursor++;
    freq[node] = static_cast<int16_t>(freq[a] + freq[b]);
    // The new node replaces b at the top instead of a removal and an insert.
    HeapArray[1] = static_cast<int16_t>(node);
    SiftDown(1);
    LeftChild[node] = static_cast<uint16_t>(a);
    RightChild[node] = static_cast<uint16_t>(b);
  } while (HeapCount > 1);

  LeafCursor = codes;
  LimitCodeLengths(static_cast<uint16_t>(node));
  AssignCodeWords(symbolCount, lengths, codes);
  return static_cast<uint16_t>(node);
}

void CodecState::SiftDown(int i) {
  int16_t v = HeapArray[i];
  for (int c = 2 * i; c <= HeapCount; c = 2 * i) {
    // Equal children: the left one is taken.
    if (c < HeapCount && TreeFreq[HeapArray[c]] > TreeFreq[HeapArray[c + 1]]) ++c;
    // A node does not sink below a child of equal frequency.
    if (TreeFreq[v] <= TreeFreq[HeapArray[c]]) break;
    HeapArray[i] = HeapArray[c];
    i = c;
  }
  HeapArray[i] = v;
}

void CodecState::CountLeafDepths(uint16_t node) {
  if (node < TreeSymbolCount) {
    // Leaves deeper than the longest code are counted at 16 and fixed later.
    ++LengthCount[TreeDepth < MaxCodeLength ? TreeDepth : MaxCodeLength];
    return;
  }
  ++TreeDepth;
  CountLeafDepths(LeftChild[node]);
  CountLeafDepths(RightChild[node]);
  --TreeDepth;
}

void CodecState::LimitCodeLengths(uint16_t root) {
  LengthCount.fill(0);
  CountLeafDepths(root);

  // The true depths fill the code space (65536 units, 0 in 16 bits), so the
  // 16-bit sum is what counting the deep leaves at 16 overfills it by.
  uint16_t excess = 0;
  for (int len = MaxCodeLength; len >= 1; --len) {
    excess = static_cast<uint16_t>(excess + (LengthCount[len] << (MaxCodeLength - len)));
  }
  // Each step drops one 16-bit code and splits the deepest shorter code in
  // two, which keeps the number of codes and frees one unit.
  for (; excess != 0; --excess) {
    --LengthCount[MaxCodeLength];
    for (int len = MaxCodeLength - 1; len >= 1; --len) {
      if (LengthCount[len] != 0) {
        --LengthCount[len];
        LengthCount[len + 1] = static_cast<int16_t>(LengthCount[len + 1] + 2);
        break;
      }
    }
  }
  // The least frequent leaves, first in the list, take the longest lengths.
  for (int len = MaxCodeLength; len >= 1; --len) {
    for (int n = LengthCount[len]; n > 0; --n) TreeLengths[*LeafCursor++] = static_cast<uint8_t>(len);
  }
}

void CodecState::AssignCodeWords(int symbolCount, const uint8_t* lengths, uint16_t* codes) {
  std::array<uint16_t, MaxCodeLength + 2> codeBase{};
  for (int len = 1; len <= MaxCodeLength; ++len) {
    codeBase[len + 1] = static_cast<uint16_t>((codeBase[len] + LengthCount[len]) * 2);
  }
  for (int s = 0; s < symbolCount; ++s) {
    if (lengths[s] != 0) codes[s] = codeBase[lengths[s]]++;
  }
}

}  // namespace vudo
