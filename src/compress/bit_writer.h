// Writes the compressed bit stream, most significant bit first.
//
// Values go into a 64-bit accumulator; once 32 bits are pending they are
// staged as four bytes (the same bytes in the same order as byte by byte,
// with one test per value instead of a loop over its bytes). Staged bytes
// go to the sink 8192 at a time; a full stage goes out only when the next
// byte arrives.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "platform/streams.h"

namespace vudo {

class BitWriter {
 public:
  static constexpr size_t StageSize = 8192;

  explicit BitWriter(ByteSink& dest) : dest_(dest) {}
  BitWriter(const BitWriter&) = delete;
  BitWriter& operator=(const BitWriter&) = delete;

  // Appends the low n bits (0 to 32) of value; value must fit in n bits.
  // (With at most 31 bits pending, the 64-bit accumulator holds them all.)
  void Write(unsigned n, unsigned value) {
    pending_ = (pending_ << n) | value;
    count_ += n;
    if (count_ >= 32) {
      count_ -= 32;
      const uint32_t word = static_cast<uint32_t>(pending_ >> count_);
      if (staged_ + 4 <= StageSize) {
        const uint32_t bigEndian = __builtin_bswap32(word);
        std::memcpy(stage_.data() + staged_, &bigEndian, 4);
        staged_ += 4;
      } else {
        for (int shift = 24; shift >= 0; shift -= 8) PutByte(static_cast<uint8_t>(word >> shift));
      }
    }
  }

  // A stretch of writes straight into the stage for loops that write many
  // values: its state lives in the caller's locals, and each Flush stages
  // the whole pending bytes with one 8-byte store (the bytes past them are
  // rewritten later), so the loop has no test per value. Made by BeginRun
  // when Room() allows, handed back with EndRun; nothing else may write to
  // the writer in between.
  class Run {
   public:
    // Appends the low n bits of value; at most 57 bits may be pending
    // (7 after a Flush).
    void Add(unsigned n, uint64_t value) {
      pending_ = (pending_ << n) | value;
      count_ += n;
    }
    void Flush() {
      // Two shifts, so that nothing pending (a shift by 64) needs no test.
      const uint64_t aligned = pending_ << (63 - count_) << 1;
      const uint64_t bigEndian = __builtin_bswap64(aligned);
      std::memcpy(out_, &bigEndian, 8);
      out_ += count_ >> 3;
      count_ &= 7;
    }
    // Whether bytes more can be staged (and flushed) in this run.
    bool HasRoom(size_t bytes) const { return static_cast<size_t>(end_ - out_) >= bytes; }

   private:
    friend class BitWriter;
    Run(uint64_t pending, unsigned count, uint8_t* out, uint8_t* end)
        : pending_(pending), count_(count), out_(out), end_(end) {}

    uint64_t pending_;
    unsigned count_;
    uint8_t* out_;
    uint8_t* end_;  // 8 bytes before the stage's end: a Flush stores 8
  };

  // Bytes a run can stage before the stage has to go to the sink; a run
  // starts with up to 4 of them for the bits already pending.
  size_t Room() const { return StageSize - staged_ > 8 ? StageSize - staged_ - 8 : 0; }
  Run BeginRun() {
    Run run(pending_, count_, stage_.data() + staged_, stage_.data() + StageSize - 8);
    run.Flush();
    return run;
  }
  void EndRun(const Run& run) {
    pending_ = run.pending_;
    count_ = run.count_;
    staged_ = static_cast<size_t>(run.out_ - stage_.data());
  }

  // Bits written but not yet handed to the sink: the sink's bytes times 8
  // plus these are all the bits so far.
  uint64_t HeldBits() const { return staged_ * 8 + count_; }

  // Zero bits complete the last partial byte (none on a byte boundary);
  // then everything staged goes to the sink.
  void Finish() {
    Write(7, 0);
    while (count_ >= 8) {
      count_ -= 8;
      PutByte(static_cast<uint8_t>(pending_ >> count_));
    }
    count_ = 0;
    if (staged_ != 0) dest_.Write(stage_.data(), staged_);
    staged_ = 0;
  }

 private:
  void PutByte(uint8_t b) {
    if (staged_ == StageSize) {
      dest_.Write(stage_.data(), StageSize);
      staged_ = 0;
    }
    stage_[staged_++] = b;
  }

  ByteSink& dest_;
  uint64_t pending_ = 0;  // the low count_ bits are not yet staged
  unsigned count_ = 0;    // 0 to 31 between calls
  size_t staged_ = 0;
  std::array<uint8_t, StageSize> stage_;
};

// Appends count bits, most significant first from bytes, to bits: how the
// pieces that threads wrote apart are joined into one stream.
inline void AppendBits(BitWriter& bits, const uint8_t* bytes, uint64_t count) {
  size_t i = 0;
  // A word at a time: at level 1 on 8 threads the join is the one serial
  // part, and 16 bits a call made it a third of a chunk's time.
  for (; count >= 32; count -= 32, i += 4) {
    uint32_t word;
    std::memcpy(&word, bytes + i, 4);
    bits.Write(32, __builtin_bswap32(word));
  }
  for (; count >= 16; count -= 16, i += 2) bits.Write(16, static_cast<unsigned>(bytes[i] << 8 | bytes[i + 1]));
  if (count >= 8) {
    bits.Write(8, bytes[i++]);
    count -= 8;
  }
  if (count > 0) bits.Write(static_cast<unsigned>(count), static_cast<unsigned>(bytes[i] >> (8 - count)));
}

}  // namespace vudo
