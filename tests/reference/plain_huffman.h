// The code builder and the block writer's code walk as they were before
// they were made faster, kept unchanged as the oracles that the
// differential tests and encode_diff_fuzzer compare the library's with: a
// min-heap of node numbers whose weights sit in a separate array, leaf
// depths counted by recursion, and a walk that writes every code word
// through BitWriter::Write.
#pragma once

#include <cstdint>

#include "compress/bit_writer.h"
#include "compress/block_writer.h"

namespace vudo::reference {

// Same contract as vudo::BuildHuffmanCode.
int PlainBuildHuffmanCode(int symbolCount, const uint16_t* freq, uint8_t* lengths, uint16_t* codes);

// Same contract as vudo::AssignCodeWords.
void PlainAssignCodeWords(int symbolCount, const uint8_t* lengths, uint16_t* codes);

// Writes the codes of one block with the given code words (what the block
// writer sends after the tables).
void PlainWriteCodes(BitWriter& bits, const BlockCodes& codes, const uint8_t* symbolLengths,
                     const uint16_t* symbolCodes, const uint8_t* distanceLengths, const uint16_t* distanceCodes);

// The block as BlockEncoder::Write should send it: the encoder's tables,
// then the codes walked by PlainWriteCodes with canonical words assigned
// here from the encoder's lengths.
void PlainWriteBlock(BitWriter& bits, BlockEncoder& encoder, const BlockCodes& codes);

}  // namespace vudo::reference
