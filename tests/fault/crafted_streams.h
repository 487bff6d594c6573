// Hand-made streams for the fault and measuring programs: a decompression
// bomb and streams of one-byte blocks that each make the decoder build its
// tables afresh.
#pragma once

#include <cstdint>

#include "support/test_support.h"

namespace vudo_fault {

using vudo_test::BitString;
using vudo_test::Bytes;

// Output of one block of 65536 matches of 256 bytes.
inline constexpr int64_t kBombBlockBytes = int64_t{65536} * 256;

// A valid stream of `header` bytes (1 or more) under 1 KB for any header:
// as many literals as the distance in a block of single-code tables, then
// blocks whose count 0 means 65536 codes, each a match of 256 that takes no
// bits. Each such block is 52 bits and yields 16 MiB. The distance is 1
// (distanceSymbol 0) or 2 (distanceSymbol 1), which copy differently.
inline Bytes Bomb(int32_t header, uint8_t literal = 'B', unsigned distanceSymbol = 0) {
  const unsigned distance = distanceSymbol + 1;
  BitString bits;
  // count; length codes: single 0; symbols: single literal; distances: single 0
  bits.Put(16, distance).Put(5, 0).Put(5, 0).Put(9, 0).Put(9, literal).Put(4, 0).Put(4, 0);
  for (int64_t made = distance; made < header; made += kBombBlockBytes) {
    // count 0 (65536); single symbol 509 (length 256); single distance
    bits.Put(16, 0).Put(5, 0).Put(5, 0).Put(9, 0).Put(9, 509).Put(4, 0).Put(4, distanceSymbol);
  }
  return bits.Stream(header);
}

// One block holding one literal with ordinary (not single-code) tables: the
// length-code code has codes 10 and 11 (lengths 8 and 9) of one bit each;
// symbols 0 and 1 have length 8, the other 508 length 9, a complete code;
// distance symbols 0 and 1 have one bit each. Every such block makes the
// decoder read 510 lengths and build all three tables for a single byte.
inline void FullTableBlock(BitString& bits, uint8_t literal) {
  bits.Put(16, 1);
  bits.Put(5, 12).Put(9, 0).Put(2, 3).Put(12, 0).Put(3, 1).Put(3, 1);
  bits.Put(9, 510).Put(2, 0);
  for (int s = 2; s < 510; ++s) bits.Put(1, 1);
  bits.Put(4, 2).Put(3, 1).Put(3, 1);
  // Canonical words: 0 and 1 take 8 bits; from symbol 2 on 9 bits, from 4.
  if (literal < 2) {
    bits.Put(8, literal);
  } else {
    bits.Put(9, 4u + literal - 2u);
  }
}

// One block of one byte whose tables cost the fewest bits and still make
// the decoder build every table: the length codes in single-code form (all
// code lengths 1, taking no bits), symbols 0 and 1 with one bit each, and
// distance symbols 0 and 1 with one bit each; 46 bits in all. The symbol
// table is filled in full (4096 entries) whatever the code.
inline void MinimalTableBlock(BitString& bits, uint8_t literal) {
  bits.Put(16, 1);
  bits.Put(5, 0).Put(5, 3);  // single length code 3: length 1
  bits.Put(9, 2);            // two lengths, no bits each
  bits.Put(4, 2).Put(3, 1).Put(3, 1);
  bits.Put(1, literal & 1);
}

// As MinimalTableBlock, but with all 256 literals of 8 bits: 256 lengths to
// read (no bits each) for 5 more bits per block.
inline void ByteTableBlock(BitString& bits, uint8_t literal) {
  bits.Put(16, 1);
  bits.Put(5, 0).Put(5, 10);  // single length code 10: length 8
  bits.Put(9, 256);
  bits.Put(4, 2).Put(3, 1).Put(3, 1);
  bits.Put(8, literal);  // canonical: equal lengths, so the word is the symbol
}

using BlockMaker = void (*)(BitString&, uint8_t);

// `blocks` blocks of one byte each, made by `make`: the slowest inputs per
// byte. Byte i is i * 37 (its low bit for MinimalTableBlock).
inline Bytes OneByteBlocks(int32_t blocks, BlockMaker make = FullTableBlock) {
  BitString bits;
  for (int32_t i = 0; i < blocks; ++i) make(bits, static_cast<uint8_t>(i * 37));
  return bits.Stream(blocks);
}

inline Bytes SlowStream(int32_t blocks) { return OneByteBlocks(blocks, FullTableBlock); }

}  // namespace vudo_fault
