// The fast loops' match copy, written once for two instruction sets: the
// same code compiled as it is (16-byte moves, any target) and, on x86-64
// machines that have it, under AVX2 (one 32-byte move where the portable
// code makes two). Which one an expansion takes is chosen once per call
// (BestCopyPath); tests take each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vudo {

enum class CopyPath : uint8_t { Portable, Avx2 };

#if defined(__x86_64__) && defined(__GNUC__)
#define VUDO_HAVE_AVX2_PATH 1
// Reads a flag the runtime set up at start (and checks that the system
// saves the wide registers).
inline CopyPath BestCopyPath() { return __builtin_cpu_supports("avx2") ? CopyPath::Avx2 : CopyPath::Portable; }
#else
#define VUDO_HAVE_AVX2_PATH 0
inline CopyPath BestCopyPath() { return CopyPath::Portable; }
#endif

// The path asked for if this machine can take it, else the portable one.
inline CopyPath UsableCopyPath(CopyPath wanted) {
  return wanted == CopyPath::Avx2 ? BestCopyPath() : CopyPath::Portable;
}

// Tags that pick the instantiation, so that the target attribute sits only
// on the few functions that are compiled twice.
struct PortableCopies {};
struct Avx2Copies {};
#if VUDO_HAVE_AVX2_PATH
using WideCopies = Avx2Copies;
#else
using WideCopies = PortableCopies;  // never taken: no machine here has the wide path
#endif

// The room after out is at least the match plus FastCopyOverrun, so the
// copy moves whole 32-byte chunks past the end (31 bytes past it at most).
inline constexpr size_t FastCopyOverrun = 32;

namespace match_copy {

using Chunk32 = uint8_t __attribute__((vector_size(32)));
using Chunk16 = uint8_t __attribute__((vector_size(16)));

// (Through references: a 32-byte vector passed by value would have an ABI
// of its own under AVX.)
[[gnu::always_inline]] inline void Load32(Chunk32& c, const uint8_t* p) { std::memcpy(&c, p, 32); }
[[gnu::always_inline]] inline void Store32(uint8_t* p, const Chunk32& c) { std::memcpy(p, &c, 32); }
[[gnu::always_inline]] inline void Copy32(uint8_t* to, const uint8_t* from) {
  Chunk32 c;
  Load32(c, from);
  Store32(to, c);
}

// A period of 16 to 63 bytes: the pattern (the `distance` bytes before
// out, already written) is taken in registers once and repeated with
// stores alone, so that no load waits for what the copy's own stores are
// still writing (a load that only partly overlaps a pending store waits
// until it reaches the cache: about a dozen cycles a chunk). `head` is the
// first 32 bytes of the repeated output (below 32 back, the period twice
// over, put together through a local once), `tail` the 32 that end a
// period; each step stores both, and the last step only what is still
// short of n.
[[gnu::always_inline]] inline void StorePeriod(uint8_t* out, size_t distance, size_t n) {
  const uint8_t* from = out - distance;
  Chunk32 head, tail;
  if (distance >= 32) {
    Load32(head, from);
    Load32(tail, out - 32);
  } else {
    uint8_t twice[48];
    Chunk16 a, b;
    std::memcpy(&a, from, 16);
    std::memcpy(&b, out - 16, 16);
    std::memcpy(twice, &a, 16);
    std::memcpy(twice + distance - 16, &b, 16);
    std::memcpy(twice + distance, &a, 16);
    std::memcpy(&head, twice, 32);
    tail = head;  // a period of 32 or less: the head holds it whole
  }
  size_t k = 0;
  if (distance > 32) {
    // Whole periods while one fits; then the head, and the tail only if
    // the head leaves bytes of the match unwritten.
    for (; k + distance <= n; k += distance) {
      Store32(out + k, head);
      Store32(out + k + distance - 32, tail);
    }
    if (k < n) {
      Store32(out + k, head);
      if (n - k > 32) Store32(out + k + distance - 32, tail);
    }
  } else {
    for (; k < n; k += distance) Store32(out + k, head);
  }
}

// A period of 2 to 7 bytes: the pattern repeated through a word (bytes past
// the period in the first load are not yet the match's and are masked
// off), stored every whole number of periods that fits a word.
[[gnu::always_inline]] inline void StoreShortPattern(uint8_t* out, size_t distance, size_t n) {
  uint64_t word;
  std::memcpy(&word, out - distance, 8);
  const unsigned periodBits = 8 * static_cast<unsigned>(distance);
  word &= (uint64_t{1} << periodBits) - 1;
  word |= word << periodBits;
  if (distance < 4) word |= word << (2 * periodBits);
  const size_t step = 8 / distance * distance;
  for (size_t k = 0; k < n; k += step) std::memcpy(out + k, &word, 8);
}

// A period of 8 to 15 bytes: the first and last word of the period, in
// registers, stored at each period (at most distance - 1 bytes past n).
[[gnu::always_inline]] inline void StorePattern8(uint8_t* out, size_t distance, size_t n) {
  uint64_t head, tail;
  std::memcpy(&head, out - distance, 8);
  std::memcpy(&tail, out - 8, 8);
  for (size_t k = 0; k < n; k += distance) {
    std::memcpy(out + k, &head, 8);
    std::memcpy(out + k + distance - 8, &tail, 8);
  }
}

}  // namespace match_copy

// Copies n bytes (at most the longest match) from distance back, each
// seeing the bytes the same copy has produced, and may write up to
// FastCopyOverrun - 1 bytes past them.
[[gnu::always_inline]] inline void FastCopyMatch(uint8_t* out, size_t distance, size_t n) {
  using namespace match_copy;
  const uint8_t* from = out - distance;
  if (distance >= 64) [[likely]] {
    // Each chunk read lies before the one written, and ends two chunks
    // before it or earlier. Most matches are short: one chunk.
    Copy32(out, from);
    for (size_t k = 32; k < n; k += 32) Copy32(out + k, from + k);
  } else if (distance >= 16) {
    if (n <= distance) {
      // Does not reach its own bytes: every byte it needs lies before out,
      // so both chunks are read before either is stored (the second read
      // would otherwise wait for the first store).
      Chunk32 a, b;
      Load32(a, from);
      if (n > 32) {
        Load32(b, from + 32);
        Store32(out, a);
        Store32(out + 32, b);
      } else {
        Store32(out, a);
      }
    } else {
      StorePeriod(out, distance, n);
    }
  } else if (distance >= 8) {
    if (n <= distance) {
      std::memcpy(out, from, 8);
      if (n > 8) std::memcpy(out + n - 8, from + n - 8, 8);
    } else {
      StorePattern8(out, distance, n);
    }
  } else if (distance == 1) {
    // A fill.
    Chunk32 fill = {};
    fill += from[0];
    for (size_t k = 0; k < n; k += 32) Store32(out + k, fill);
  } else {
    StoreShortPattern(out, distance, n);
  }
}

}  // namespace vudo
