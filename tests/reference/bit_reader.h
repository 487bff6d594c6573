// The reader of the compressed bit stream, most significant bit first.
//
// A value type: the decoder's loop copies it into a local, so that byte
// stores through the output cannot force it to be reloaded.
//
// The invariant, once: `bits` holds the next `held` bits of the stream from
// bit 63 down, and the bits below them are zero. A reader asks for what it
// is about to look at (Need), then looks (Peek) and consumes (Consume) no
// more than it asked for, so `held` never falls below zero. Need(n) for any
// n up to MaxNeed is always met: past the end of the body zero bytes come
// in, and `padBytes` counts them, so that consuming one of them (rather than
// only looking at it) shows as truncation.
#pragma once

#include <cstdint>
#include <cstring>

#include "reference/corrupt_stream.h"

namespace vudo::reference {

struct BitReader {
  // Bits a refill always brings the held count to (whole bytes into 64).
  static constexpr unsigned MaxNeed = 56;

  uint64_t bits = 0;
  unsigned held = 0;  // 0 to 64
  const uint8_t* next = nullptr;
  const uint8_t* end = nullptr;
  uint32_t padBytes = 0;

  void Start(const uint8_t* body, const uint8_t* bodyEnd) {
    *this = BitReader();
    next = body;
    end = bodyEnd;
  }

  // Makes at least n bits (n <= MaxNeed) held.
  void Need(unsigned n) {
    if (held < n) Refill();
  }

  // The next n bits (1 to 32); at least n must be held.
  uint32_t Peek(unsigned n) const { return static_cast<uint32_t>(bits >> (64 - n)); }

  // Drops n bits; at most the held ones.
  void Consume(unsigned n) {
    bits <<= n;
    held -= n;
  }

  // The next n bits (0 to 32) as a number, consumed.
  uint32_t Read(unsigned n) {
    if (n == 0) return 0;
    Need(n);
    uint32_t x = Peek(n);
    Consume(n);
    return x;
  }

  // True once a bit the body does not have has been consumed.
  bool PastEnd() const { return padBytes * 8 > held; }

  // Brings held to MaxNeed or more.
  void Refill() {
    if (end - next >= 8) {
      // Load eight bytes big-endian and keep the whole bytes that fit.
      uint64_t word;
      std::memcpy(&word, next, 8);
      bits |= __builtin_bswap64(word) >> held;
      next += (63 - held) >> 3;
      held |= MaxNeed;
      return;
    }
    while (held <= MaxNeed) {
      uint64_t byte = 0;
      if (next < end) {
        byte = *next++;
      } else {
        ++padBytes;
      }
      bits |= byte << (56 - held);
      held += 8;
    }
    // The window holds at most 8 bytes, so with more than 8 zero bytes
    // fetched at least one of them has been consumed: the stream ended early.
    if (padBytes > 8) throw CorruptStream();
  }
};

}  // namespace vudo::reference
