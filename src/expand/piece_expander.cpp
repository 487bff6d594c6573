#include "expand/piece_expander.h"

#include <algorithm>
#include <cstring>

#include "expand/corrupt_stream.h"
#include "expand/stream_end.h"
#include "format/format.h"

namespace vudo {

namespace {

// Bits below the held ones may have been loaded ahead from bytes that are
// about to move or go back; the reader's invariant wants them zero.
void ClearBelowHeld(BitReader& reader) {
  reader.bits = reader.held == 0 ? 0 : reader.bits & (~uint64_t{0} << (64 - reader.held));
}

}  // namespace

void PieceBody::Start(BitReader& reader) {
  base_ = 0;
  last_ = false;
  starved_ = false;
  reader.Start(buffer_.get(), buffer_.get());
}

void PieceBody::Unhold(BitReader& reader) {
  if (reader.padBytes * 8 <= reader.held) {
    // Zero bytes fetched past the end and only looked at (before the end of
    // the input, a code that took one was undone) give way to the bytes
    // that come next, or are fetched again.
    reader.held -= reader.padBytes * 8;
    reader.padBytes = 0;
  }
  // The whole bytes held came from just before next, and are still there.
  const unsigned whole = reader.padBytes == 0 ? reader.held / 8 : 0;
  reader.next -= whole;
  reader.held -= whole * 8;
  ClearBelowHeld(reader);
}

size_t PieceBody::Take(BitReader& reader, const uint8_t* data, size_t n, bool last) {
  Unhold(reader);
  const size_t unread = Unread(reader);
  uint8_t* const buffer = buffer_.get();
  if (reader.next != buffer) {
    base_ += static_cast<uint64_t>(reader.next - buffer);
    std::memmove(buffer, reader.next, unread);
  }
  const size_t take = last_ ? 0 : std::min(n, Capacity - unread);
  if (take > 0) std::memcpy(buffer + unread, data, take);
  reader.next = buffer;
  reader.end = buffer + unread + take;
  if (last && take == n) last_ = true;
  starved_ = false;
  return take;
}

size_t PieceBody::GiveBack(BitReader& reader, size_t most) {
  Unhold(reader);
  const size_t n = std::min(most, Unread(reader));
  reader.end -= n;
  // The end of the input is not the end of the buffer any more.
  if (n > 0) last_ = false;
  return n;
}

bool PieceBody::TryBlockHeader(BitReader& reader, BlockTables& tables, uint16_t& count) {
  const BitReader before = reader;
  try {
    count = ReadBlockHeader(reader, tables);
    if (last_ || !reader.PastEnd()) return true;
  } catch (const CorruptStream&) {
    // With bytes enough for the longest header (and the reader's 8 ahead)
    // the tables were judged on the stream's own bits, and are wrong for
    // good; with fewer, perhaps on zeros fetched past the end.
    if (last_ || Unread(before) >= (MaxBlockHeaderBits + 7) / 8 + 8) throw;
  }
  reader = before;
  starved_ = true;
  return false;
}

// The decoding state, on the heap: the tables are about 42 KB, the buffers
// 64 KB each and the window.
struct PieceExpander::Decoder {
  BitReader reader;
  BlockTables tables;
  BlockProgress block;
  PieceBody body;
  PieceWriter writer{0, OutputRoom};
};

PieceExpander::PieceExpander() : decoder_(std::make_unique<Decoder>()) {}
PieceExpander::~PieceExpander() = default;

void PieceExpander::Reset() {
  phase_ = Phase::Header;
  headerBytes_ = 0;
  size_ = 0;
}

void PieceExpander::TakeHeader(const uint8_t* in, size_t inSize, size_t& inPos) {
  while (headerBytes_ < format::HeaderBytes && inPos < inSize) header_[headerBytes_++] = in[inPos++];
}

PieceExpander::Result PieceExpander::Run(const uint8_t* in, size_t inSize, size_t& inPos, uint8_t* out,
                                         size_t outSize, size_t& outPos, bool last) {
  if (phase_ == Phase::Header) {
    TakeHeader(in, inSize, inPos);
    if (headerBytes_ < static_cast<size_t>(format::HeaderBytes)) {
      // A stream shorter than its header is not one.
      if (last) throw CorruptStream();
      return Result::GoesOn;
    }
    const int32_t size = format::LoadHeader(header_);
    size_ = size > 0 ? static_cast<uint64_t>(size) : 0;
    if (size_ == 0) {
      phase_ = Phase::EmptyBody;
    } else {
      Decoder& d = *decoder_;
      d.body.Start(d.reader);
      d.writer.Restart(size_);
      d.block = BlockProgress{};
      phase_ = Phase::Body;
    }
  }
  switch (phase_) {
    case Phase::EmptyBody:
      return FinishEmpty(in, inSize, inPos, last);
    case Phase::Body:
      return RunBody(in, inSize, inPos, out, outSize, outPos, last);
    default:
      return Result::End;
  }
}

PieceExpander::Result PieceExpander::FinishEmpty(const uint8_t* in, size_t inSize, size_t& inPos, bool last) {
  // The empty body belongs to the stream only when all 7 bytes follow:
  // short of them, zeros so far leave it open, and are left untaken.
  const size_t available = inSize - inPos;
  if (available < EmptyBodyBytes && !last &&
      std::all_of(in + inPos, in + inSize, [](uint8_t b) { return b == 0; })) {
    return Result::GoesOn;
  }
  inPos += EmptyStreamLength(in + inPos, available) - format::HeaderBytes;
  phase_ = Phase::Done;
  return Result::End;
}

PieceExpander::Result PieceExpander::RunBody(const uint8_t* in, size_t inSize, size_t& inPos, uint8_t* out,
                                             size_t outSize, size_t& outPos, bool last) {
  Decoder& d = *decoder_;
  // Input this run took and may give back: what it did not decode when it
  // stops for output room, what lies past the stream when it ends. Input
  // kept from earlier runs is never past the stream: a run keeps only what
  // it could not decode for want of more.
  size_t takenThisRun = 0;
  for (;;) {
    outPos += d.writer.TakeOut(out + outPos, outSize - outPos);
    if (d.writer.Full() && d.writer.Pending() == 0) {
      phase_ = Phase::Done;
      return Result::End;
    }
    if (outPos == outSize) break;
    ResumeCodes(d.reader, d.tables, d.block, d.writer, d.body);
    if (d.writer.Full()) {
      EndBody(takenThisRun, inPos);
      takenThisRun = 0;
      continue;
    }
    if (!d.body.Starved()) continue;  // paused for output room
    if (inPos == inSize && !last) return Result::GoesOn;
    const size_t took = d.body.Take(d.reader, in + inPos, inSize - inPos, last);
    inPos += took;
    takenThisRun += took;
  }
  inPos -= d.body.GiveBack(d.reader, takenThisRun);
  return Result::GoesOn;
}

void PieceExpander::EndBody(size_t takenThisRun, size_t& inPos) {
  Decoder& d = *decoder_;
  // Bytes made from bits the stream does not have are not data.
  if (d.reader.PastEnd()) throw CorruptStream();
  const uint64_t bodyBytes = StreamLength(BitsTaken(d.reader, d.body.Offset(d.reader))) - format::HeaderBytes;
  const uint64_t after = d.body.Taken(d.reader) - bodyBytes;
  inPos -= static_cast<size_t>(std::min<uint64_t>(after, takenThisRun));
}

}  // namespace vudo
