// What the levels' tests share: a call of CompressItAtLevel with room for
// the bound, and inputs that the finders and parsers find hardest.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>

#include "support/test_support.h"
#include "vudo.h"

namespace vudo_test {

inline Result CompressAt(const Bytes& input, int level, int32_t capacity = -1) {
  const int64_t bound = VUDO_COMPRESS_BOUND(static_cast<int64_t>(input.size()));
  if (capacity < 0) capacity = static_cast<int32_t>(std::min<int64_t>(bound, INT32_MAX));
  Bytes out(static_cast<size_t>(capacity));
  int32_t inLength = static_cast<int32_t>(input.size());
  int32_t outLength = capacity;
  const int32_t code = CompressItAtLevel(input.data(), out.data(), &inLength, &outLength, level);
  if (code >= 0) out.resize(static_cast<size_t>(code));
  return {code, code >= 0 ? out : vudo_test::Bytes()};
}

inline Bytes Letters(size_t size, uint32_t letters, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(size);
  for (auto& c : b) c = static_cast<uint8_t>('a' + rng() % letters);
  return b;
}

// 300-byte records, each a copy of one with three bytes changed.
inline Bytes Records(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes record(300);
  for (auto& c : record) c = static_cast<uint8_t>('A' + rng() % 26);
  Bytes b;
  while (b.size() < size) {
    Bytes r = record;
    for (int e = 0; e < 3; ++e) r[rng() % r.size()] = static_cast<uint8_t>('a' + rng() % 26);
    b.insert(b.end(), r.begin(), r.end());
  }
  b.resize(size);
  return b;
}

}  // namespace vudo_test
