// Reading a block header: the code count and the three code tables.
#pragma once

#include <cstdint>

#include "expand/bit_reader.h"
#include "expand/decode_table.h"
#include "format/format.h"

namespace vudo {

// The most bits a block header can take: its code count and the three
// tables at their longest (every length sent, each in its longest form).
inline constexpr uint64_t MaxBlockHeaderBits =
    format::CodeCountBits +
    (format::LengthCodeTable.countBits + format::LengthCodeSymbolCount * (format::MaxCodeLength - 3) +
     format::ZeroRunFieldBits) +
    (format::SymbolTableCountBits + format::SymbolCount * (format::MaxCodeLength + format::LongZeroRunBits)) +
    (format::DistanceTable.countBits + format::DistanceSymbolCount * (format::MaxCodeLength - 3));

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

}  // namespace vudo
