// Inputs whose compressed streams end a block where a bit reader is weakest:
// the last code of a full block is a far match with long code words (a rare
// length, a distance with 10 to 12 extra bits, skewed statistics: up to
// 16 + 13 + 12 = 41 bits), and only one or a few codes follow in the next
// block, at the very end of the stream.
//
// The generator writes each input as a planned sequence of literals and
// matches that the compressor is bound to parse exactly that way: every
// 3-byte string that starts a literal is new, and every match copies bytes
// that occur nowhere else. Knowing the codes, it knows how the compressor
// fills its block buffer (a flag byte per group of 8 codes, 1 byte per
// literal, 3 per match; a block ends at the first group start with 16360
// bytes or more stored), and so places the far match as the last code of
// the block. The contents around it vary from seed to seed, which moves the
// block end through every bit position.
//
// What comes right before the far match decides how many bits a reader that
// tops up a word at a time still holds when the far match starts: after a
// long code and a literal of about 10 bits it has topped up at the literal
// and holds 44 to 54, too few for 41 bits and then the next block's 16-bit
// count. Where the next block is one literal (52 bits), that order suits
// best; where it is one far match (60 to 71 bits), a plain literal does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "support/test_support.h"

namespace vudo_test {

// What follows the block that the far match ends.
enum class BlockEndTail : uint8_t {
  OneLiteral,    // one literal: a last block of single-code tables, 52 bits
  OneMatch,      // one match: 52 bits and its distance's extra bits
  SameMatches,   // 2 to 4 matches of one length and distance class
  FewLiterals,   // 2 to 8 literals, with tables of their own
  AnotherBlock,  // ordinary data, so the far match ends a block mid-stream
};

struct BlockEndShape {
  uint32_t seed = 1;      // the byte values and where the codes go
  int flatAlphabet = 64;  // 36 to 200 common literal values
  // 0 to 12 rare literal values counted 1, 2, 3, 5, 8, ... in the block.
  // With 9 or 10 of them and 56 to 80 common values, the far match's length
  // mostly gets a 16-bit code, otherwise 15 bits.
  int rareLiterals = 9;
  // 1 to 14 distance classes counted 1, 1, 2, 3, 5, ... (the far match's
  // class being one counted once): with 14, its code is 12 or 13 bits.
  int distanceClasses = 14;
  int farLength = 200;     // 7 to 256
  int farClass = 13;       // 11 to 13: 10 to 12 extra bits
  int farDistance = 6000;  // wanted distance, within the class
  BlockEndTail tail = BlockEndTail::OneLiteral;
  int tailCount = 1;       // codes after the far match (AnotherBlock: up to 20000)
  int tailClass = 13;      // 0 to 13: distance class of the tail's matches
  bool leadingBlock = false;  // an ordinary full block before the shaped one
  // The codes before the far match: 0 any, 1 a literal, 2 a match, 3 a long
  // match and then a literal, 4 a long match and then a literal with a code
  // of about 10 bits.
  int beforeFar = 4;
};

// A shape for case number `seed`, most of them in the reader's weak spot.
BlockEndShape ShapeFromSeed(uint32_t seed);
// A shape steered by arbitrary bytes (fuzzing): each field from one byte,
// the rest hashed into the seed.
BlockEndShape ShapeFromBytes(const uint8_t* data, size_t size);

// Where the far match went in the input that BlockEndInput made.
struct BlockEndPlan {
  bool steered = false;  // false: no attempt fitted, the bytes are just a fair input
  int farDistance = 0;
  int farLength = 0;
  size_t farEnd = 0;     // input offset just past the far match
};

// The input for a shape; the same shape always gives the same bytes.
Bytes BlockEndInput(const BlockEndShape& shape, BlockEndPlan* plan = nullptr);

std::string Describe(const BlockEndShape& shape);

}  // namespace vudo_test
