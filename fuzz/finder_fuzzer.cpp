// Any bytes: the compressor's finder must give the oracle trie's answer at
// every position (tests/reference/finder_pair.h says what counts).
//
// A first byte with its low bit set makes the rest a program that builds a
// longer input, so that small inputs still reach slides, long matches and
// deep tries: each step either appends bytes as they are or copies from
// earlier output, which gives runs, periods and records with edits.
#include <cstdint>
#include <cstring>
#include <vector>

#include "reference/finder_pair.h"

namespace {

constexpr size_t MaxBuilt = 1 << 16;

// Steps of two bytes, op and arg. op below 0x40: op + 1 bytes as they are,
// arg the first of them. Otherwise a copy from earlier output of
// (op & 0x3F) * 8 + arg % 8 + 1 bytes, (arg >> 3) % 4 + 1 times over, at a
// distance near 1 to 8, near 300 or near 8192 (op >> 6 from 1 to 3) plus
// arg >> 5.
std::vector<uint8_t> Build(const uint8_t* p, size_t n) {
  static constexpr size_t Distances[3] = {1, 290, 8188};
  std::vector<uint8_t> out;
  size_t i = 0;
  while (i + 1 < n && out.size() < MaxBuilt) {
    const uint8_t op = p[i];
    const uint8_t arg = p[i + 1];
    i += 2;
    if (op < 0x40) {
      out.push_back(arg);
      for (size_t k = 0; k < op && i < n; ++k) out.push_back(p[i++]);
      continue;
    }
    if (out.empty()) continue;
    const size_t len = (op & 0x3Fu) * 8 + arg % 8 + 1;
    size_t dist = Distances[(op >> 6) - 1] + (arg >> 5);
    if (dist > out.size()) dist = out.size();
    const size_t times = ((arg >> 3) & 3) + 1;
    for (size_t t = 0; t < times; ++t)
      for (size_t k = 0; k < len && out.size() < MaxBuilt; ++k) out.push_back(out[out.size() - dist]);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > MaxBuilt) return 0;
  std::vector<uint8_t> input;
  if (size > 0 && (data[0] & 1)) {
    input = Build(data + 1, size - 1);
  } else {
    input.assign(data, data + size);
  }
  int64_t calls = 0;
  const vudo::reference::FinderPair::Mismatch m = vudo::reference::CompareFinders(input.data(), input.size(), &calls);
  if (m.call >= 0) __builtin_trap();
  if (calls != static_cast<int64_t>(input.size()) + 1) __builtin_trap();
  return 0;
}
