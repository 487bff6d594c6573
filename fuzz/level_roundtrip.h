// The round trip of one group of compression levels: the first byte picks
// the level of the group and how often the rest is repeated (to reach
// across windows, segments, block queues and chunks); the stream must stay
// within VUDO_COMPRESS_BOUND, be the same on a second call and on three
// threads, and expand to the input in the library's decoder and in the
// plain one.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "internal.h"
#include "reference/plain_expand.h"
#include "vudo.h"

inline int LevelRoundTrip(const uint8_t* data, size_t size, const int* levels, int levelCount) {
  if (size == 0 || size > (1u << 16)) return 0;
  const int level = levels[data[0] % levelCount];
  const int repeats = 1 + (data[0] / levelCount) % 8;
  std::vector<uint8_t> input;
  for (int r = 0; r < repeats; ++r) input.insert(input.end(), data + 1, data + size);
  const int32_t inLength = static_cast<int32_t>(input.size());

  const int64_t bound = VUDO_COMPRESS_BOUND(inLength);
  std::vector<uint8_t> packed(static_cast<size_t>(bound));
  int32_t packedLength = static_cast<int32_t>(bound);
  const int32_t packedSize = CompressItAtLevel(input.data(), packed.data(), &inLength, &packedLength, level);
  // The header and at least one byte of blocks (the empty input: 11 bytes).
  if (packedSize < (input.empty() ? 11 : 5) || packedSize != packedLength || packedSize > bound) __builtin_trap();
  packed.resize(static_cast<size_t>(packedSize));

  std::vector<uint8_t> again(static_cast<size_t>(packedSize));
  int32_t againLength = packedSize;
  if (CompressItAtLevel(input.data(), again.data(), &inLength, &againLength, level) != packedSize) __builtin_trap();
  if (again != packed) __builtin_trap();

  if (input.size() > vudo::levels::ChunkBytes) {
    vudo::MemorySink threaded;
    vudo::levels::CompressAtLevel(input.data(), input.size(), threaded, level, 3);
    if (threaded.Total() != packed.size()) __builtin_trap();
    std::vector<uint8_t> bytes(packed.size());
    threaded.CopyTo(bytes.data());
    if (bytes != packed) __builtin_trap();
  }

  std::vector<uint8_t> out(input.size() + 1);
  int32_t outLength = inLength;
  if (ExpandIt(packed.data(), out.data(), &packedSize, &outLength) != inLength) __builtin_trap();
  if (!input.empty() && std::memcmp(out.data(), input.data(), input.size()) != 0) __builtin_trap();

  std::vector<uint8_t> plain;
  if (vudo::reference::PlainExpand(packed.data(), packed.size(), plain) != inLength) __builtin_trap();
  if (plain != input) __builtin_trap();
  return 0;
}
