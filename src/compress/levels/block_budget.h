// Blocks whose ends the parser picks, kept within VUDO_COMPRESS_BOUND.
//
// The bound allows 16 bits per input byte (the longest code word) and 8625
// table bits per 14543 input bytes (the fewest a full block queue covers),
// plus one block. A block ended by a full queue covers 14543 bytes or more,
// so it always fits; any other end is taken only while the chunk's bits so
// far stay within 16 per byte plus 8625 per whole 14543 bytes covered, and
// otherwise the block goes on. The chunk's last block then adds at most
// 16 bits per byte and one table allowance: a chunk of L bytes stays within
// 16 L + 8625 ceil(L / 14543) bits. Chunks of a multiple of 14543 bytes (all
// but the last) add up to the bound's 16 n + 8625 (n / 14543 + 1).
#pragma once

#include <cstdint>

#include "compress/bit_writer.h"
#include "compress/block_writer.h"
#include "format/format.h"

namespace vudo::levels {

inline constexpr uint64_t MostTableBits = 8625;
inline constexpr uint64_t FullBlockBytes = 14543;
inline constexpr uint64_t MostCodeBitsPerByte = format::MaxCodeLength;

class BudgetedBlocks {
 public:
  explicit BudgetedBlocks(BitWriter& bits) : bits_(bits) { codes_.Clear(); }
  BudgetedBlocks(const BudgetedBlocks&) = delete;
  BudgetedBlocks& operator=(const BudgetedBlocks&) = delete;

  void Literal(uint8_t byte) { Queue(byte, 0, 1); }
  void Match(int length, uint32_t distanceField) {
    Queue(static_cast<uint16_t>(format::MatchSymbol(length)), static_cast<uint16_t>(distanceField),
          static_cast<unsigned>(length));
  }

  // Ends the block here if the budget allows (see above); false when the
  // block goes on.
  bool EndBlock() {
    if (codes_.codeCount == 0) return true;
    const uint64_t bits = encoder_.Bits(codes_);
    const uint64_t covered = bytes_ + blockBytes_;
    if (bitsSoFar_ + bits > MostCodeBitsPerByte * covered + MostTableBits * (covered / FullBlockBytes)) {
      return false;
    }
    Write(bits);
    return true;
  }
  // The chunk's last block.
  void Finish() {
    if (codes_.codeCount != 0) Write(encoder_.Bits(codes_));
  }
  uint64_t BitsWritten() const { return bitsSoFar_; }

 private:
  void Queue(uint16_t symbol, uint16_t distanceField, unsigned bytes) {
    if (!codes_.Add(symbol, distanceField)) {
      // A full queue: 14543 bytes or more, always within the budget.
      Write(encoder_.Bits(codes_));
      codes_.Add(symbol, distanceField);
    }
    blockBytes_ += bytes;
  }
  void Write(uint64_t bits) {
    encoder_.Write(bits_, codes_);
    bitsSoFar_ += bits;
    bytes_ += blockBytes_;
    blockBytes_ = 0;
    codes_.Clear();
  }

  BitWriter& bits_;
  BlockCodes codes_;
  BlockEncoder encoder_;
  uint64_t bitsSoFar_ = 0;
  uint64_t bytes_ = 0;       // input bytes of the blocks written
  uint64_t blockBytes_ = 0;  // of the open block
};

}  // namespace vudo::levels
