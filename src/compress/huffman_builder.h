// Code lengths (at most 16 bits) and canonical code words from the symbol
// counts of one block.
#pragma once

#include <cstdint>

namespace vudo {

// What BuildHuffmanCode returns when two or more symbols occur.
inline constexpr int MultipleSymbols = -1;

// Sets lengths[0, symbolCount) and, for symbols of non-zero length, their
// code words. The tree comes from a binary min-heap whose tie-breaks every
// stream reflects (the decoder never sees them, but the lengths do), so
// they are part of the output. With fewer than two symbols no tree is made:
// every length is 0 and the result is the one symbol that occurs (0 when
// none does), which the caller sends in the single-code form.
int BuildHuffmanCode(int symbolCount, const uint16_t* freq, uint8_t* lengths, uint16_t* codes);

// The canonical code words of a set of lengths: among words of one length
// the smaller symbol has the smaller word, and shorter words come first.
void AssignCodeWords(int symbolCount, const uint8_t* lengths, uint16_t* codes);

}  // namespace vudo
