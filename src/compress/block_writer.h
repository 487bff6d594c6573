// Queues the parser's literals and matches, counting symbol and distance
// frequencies as they arrive, and writes them out as blocks: code count,
// the three code tables, then the codes with this block's code words.
#pragma once

#include <array>
#include <cstdint>

#include "compress/bit_writer.h"
#include "format/format.h"

namespace vudo {

// Writes a small table (the length-code or the distance table) of lengths.
void WriteSmallTable(BitWriter& bits, const format::SmallTableForm& form, const uint8_t* lengths);

class BlockWriter {
 public:
  // The code queue: groups of up to eight codes behind a flag byte (bit 7
  // for the first code; 1 = match). A literal is its byte; a match is
  // length - 3, then the distance field high byte first. A group takes up
  // to 25 bytes, so a block is cut when a group starts within 24 bytes of
  // the end: at most 14544 codes.
  static constexpr int QueueSize = 16384;
  static constexpr int FlushThreshold = QueueSize - 24;

  explicit BlockWriter(BitWriter& bits);
  BlockWriter(const BlockWriter&) = delete;
  BlockWriter& operator=(const BlockWriter&) = delete;

  void Literal(uint8_t byte) { Queue(byte, 0); }
  // distanceField: the distance minus one, 0 to 8191.
  void Match(int length, uint32_t distanceField) {
    Queue(static_cast<uint16_t>(format::MatchSymbol(length)), static_cast<uint16_t>(distanceField));
  }
  // Writes the last block (the only one, holding no code, for empty data).
  void Finish() { FlushBlock(); }

 private:
  void Queue(uint16_t symbol, uint16_t distanceField) {
    flagMask_ >>= 1;
    if (flagMask_ == 0) {
      flagMask_ = 128;
      if (queued_ >= FlushThreshold) {
        FlushBlock();
        queued_ = 0;
      }
      flagPos_ = queued_;
      queue_[queued_++] = 0;
    }
    queue_[queued_++] = static_cast<uint8_t>(symbol);
    ++symbolFreq_[symbol];
    ++codeCount_;
    if (symbol >= format::LiteralCount) {
      queue_[flagPos_] = static_cast<uint8_t>(queue_[flagPos_] | flagMask_);
      queue_[queued_++] = static_cast<uint8_t>(distanceField >> 8);
      queue_[queued_++] = static_cast<uint8_t>(distanceField & 0xFF);
      ++distanceFreq_[format::DistanceSymbol(distanceField)];
    }
  }

  void FlushBlock();
  void WriteSymbolTable();
  void WriteCodes();

  BitWriter& bits_;
  std::array<uint8_t, QueueSize> queue_;
  int queued_ = 0;
  int flagPos_ = 0;
  unsigned flagMask_ = 0;
  unsigned codeCount_ = 0;

  std::array<uint16_t, format::SymbolCount> symbolFreq_{};
  std::array<uint16_t, format::DistanceSymbolCount> distanceFreq_{};
  // This block's codes.
  std::array<uint8_t, format::SymbolCount> symbolLengths_;
  std::array<uint16_t, format::SymbolCount> symbolCodes_;
  std::array<uint8_t, format::LengthCodeSymbolCount> lengthCodeLengths_;
  std::array<uint16_t, format::LengthCodeSymbolCount> lengthCodeCodes_;
  std::array<uint8_t, format::DistanceSymbolCount> distanceLengths_;
  std::array<uint16_t, format::DistanceSymbolCount> distanceCodes_;
};

}  // namespace vudo
