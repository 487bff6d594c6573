// Reading a block header: the code count and the three code tables.
#pragma once

#include <cstdint>

#include "expand/bit_reader.h"
#include "reference/decode_table.h"

namespace vudo::reference {

// The codes of the current block.
struct BlockTables {
  SymbolDecodeTable symbols;
  DistanceDecodeTable distances;
  LengthCodeDecodeTable lengthCodes;  // needed only while the header is read
};

// Reads the header at the reader's position into tables and returns the
// block's code count (0 meaning 65536: the caller's count wraps). Throws
// CorruptStream for tables that cannot be decoded by, and for a stream
// that has already run out (every header consumes bits, so one read from
// zero bits past the end is not data).
uint16_t ReadBlockHeader(BitReader& reader, BlockTables& tables);

}  // namespace vudo::reference
