// Driving a VudoExpander the way callers do: the input and the output room
// cut into pieces by a pattern, untaken input handed over again with more
// behind it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "support/test_support.h"
#include "vudo.h"

namespace vudo_test {

// How a caller cuts its pieces: the size of the k-th, from a seed.
struct Pattern {
  const char* name;
  size_t fixed;  // 0: random sizes from 1 to 70000, some of them tiny
};
inline constexpr Pattern kOneByte{"1 byte", 1};
inline constexpr Pattern kPatterns[] = {{"7 bytes", 7}, {"8191 bytes", 8191}, {"8192 bytes", 8192},
                                 {"8193 bytes", 8193}, {"random", 0}, {"whole", SIZE_MAX}};

class Cutter {
 public:
  Cutter(const Pattern& p, uint32_t seed) : p_(p), random_(seed) {}
  size_t Next() {
    if (p_.fixed != 0) return p_.fixed;
    return random_() % 4 == 0 ? 1 + random_() % 16 : 1 + random_() % 70000;
  }

 private:
  Pattern p_;
  std::mt19937 random_;
};

// Sizes from 1 byte to 64 KiB, tiny ones often: where pieces end is what
// the expander must get right.
class MixedCuts {
 public:
  explicit MixedCuts(uint64_t seed) : state_(seed | 1) {}
  size_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    switch (state_ % 4) {
      case 0:
        return 1;
      case 1:
        return 1 + state_ % 16;
      case 2:
        return 1 + state_ % 1024;
      default:
        return 1 + state_ % 65536;
    }
  }

 private:
  uint64_t state_;
};

struct Expanded {
  int32_t result = 0;  // the last call's
  Bytes bytes;
  size_t taken = 0;    // input bytes the expander took in all
  bool stalled = false;
};

// Expands stream through one expander, the input cut by `in` and the output
// room by `out`. With lastWithData the last piece is flagged as it is
// handed over; without, the input ends with a separate empty call.
// Expands stream through e, the input cut by inCuts and the output room by
// outCuts (anything with a Next() that gives a size of 1 or more).
template <typename InCuts, typename OutCuts>
Expanded ExpandWithCuts(VudoExpander* e, const Bytes& stream, InCuts& inCuts, OutCuts& outCuts,
                        bool lastWithData) {
  Expanded x;
  size_t untaken = 0;  // handed over last time and not taken: handed over again, more behind
  std::vector<uint8_t> room;
  int idle = 0;
  bool endHandedOver = false;
  for (;;) {
    const size_t left = stream.size() - x.taken;
    const size_t piece = std::min(left, untaken + std::min(left, inCuts.Next()));
    const size_t outRoom = std::min<size_t>(outCuts.Next(), size_t{1} << 20);
    room.resize(outRoom);
    VudoInBuffer ib{stream.data() + x.taken, piece, 0};
    VudoOutBuffer ob{room.data(), outRoom, 0};
    const bool end = piece == left;
    // Told with the last data, or only in the call after the one that
    // handed it over.
    const int last = end && (lastWithData || endHandedOver) ? 1 : 0;
    endHandedOver = endHandedOver || end;
    x.result = VudoExpand(e, &ib, &ob, last);
    x.taken += ib.pos;
    untaken = ib.size - ib.pos;
    x.bytes.insert(x.bytes.end(), room.begin(), room.begin() + static_cast<long>(ob.pos));
    if (x.result != VUDO_STREAM_GOES_ON) return x;
    // With all the input handed over and the end told, every call must
    // take or give something.
    idle = last && ib.pos == 0 && ob.pos == 0 ? idle + 1 : 0;
    if (idle > 1) {
      x.stalled = true;
      return x;
    }
  }
}

inline Expanded ExpandInPieces(VudoExpander* e, const Bytes& stream, const Pattern& in, const Pattern& out,
                               bool lastWithData = true, uint32_t seed = 1) {
  Cutter inCuts(in, seed), outCuts(out, seed + 1);
  return ExpandWithCuts(e, stream, inCuts, outCuts, lastWithData);
}

inline Expanded ExpandInPieces(const Bytes& stream, const Pattern& in, const Pattern& out, bool lastWithData = true,
                        uint32_t seed = 1) {
  VudoExpander* e = VudoExpanderCreate();
  Expanded x = ExpandInPieces(e, stream, in, out, lastWithData, seed);
  VudoExpanderFree(e);
  return x;
}

}  // namespace vudo_test
