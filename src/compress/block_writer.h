// Queues the parser's literals and matches, counting symbol and distance
// frequencies as they arrive, and writes them out as blocks. The queue and
// the writing are apart, so that another thread can write a full block.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "compress/bit_writer.h"
#include "format/format.h"

namespace vudo {

// Writes a small table (the length-code or the distance table) of lengths.
void WriteSmallTable(BitWriter& bits, const format::SmallTableForm& form, const uint8_t* lengths);

// One block's codes as the parser hands them in: groups of up to eight
// codes behind a flag byte (bit 7 for the first code; 1 = match). A literal
// is its byte; a match is length - 3, then the distance field high byte
// first. A group takes up to 25 bytes, so a block is cut when a group starts
// within 24 bytes of the end: at most 14544 codes.
struct BlockCodes {
  static constexpr int QueueSize = 16384;
  static constexpr int FlushThreshold = QueueSize - 24;

  // Where the queue ends. A parse loop keeps these in a local
  // (CodeCursor): held here, they were reloaded after every byte stored
  // into the queue or by the finder (one core up to 2% faster on the
  // corpus).
  struct End {
    int queued;
    int flagPos;
    unsigned flagMask;
    unsigned codeCount;
    // The flag byte of the group at flagPos, also in the queue: a match
    // stores it whole rather than or-ing its bit into the queue's byte,
    // whose load waited on the byte's last store (an image, 8 threads: the
    // parsing thread's hottest instruction; the call 6-11% faster).
    unsigned flags;
  };
  End TakeEnd() const { return End{queued, flagPos, flagMask, codeCount, flags}; }
  void PutEnd(const End& at) {
    queued = at.queued;
    flagPos = at.flagPos;
    flagMask = at.flagMask;
    codeCount = at.codeCount;
    flags = at.flags;
  }

  // Adds a code; false, adding nothing, when the block is full and has to
  // be written before the code can start the next one.
  bool Add(uint16_t symbol, uint16_t distanceField) {
    End at = TakeEnd();
    const bool added = Add(at, symbol, distanceField);
    PutEnd(at);
    return added;
  }
  // The same with the queue's end in at; without Count the frequencies are
  // left for CountQueued.
  template <bool Count = true>
  bool Add(End& at, uint16_t symbol, uint16_t distanceField) {
    if (at.flagMask <= 1 && at.queued >= FlushThreshold) return false;
    at.flagMask >>= 1;
    if (at.flagMask == 0) {
      at.flagMask = 128;
      at.flagPos = at.queued;
      at.flags = 0;
      queue[at.queued++] = 0;
    }
    queue[at.queued++] = static_cast<uint8_t>(symbol);
    if constexpr (Count) ++symbolFreq[symbol];
    ++at.codeCount;
    if (symbol >= format::LiteralCount) {
      at.flags |= at.flagMask;
      queue[at.flagPos] = static_cast<uint8_t>(at.flags);
      queue[at.queued++] = static_cast<uint8_t>(distanceField >> 8);
      queue[at.queued++] = static_cast<uint8_t>(distanceField & 0xFF);
      if constexpr (Count) ++distanceFreq[format::DistanceSymbol(distanceField)];
    }
    return true;
  }
  // Counts the frequencies of the queued codes, added without counting.
  void CountQueued();
  void Clear() {
    queued = 0;
    flagPos = 0;
    flagMask = 0;
    codeCount = 0;
    flags = 0;
    symbolFreq.fill(0);
    distanceFreq.fill(0);
  }

  // Slack: CodeCursor::QueueEach writes a whole word at each code.
  std::array<uint8_t, QueueSize + 3> queue;
  int queued = 0;
  int flagPos = 0;
  unsigned flagMask = 0;
  unsigned codeCount = 0;
  unsigned flags = 0;
  std::array<uint16_t, format::SymbolCount> symbolFreq{};
  std::array<uint16_t, format::DistanceSymbolCount> distanceFreq{};
};

// Writes blocks: code count, the three code tables, then the codes with
// this block's code words.
class BlockEncoder {
 public:
  void Write(BitWriter& bits, const BlockCodes& codes);
  // What Write sends before the codes: code count and tables; the code
  // lengths below are then this block's.
  void WriteTables(BitWriter& bits, const BlockCodes& codes) {
    WriteHead(bits, codes.codeCount, codes.symbolFreq.data(), codes.distanceFreq.data());
  }
  // The bits that Write would send for a block of codeCount codes with
  // these counts (code count, tables, codes), without writing; after it the
  // lengths below are that block's code lengths.
  uint64_t Bits(unsigned codeCount, const uint16_t* symbolFreq, const uint16_t* distanceFreq);
  uint64_t Bits(const BlockCodes& codes) {
    return Bits(codes.codeCount, codes.symbolFreq.data(), codes.distanceFreq.data());
  }
  const uint8_t* SymbolLengths() const { return symbolLengths_.data(); }
  const uint8_t* DistanceLengths() const { return distanceLengths_.data(); }

 private:
  template <typename Out>
  void WriteHead(Out& bits, unsigned codeCount, const uint16_t* symbolFreq, const uint16_t* distanceFreq);
  template <typename Out>
  void WriteSymbolTable(Out& bits);
  void WriteCodes(BitWriter& bits, const BlockCodes& codes);

  std::array<uint8_t, format::SymbolCount> symbolLengths_;
  std::array<uint16_t, format::SymbolCount> symbolCodes_{};  // zero-initialized: WriteCodes tabulates every entry
  std::array<uint8_t, format::LengthCodeSymbolCount> lengthCodeLengths_;
  std::array<uint16_t, format::LengthCodeSymbolCount> lengthCodeCodes_;
  std::array<uint8_t, format::DistanceSymbolCount> distanceLengths_;
  std::array<uint16_t, format::DistanceSymbolCount> distanceCodes_{};
};

// A code as its queue bytes, for CodeCursor::QueueEach: isMatch all ones
// for a match, zero for a literal; ok false ends the codes.
struct QueuedCode {
  uint32_t bytes;
  uint32_t isMatch;
  bool ok;
};

// A parse loop's hold on a sink's block: the queue's end in a local.
// Owner::Full() takes the full block on and returns the cleared codes to
// fill next; Put hands the end back to the codes before the owner reads
// them. Owner::CountsAsItGoes: whether the frequencies are counted as the
// codes come (else the owner has them counted later, with CountQueued).
template <typename Owner>
class CodeCursor {
 public:
  CodeCursor(Owner& owner, BlockCodes& codes) : owner_(&owner), codes_(&codes), at_(codes.TakeEnd()) {}

  void Literal(uint8_t byte) { Queue(byte, 0); }
  // distanceField: the distance minus one, 0 to 8191.
  void Match(int length, uint32_t distanceField) {
    Queue(static_cast<uint16_t>(format::MatchSymbol(length)), static_cast<uint16_t>(distanceField));
  }
  // Queues the codes that next() gives until it gives one not ok, for
  // owners that count later. Each goes in as its queue bytes (first byte
  // lowest: a literal's byte; a match's length - 3 and distance field) with
  // no jump on its kind, and a group's eight codes in one pass, its flag
  // byte and the queue's end kept in locals meanwhile (the layout and the
  // cuts are Add's).
  template <typename Next>
  void QueueEach(Next&& next) {
    static_assert(!Owner::CountsAsItGoes);
    for (QueuedCode c = next(); c.ok; c = next()) {
      // The codes of the group so far: the open one's (its last code's
      // flag bit says how many), or none, and then the block is cut here
      // if Add would cut it.
      const unsigned open = at_.flagMask > 1 ? 8 - static_cast<unsigned>(std::countr_zero(at_.flagMask)) : 0;
      unsigned n = open;
      if (open == 0) {
        if (at_.queued >= BlockCodes::FlushThreshold) {
          Put();
          codes_ = &owner_->Full();
          at_ = codes_->TakeEnd();
        }
        at_.flagPos = at_.queued++;
        at_.flags = 0;
      }
      uint8_t* const queue = codes_->queue.data();
      int queued = at_.queued;
      unsigned flags = at_.flags;
      for (;;) {
        std::memcpy(queue + queued, &c.bytes, 4);
        queued += 1 + static_cast<int>(2 & c.isMatch);
        flags |= (0x80u >> n) & c.isMatch;
        if (++n == 8) break;
        c = next();
        if (!c.ok) break;
      }
      queue[at_.flagPos] = static_cast<uint8_t>(flags);
      at_.queued = queued;
      at_.flags = flags;
      at_.flagMask = 0x80u >> (n - 1);
      at_.codeCount += n - open;
      if (n < 8) return;
    }
  }
  void Put() const { codes_->PutEnd(at_); }

 private:
  void Queue(uint16_t symbol, uint16_t distanceField) {
    constexpr bool Count = Owner::CountsAsItGoes;
    if (codes_->template Add<Count>(at_, symbol, distanceField)) [[likely]] return;
    Put();
    codes_ = &owner_->Full();
    at_ = codes_->TakeEnd();
    codes_->template Add<Count>(at_, symbol, distanceField);
  }

  Owner* owner_;
  BlockCodes* codes_;
  BlockCodes::End at_;
};

class BlockWriter {
 public:
  static constexpr int QueueSize = BlockCodes::QueueSize;
  static constexpr int FlushThreshold = BlockCodes::FlushThreshold;
  using Cursor = CodeCursor<BlockWriter>;
  static constexpr bool CountsAsItGoes = true;

  explicit BlockWriter(BitWriter& bits) : bits_(bits) { codes_.queue[0] = 0; }
  BlockWriter(const BlockWriter&) = delete;
  BlockWriter& operator=(const BlockWriter&) = delete;

  void Literal(uint8_t byte) {
    Cursor at = TakeCursor();
    at.Literal(byte);
    Resume(at);
  }
  // distanceField: the distance minus one, 0 to 8191.
  void Match(int length, uint32_t distanceField) {
    Cursor at = TakeCursor();
    at.Match(length, distanceField);
    Resume(at);
  }
  // Writes the last block (the only one, holding no code, for empty data).
  void Finish() { encoder_.Write(bits_, codes_); }

  Cursor TakeCursor() { return Cursor(*this, codes_); }
  void Resume(const Cursor& at) { at.Put(); }

 private:
  friend Cursor;
  BlockCodes& Full() {
    encoder_.Write(bits_, codes_);
    codes_.Clear();
    return codes_;
  }

  BitWriter& bits_;
  BlockCodes codes_;
  BlockEncoder encoder_;
};

}  // namespace vudo
