// Where a stream ends: the header, then the body up to the byte that holds
// the last bit the reader took (a writer pads that byte with zero bits).
// What follows is not part of it: the reader stops after the header's count
// of bytes, so bytes joined on after a stream are found only this way.
#pragma once

#include <cstddef>
#include <cstdint>

#include "expand/bit_reader.h"
#include "format/format.h"

namespace vudo {

// The body a writer puts after a header of 0 (empty data): one block header
// with a code count of 0 and three tables in single-code form naming symbol
// 0, which is 52 zero bits, padded to 7 bytes. Its code count would mean
// 65536 codes, so it cannot be read as a block: it is recognised as it is.
inline constexpr size_t EmptyBodyBytes = 7;

// The length of a stream whose header is 0 or less, from the bytes after the
// header (available of them): the header and the empty body when they
// follow it, else the header alone, since the reader takes nothing more.
inline size_t EmptyStreamLength(const uint8_t* body, size_t available) {
  if (available < EmptyBodyBytes) return format::HeaderBytes;
  for (size_t i = 0; i < EmptyBodyBytes; ++i)
    if (body[i] != 0) return format::HeaderBytes;
  return format::HeaderBytes + EmptyBodyBytes;
}

// The bits of the body the reader has taken, given where the bytes at `next`
// lie in the body: the bytes it has moved past, zero bytes fetched past the
// end included, less the bits it still holds.
inline uint64_t BitsTaken(const BitReader& reader, uint64_t nextOffset) {
  return (nextOffset + reader.padBytes) * 8 - reader.held;
}

// The length of a stream whose body's reader took `bits`.
inline uint64_t StreamLength(uint64_t bits) { return format::HeaderBytes + (bits + 7) / 8; }

}  // namespace vudo
