// Expansion of damaged VALID streams.
//
// Random bytes almost never get past the first block's tables, so this
// target keeps its units close to real streams. Every unit is a compressed
// stream. The custom mutator first makes sure it holds a valid one: when the
// unit does not expand (or now and then anyway, for variety) it takes the
// unit's bytes as raw data, lets libFuzzer mutate them, and compresses them
// into a fresh stream. Then it damages the stream the way storage and
// transport do, with one to three of: a bit flip in the block tables (the
// first ~100 bytes), a bit flip anywhere, a new header (0, negative, one
// more or less, half, double, random), a cut at any length, a bit inserted or
// deleted (which shifts every later field, block boundaries included), a
// random table byte, a zeroed range. A quarter of the units stay undamaged so
// that the checks below also see real streams.
//
// The checks relate runs that must agree, since without a checksum the bytes
// themselves cannot be judged:
//  - the result is a code of the interface; on failure nothing is written;
//  - a capacity of the header decodes in place, a smaller one decodes in
//    chunks into a discarding sink: one succeeds exactly when the other says
//    "does not fit", and both fail otherwise;
//  - a stream that expands also expands, to the same bytes, with junk after
//    it, and with a smaller header to the first bytes of its result.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "vudo.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace {

using Bytes = std::vector<uint8_t>;

// Larger headers only cost time here; the expansion target covers them.
constexpr int32_t kMaxHeader = 1 << 22;
constexpr size_t kTableBytes = 104;

int32_t HeaderOf(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  uint32_t h = data[0] | data[1] << 8 | data[2] << 16 | static_cast<uint32_t>(data[3]) << 24;
  return static_cast<int32_t>(h);
}

void SetHeader(uint8_t* data, int32_t header) {
  for (int i = 0; i < 4; ++i) data[i] = static_cast<uint8_t>(static_cast<uint32_t>(header) >> (8 * i));
}

struct Run {
  int32_t code;
  Bytes out;  // the result on success
};

Run Expand(const uint8_t* data, size_t size, int32_t capacity) {
  Bytes out(static_cast<size_t>(std::max(capacity, 0)) + 1, 0xA5);
  int32_t inLength = static_cast<int32_t>(size);
  int32_t outLength = capacity;
  int32_t code = ExpandIt(data, out.data(), &inLength, &outLength);
  if (code >= 0) {
    if (code > capacity || outLength != code || out[static_cast<size_t>(capacity)] != 0xA5) __builtin_trap();
    out.resize(static_cast<size_t>(code));
    return {code, std::move(out)};
  }
  if (code != VUDO_RUN_FAILED && code != VUDO_DOES_NOT_FIT) __builtin_trap();
  if (outLength != capacity) __builtin_trap();
  for (uint8_t b : out)
    if (b != 0xA5) __builtin_trap();
  return {code, {}};
}

bool ExpandsWithin(const uint8_t* data, size_t size) {
  int32_t header = HeaderOf(data, size);
  if (size < 4 || header > kMaxHeader) return false;
  return Expand(data, size, std::max(header, 0)).code >= 0;
}

bool GetBit(const uint8_t* data, size_t bit) { return data[bit / 8] >> (7 - bit % 8) & 1; }
void PutBit(uint8_t* data, size_t bit, bool v) {
  uint8_t mask = static_cast<uint8_t>(0x80 >> (bit % 8));
  data[bit / 8] = static_cast<uint8_t>(v ? data[bit / 8] | mask : data[bit / 8] & ~mask);
}

// Replaces the unit by the compressed form of a mutated copy of its bytes.
size_t FreshStream(uint8_t* data, size_t size, size_t maxSize) {
  if (maxSize < 16) return size;
  Bytes raw(data, data + size);
  if (raw.empty()) raw.push_back(0);
  const size_t start = raw.size();
  raw.resize(maxSize);
  size_t rawSize = LLVMFuzzerMutate(raw.data(), start, maxSize);
  Bytes packed(maxSize);
  for (;; rawSize /= 2) {
    int32_t inLength = static_cast<int32_t>(rawSize);
    int32_t outLength = static_cast<int32_t>(maxSize);
    int32_t n = CompressIt(raw.data(), packed.data(), &inLength, &outLength);
    if (n >= 0) {
      std::memcpy(data, packed.data(), static_cast<size_t>(n));
      return static_cast<size_t>(n);
    }
    if (rawSize == 0) return size;  // not even the empty stream fits
  }
}

size_t Damage(uint8_t* data, size_t size, std::minstd_rand& rng) {
  if (size <= 4) return size;
  const size_t bits = size * 8;
  const size_t tableBits = (std::min(size, kTableBytes) - 4) * 8;
  switch (rng() % 8) {
    case 0:  // a flip in the block tables
      data[4 + rng() % (tableBits / 8)] ^= static_cast<uint8_t>(1u << rng() % 8);
      break;
    case 1: {  // a flip anywhere after the header
      size_t bit = 32 + rng() % (bits - 32);
      PutBit(data, bit, !GetBit(data, bit));
      break;
    }
    case 2: {
      const int64_t h = HeaderOf(data, size);
      const int64_t choices[] = {0, -1, INT32_MIN, 1, h - 1, h + 1, h / 2, h * 2,
                                 static_cast<int64_t>(rng() % kMaxHeader)};
      int64_t pick = choices[rng() % (sizeof choices / sizeof choices[0])];
      SetHeader(data, static_cast<int32_t>(std::clamp<int64_t>(pick, INT32_MIN, kMaxHeader)));
      break;
    }
    case 3:  // a cut, sometimes inside the header
      return rng() % 8 == 0 ? rng() % 4 : 4 + rng() % (size - 3);
    case 4: {  // a bit inserted: the rest moves one bit later, the last falls off
      size_t at = 32 + rng() % (bits - 32);
      for (size_t b = bits - 1; b > at; --b) PutBit(data, b, GetBit(data, b - 1));
      PutBit(data, at, rng() & 1);
      break;
    }
    case 5: {  // a bit deleted: the rest moves one bit earlier
      size_t at = 32 + rng() % (bits - 32);
      for (size_t b = at; b + 1 < bits; ++b) PutBit(data, b, GetBit(data, b + 1));
      PutBit(data, bits - 1, false);
      break;
    }
    case 6:
      data[4 + rng() % (tableBits / 8)] = static_cast<uint8_t>(rng());
      break;
    case 7: {
      size_t from = 4 + rng() % (size - 4);
      size_t n = std::min<size_t>(size - from, 1 + rng() % 16);
      std::memset(data + from, 0, n);
      break;
    }
  }
  return size;
}

}  // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned seed) {
  std::minstd_rand rng(seed);
  if (!ExpandsWithin(data, size) || rng() % 8 == 0) size = FreshStream(data, size, maxSize);
  if (rng() % 4 == 0) return size;
  for (int k = 1 + static_cast<int>(rng() % 3); k > 0; --k) size = Damage(data, size, rng);
  return size;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const int32_t header = HeaderOf(data, size);
  if (header > kMaxHeader) return 0;

  const Run full = Expand(data, size, std::max(header, 0));
  if (size < 4 && full.code != VUDO_RUN_FAILED) __builtin_trap();
  if (full.code == VUDO_DOES_NOT_FIT) __builtin_trap();
  if (full.code >= 0 && full.code != std::max(header, 0)) __builtin_trap();
  if (header <= 0) return 0;

  // The chunked path agrees with the in-place one.
  const int32_t smaller = (data[size - 1] & 1) ? header - 1 : header / 2;
  const Run cut = Expand(data, size, smaller);
  if (cut.code != (full.code >= 0 ? VUDO_DOES_NOT_FIT : VUDO_RUN_FAILED)) __builtin_trap();
  if (full.code < 0) return 0;

  // Junk after a complete stream is never read.
  Bytes longer(data, data + size);
  for (int i = 0; i < 8; ++i) longer.push_back(static_cast<uint8_t>(0xFF - 37 * i));
  const Run junk = Expand(longer.data(), longer.size(), header);
  if (junk.code != full.code || junk.out != full.out) __builtin_trap();

  // A smaller header stops early with the first bytes of the same result.
  if (header >= 2) {
    const int32_t k = header / 2;
    Bytes prefix(data, data + size);
    SetHeader(prefix.data(), k);
    const Run part = Expand(prefix.data(), prefix.size(), k);
    if (part.code != k || !std::equal(part.out.begin(), part.out.end(), full.out.begin())) __builtin_trap();
  }
  return 0;
}
