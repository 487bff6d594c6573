#include "expand/block_header.h"

#include <algorithm>

namespace vudo {

namespace {

using namespace format;

constexpr uint16_t FusedBlockCodes = 1024;

// A small table: lengths of 3 bits, and from 7 on a run of 1 bits ended by
// a 0, each only looked at and then consumed in one step.
template <typename Table>
void ReadSmallTable(BitReader& reader, const SmallTableForm& form, Table& table) {
  const int n = static_cast<int>(reader.Read(form.countBits));
  if (n == 0) {
    table.SetSingle(reader.Read(form.countBits));
    return;
  }
  if (n > form.symbolCount) throw CorruptStream();
  uint8_t* lengths = table.Lengths();
  int i = 0;
  while (i < n) {
    reader.Need(MaxCodeLength);
    const uint32_t window = reader.Peek(16);
    unsigned v = window >> (16 - SmallLengthBits);
    if (v == SmallLengthEscape) {
      for (unsigned probe = 1u << (15 - SmallLengthBits); window & probe; probe >>= 1) ++v;
    }
    if (v > MaxCodeLength) throw CorruptStream();
    reader.Consume(v < SmallLengthEscape ? SmallLengthBits : v - 3);
    lengths[i++] = static_cast<uint8_t>(v);
    if (i == form.zeroRunIndex) {
      // May define lengths past n; they are zeros within the alphabet.
      for (unsigned z = reader.Read(ZeroRunFieldBits); z > 0; --z) lengths[i++] = 0;
    }
  }
  std::fill(lengths + std::min(i, form.symbolCount), lengths + form.symbolCount, uint8_t{0});
  table.Build();
}

// The symbol lengths, coded with the length-code table. Returns whether
// they are to be built into the table (not for a single-code form), which
// waits for the distance code.
bool ReadSymbolLengths(BitReader& stream, const LengthCodeDecodeTable& lengthCodes, SymbolDecodeTable& symbols) {
  // A copy in a local, so that the byte stores of the lengths cannot make
  // the compiler reload it.
  BitReader reader = stream;
  const int n = static_cast<int>(reader.Read(SymbolTableCountBits));
  if (n == 0) {
    symbols.SetSingle(reader.Read(SymbolTableCountBits));
    stream = reader;
    return false;
  }
  if (n > SymbolCount) throw CorruptStream();
  uint8_t* lengths = symbols.Lengths();
  int i = 0;
  while (i < n) {
    reader.Need(MaxCodeLength);
    const uint16_t e = lengthCodes.Lookup(reader.Peek(16));
    reader.Consume(entry::Length(e));
    const int code = static_cast<int>(entry::Symbol(e));
    if (code > LongZeroRunCode) {
      lengths[i++] = static_cast<uint8_t>(code - LengthCodeBias);
      continue;
    }
    const int run = code == ZeroLengthCode    ? 1
                    : code == ShortZeroRunCode ? static_cast<int>(reader.Read(ShortZeroRunBits)) + ShortZeroRunMin
                                               : static_cast<int>(reader.Read(LongZeroRunBits)) + LongZeroRunMin;
    // A run may not define more lengths than the table's count.
    if (i + run > n) throw CorruptStream();
    std::fill(lengths + i, lengths + i + run, uint8_t{0});
    i += run;
  }
  std::fill(lengths + i, lengths + SymbolCount, uint8_t{0});
  stream = reader;
  return true;
}

}  // namespace

uint16_t ReadBlockHeader(BitReader& reader, BlockTables& tables) {
  if (reader.PastEnd()) throw CorruptStream();
  const uint16_t codes = static_cast<uint16_t>(reader.Read(CodeCountBits));
  ReadSmallTable(reader, LengthCodeTable, tables.lengthCodes);
  const bool symbolsToBuild = ReadSymbolLengths(reader, tables.lengthCodes, tables.symbols);
  ReadSmallTable(reader, DistanceTable, tables.distances);
  if (symbolsToBuild) {
    // The fast loops and the fusing look distances up in the index.
    if (tables.distances.Single() != 0) tables.distances.FillSingle();
    // Fused entries cost their making: they pay only over many codes (a
    // count of 0 is 65536).
    const bool fuse = codes == 0 || codes >= FusedBlockCodes;
    tables.symbols.Build(fuse ? tables.distances.EntryData() : nullptr);
  }
  return codes;
}

}  // namespace vudo
