// The fastest finder: a hash table of the last Ways positions per bucket of
// 4-byte hashes, no chains. It misses matches that a bucket forgot, which
// is what makes it cheap: one hash, one or two loads and compares per
// position.
#pragma once

#include <array>
#include <cstdint>

#include "compress/levels/match_search.h"

namespace vudo::levels {

template <int Ways>
class HashFinder {
 public:
  static constexpr unsigned HashBits = Ways == 1 ? 15 : 14;

  void Reset() { slots_.fill(NoPosition); }

  // Enters pos (with 4 bytes readable there) without searching.
  void Insert(const uint8_t* base, int32_t pos) { Enter(Hash4(base + pos, HashBits), pos); }

  // The longest match at pos among the bucket's positions, up to limit
  // (4 or more); pos is entered.
  Found Find(const uint8_t* base, int32_t pos, int limit, int /*depth*/, int nice) {
    const uint32_t h = Hash4(base + pos, HashBits);
    const uint8_t* here = base + pos;
    Found best{0, 0};
    for (int w = 0; w < Ways; ++w) {
      const int32_t cand = slots_[h * Ways + w];
      if (pos - cand > Reach) break;  // the rest of the bucket is older
      const uint8_t* there = base + cand;
      if (Load32(there) != Load32(here) && (there[0] != here[0] || there[1] != here[1] || there[2] != here[2])) continue;
      const int len = AgreeingBytes(there, here, 3, limit);
      if (len > best.length) {
        best = {len, static_cast<uint32_t>(pos - cand)};
        if (len >= nice) break;
      }
    }
    Enter(h, pos);
    return best;
  }

 private:
  void Enter(uint32_t h, int32_t pos) {
    int32_t* bucket = slots_.data() + h * Ways;
    for (int w = Ways - 1; w > 0; --w) bucket[w] = bucket[w - 1];
    bucket[0] = pos;
  }

  std::array<int32_t, (size_t{1} << HashBits) * Ways> slots_;
};

}  // namespace vudo::levels
