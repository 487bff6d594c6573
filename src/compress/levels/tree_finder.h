// Binary trees over the window, one per 3-byte hash: every position is a
// node, ordered by the strings that start there, and entering a position
// walks down from the root, splitting the tree around the new string. The
// walk passes its nearest neighbours in order, so it sees every length
// that an earlier string shares with it: each longer than all before is a
// match, the shortest distance for its length. The parser weighs them all.
//
// The walk knows how many bytes the strings on either side share with the
// new one (a node between two strings shares at least the smaller of
// theirs), so each comparison starts there. A walk that reaches the limit
// (the nice length, or the bytes left) takes the node's subtrees as its own
// and drops the node: the order stays right for every later, no longer,
// comparison.
#pragma once

#include <array>
#include <cstdint>

#include "compress/levels/match_search.h"

namespace vudo::levels {

struct TreeMatch {
  uint16_t length;
  uint16_t distance;  // 1 to 8192
};

class TreeFinder {
 public:
  static constexpr unsigned HashBits = 15;
  // Nodes of the last two windows, so that a node in reach (up to 8192
  // back, the same slot as the new position at one window) keeps its own.
  static constexpr int32_t NodeMask = 2 * Reach - 1;

  void Reset() { roots_.fill(NoPosition); }

  // Enters pos and writes the matches at it, in increasing length, to out
  // (room for depth + 1); returns how many. limit: 4 to 256 bytes left.
  int Find(const uint8_t* base, int32_t pos, int limit, int depth, int nice, TreeMatch* out) {
    return Walk<true>(base, pos, limit, depth, nice, out);
  }
  // Enters pos, nothing reported.
  void Insert(const uint8_t* base, int32_t pos, int limit, int depth, int nice) {
    Walk<false>(base, pos, limit, depth, nice, nullptr);
  }

 private:
  template <bool Report>
  int Walk(const uint8_t* base, int32_t pos, int limit, int depth, int nice, TreeMatch* out) {
    const uint8_t* here = base + pos;
    const uint32_t h = Hash3(here, HashBits);
    int32_t node = roots_[h];
    roots_[h] = pos;
    // Where the next node smaller (left) or greater (right) than here goes.
    int32_t* smaller = &children_[2 * (pos & NodeMask)];
    int32_t* greater = smaller + 1;
    int smallerLen = 0, greaterLen = 0;
    int bestLen = 2;
    int count = 0;
    if (nice > limit) nice = limit;
    while (pos - node <= Reach && depth-- > 0) {
      const uint8_t* there = base + node;
      int len = smallerLen < greaterLen ? smallerLen : greaterLen;
      if (there[len] == here[len]) len = AgreeingBytes(there, here, len + 1, limit);
      int32_t* nodeChildren = &children_[2 * (node & NodeMask)];
      if (Report && len > bestLen) {
        bestLen = len;
        out[count++] = {static_cast<uint16_t>(len), static_cast<uint16_t>(pos - node)};
      }
      if (len >= nice) {
        *smaller = nodeChildren[0];
        *greater = nodeChildren[1];
        return count;
      }
      if (there[len] < here[len]) {
        *smaller = node;
        smaller = nodeChildren + 1;
        smallerLen = len;
        node = *smaller;
      } else {
        *greater = node;
        greater = nodeChildren;
        greaterLen = len;
        node = *greater;
      }
    }
    *smaller = NoPosition;
    *greater = NoPosition;
    return count;
  }

  std::array<int32_t, size_t{1} << HashBits> roots_;
  std::array<int32_t, 4 * Reach> children_;
};

}  // namespace vudo::levels
