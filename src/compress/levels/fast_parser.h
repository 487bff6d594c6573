// Levels 1 to 5: each position's best match from a hash finder, taken at
// once (greedy) or after a look at the next position (lazy: a longer match
// there wins, and the byte goes out as a literal). The block writer ends
// blocks by size, as for the exact stream.
#pragma once

#include <algorithm>
#include <cstdint>

#include "compress/levels/level_params.h"
#include "compress/levels/match_search.h"
#include "format/format.h"

namespace vudo::levels {

// A 3-byte match far back costs about what its three literals do (a length
// code, a distance code and up to 12 extra bits); it is taken only when
// near.
inline constexpr uint32_t FarthestShortMatch = 2048;

inline bool WorthTaking(const Found& m) {
  return m.length > format::MinMatch || (m.length == format::MinMatch && m.distance <= FarthestShortMatch);
}

// Parses base[begin, end) into sink (Literal, Match); positions before begin
// are the dictionary, already entered. Positions with fewer than 4 bytes
// left are literals.
template <typename Finder, typename Sink>
void ParseFast(const uint8_t* base, int32_t begin, int32_t end, Finder& finder, const LevelParams& params,
               Sink& sink) {
  const int depth = params.depth;
  const int nice = params.nice;
  const int32_t searchEnd = end - 3;  // below it, 4 bytes or more are left
  auto limitAt = [end](int32_t p) { return std::min<int>(format::MaxMatch, end - p); };
  int32_t pos = begin;
  while (pos < searchEnd) {
    Found m = finder.Find(base, pos, limitAt(pos), depth, nice);
    if (!WorthTaking(m)) {
      sink.Literal(base[pos++]);
      continue;
    }
    int32_t entered = pos + 1;  // the first position inside the match not yet entered
    if (params.lazy > 0) {
      while (m.length < params.lazy && pos + 1 < searchEnd) {
        const Found next = finder.Find(base, pos + 1, limitAt(pos + 1), depth, nice);
        entered = pos + 2;
        if (!WorthTaking(next) || next.length <= m.length) break;
        sink.Literal(base[pos++]);
        m = next;
      }
    }
    sink.Match(m.length, m.distance - 1);
    const int32_t matchEnd = pos + m.length;
    for (int32_t p = entered; p < matchEnd && p < searchEnd; ++p) finder.Insert(base, p);
    pos = matchEnd;
  }
  for (; pos < end; ++pos) sink.Literal(base[pos]);
}

}  // namespace vudo::levels
