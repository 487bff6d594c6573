// Pieces every finder of the levels shares: hashing the bytes at a position
// and measuring how far two positions agree.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "format/format.h"

namespace vudo::levels {

// Positions are indexes into the bytes of one chunk and its dictionary;
// an empty slot holds a position so far back that it is never in reach.
inline constexpr int32_t NoPosition = -(1 << 30);
inline constexpr int32_t Reach = format::WindowSize;

inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// The first three bytes (the shortest match) hashed to bits bits.
inline uint32_t Hash3(const uint8_t* p, unsigned bits) {
  const uint32_t v = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16;
  return (v * 0x1E35A7BDu) >> (32 - bits);
}

// The first four bytes hashed: fewer collisions for the hash table, whose
// buckets hold too few positions to sort out 3-byte neighbours.
inline uint32_t Hash4(const uint8_t* p, unsigned bits) { return (Load32(p) * 0x1E35A7BDu) >> (32 - bits); }

// How many bytes from start on the strings at a and b (a before b) agree,
// up to limit; every byte read lies below b + limit.
inline int AgreeingBytes(const uint8_t* a, const uint8_t* b, int start, int limit) {
  int len = start;
  while (len + 8 <= limit) {
    uint64_t x, y;
    std::memcpy(&x, a + len, 8);
    std::memcpy(&y, b + len, 8);
    if (x != y) return len + (std::countr_zero(x ^ y) >> 3);
    len += 8;
  }
  while (len < limit && a[len] == b[len]) ++len;
  return len;
}

struct Found {
  int length;        // 0 when there is no match of 3 bytes or more
  uint32_t distance; // 1 to 8192
};

}  // namespace vudo::levels
