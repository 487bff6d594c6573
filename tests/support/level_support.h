// What the levels' tests share: a call of CompressItAtLevel with room for
// the bound.
#pragma once

#include <algorithm>
#include <cstdint>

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

}  // namespace vudo_test
