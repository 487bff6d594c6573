// Hash chains over the window: each position links to the last one before
// it with the same 3-byte hash, and a search walks that list newest first
// until it has looked at depth positions or left the window.
#pragma once

#include <array>
#include <cstdint>

#include "compress/levels/match_search.h"

namespace vudo::levels {

class ChainFinder {
 public:
  static constexpr unsigned HashBits = 15;
  // Links of the last two windows: a link is read only while its position
  // is in reach, and that slot is rewritten only 16384 positions later.
  static constexpr int32_t LinkMask = 2 * Reach - 1;

  void Reset() { heads_.fill(NoPosition); }

  void Insert(const uint8_t* base, int32_t pos) {
    const uint32_t h = Hash3(base + pos, HashBits);
    links_[pos & LinkMask] = heads_[h];
    heads_[h] = pos;
  }

  Found Find(const uint8_t* base, int32_t pos, int limit, int depth, int nice) {
    const uint32_t h = Hash3(base + pos, HashBits);
    int32_t cand = heads_[h];
    links_[pos & LinkMask] = cand;
    heads_[h] = pos;
    const uint8_t* here = base + pos;
    Found best{0, 0};
    int bestLen = 2;
    if (nice > limit) nice = limit;
    for (; depth > 0 && pos - cand <= Reach; --depth, cand = links_[cand & LinkMask]) {
      const uint8_t* there = base + cand;
      // The byte that would make it longer first: most candidates fail there.
      if (there[bestLen] != here[bestLen] || there[0] != here[0] || there[1] != here[1]) continue;
      const int len = AgreeingBytes(there, here, 0, limit);
      if (len > bestLen) {
        bestLen = len;
        best = {len, static_cast<uint32_t>(pos - cand)};
        if (len >= nice) break;
      }
    }
    return best;
  }

 private:
  std::array<int32_t, size_t{1} << HashBits> heads_;
  std::array<int32_t, 2 * Reach> links_;
};

}  // namespace vudo::levels
