// Expansion of a stream handed over in pieces of any size, with its result
// taken in pieces of any size, in fixed memory whatever size the stream
// claims: the object behind VudoExpander.
//
// The decoding pauses wherever the input or the output room runs out and
// goes on from there (ResumeCodes), so nothing waits for a whole block:
// a block may make megabytes. It takes exactly the stream's bytes, no more,
// and gives exactly the bytes, and fails on exactly the streams, that
// ExpandStream does for the same bytes in memory: until it is told that
// nothing more is coming, it decodes only what the bytes so far decide.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "expand/bit_reader.h"
#include "expand/block_header.h"
#include "expand/decode_loop.h"
#include "expand/window_writer.h"

namespace vudo {

// The body as it has arrived so far, in a buffer that takes the next piece
// behind what is still unread.
class PieceBody {
 public:
  static constexpr bool Refills = false;
  static constexpr bool Partial = true;
  // The buffer: any size that holds the longest block header and a code
  // more is correct; a larger one lets the fast loops run longer.
  static constexpr size_t Capacity = size_t{64} << 10;

  PieceBody() : buffer_(new uint8_t[Capacity]) {}

  // Empties it for a new stream and points reader at it.
  void Start(BitReader& reader);
  // Appends up to n bytes of data behind the unread ones; returns how many
  // it took. `last`: they end the input. The reader must not be in the
  // middle of a run.
  size_t Take(BitReader& reader, const uint8_t* data, size_t n, bool last);
  // Gives back up to `most` of the last bytes taken and not yet decoded
  // (the whole bytes the reader holds included); returns how many.
  size_t GiveBack(BitReader& reader, size_t most);
  size_t Unread(const BitReader& reader) const { return static_cast<size_t>(reader.end - reader.next); }
  // Where the byte at reader.next lies in the body, and the body's bytes
  // taken so far.
  uint64_t Offset(const BitReader& reader) const { return base_ + static_cast<uint64_t>(reader.next - buffer_.get()); }
  uint64_t Taken(const BitReader& reader) const { return base_ + static_cast<uint64_t>(reader.end - buffer_.get()); }

  // For ResumeCodes.
  bool MoreComing() const { return !last_; }
  bool TryBlockHeader(BitReader& reader, BlockTables& tables, uint16_t& count);
  void Starve() { starved_ = true; }
  // The last run paused for input; cleared by Take.
  bool Starved() const { return starved_; }

 private:
  // Between runs: drops the zero bytes fetched past the end (unless one was
  // taken: the stream has then failed) and puts the whole bytes the reader
  // holds back before next, so that all that is not decoded yet lies in
  // the buffer and can go back.
  void Unhold(BitReader& reader);

  std::unique_ptr<uint8_t[]> buffer_;
  uint64_t base_ = 0;  // where the buffer's first byte lies in the body
  bool last_ = false;
  bool starved_ = false;
};

class PieceExpander {
 public:
  // Bytes of output held beyond the window before the caller must take
  // them; any size is correct.
  static constexpr size_t OutputRoom = size_t{64} << 10;

  enum class Result { GoesOn, End };

  // Everything is taken here: a run never asks for memory.
  PieceExpander();
  ~PieceExpander();
  PieceExpander(const PieceExpander&) = delete;
  PieceExpander& operator=(const PieceExpander&) = delete;

  void Reset();
  // Takes from in[inPos, inSize) and gives into out[outPos, outSize),
  // moving both positions on. Throws CorruptStream for a stream that
  // ExpandStream rejects (with `last`: in holds the end of the input);
  // after a throw the object must be reset.
  Result Run(const uint8_t* in, size_t inSize, size_t& inPos, uint8_t* out, size_t outSize, size_t& outPos,
             bool last);
  // The size the header announced (0 for empty data), or -1 before it came.
  int64_t Size() const { return phase_ == Phase::Header ? -1 : static_cast<int64_t>(size_); }

 private:
  enum class Phase { Header, EmptyBody, Body, Done };
  struct Decoder;

  // The header's bytes arrive one by one into header_.
  void TakeHeader(const uint8_t* in, size_t inSize, size_t& inPos);
  Result FinishEmpty(const uint8_t* in, size_t inSize, size_t& inPos, bool last);
  Result RunBody(const uint8_t* in, size_t inSize, size_t& inPos, uint8_t* out, size_t outSize, size_t& outPos,
                 bool last);
  // Once the last byte is made: gives back what the input had after the
  // stream, of what this run took.
  void EndBody(size_t takenThisRun, size_t& inPos);

  Phase phase_ = Phase::Header;
  uint8_t header_[4] = {};
  size_t headerBytes_ = 0;
  uint64_t size_ = 0;
  std::unique_ptr<Decoder> decoder_;
};

}  // namespace vudo
