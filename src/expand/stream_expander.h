// Expansion of a stream that arrives through a ByteInput (a file, a pipe)
// into a ByteSink, in fixed memory whatever size it claims: the body is
// read into a buffer that is refilled between blocks so that a whole block
// is always in it, and the result goes through a WindowWriter. It gives
// exactly the bytes, and fails on exactly the streams, that ExpandStream
// does for the same bytes in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "expand/bit_reader.h"
#include "expand/window_writer.h"
#include "format/format.h"
#include "platform/streams.h"

namespace vudo {

inline constexpr uint64_t MaxBlockBits = MaxBlockHeaderBits + uint64_t{65536} * format::MaxCodeBits;

// The bytes a body buffer must hold from the reader's position on before a
// block: the longest block, the 8 bytes the reader loads ahead, and the
// fast loop's margin, so that it runs to the block's end.
inline constexpr size_t BlockBytesAhead = static_cast<size_t>((MaxBlockBits + 7) / 8) + 64;

// The body of a stream in a buffer, refilled from the input before each
// block (DecodeCodes calls BeforeBlock) so that the next BlockBytesAhead
// bytes, or all that is left, are in it. Within a block the reader never
// comes near the buffer's end before the input's, so it sees the bytes it
// would see with the body whole.
class RefilledBody {
 public:
  static constexpr bool Refills = true;
  static constexpr bool Partial = false;
  static constexpr size_t DefaultCapacity = size_t{2} << 20;

  // capacity: at least BlockBytesAhead (less is raised to it).
  RefilledBody(ByteInput& input, size_t capacity = DefaultCapacity);
  RefilledBody(const RefilledBody&) = delete;
  RefilledBody& operator=(const RefilledBody&) = delete;

  // Points reader at the start of the body: the input's next byte.
  void Start(BitReader& reader);
  void BeforeBlock(BitReader& reader);
  // Where the byte at reader.next lies in the body.
  uint64_t Offset(const BitReader& reader) const { return base_ + static_cast<uint64_t>(reader.next - buffer_.get()); }
  // Bytes of the body read from the input so far. After a run it is more
  // than the stream's body when the input held a byte after it: Reaches
  // reads one when it must to tell.
  uint64_t BytesRead() const { return base_ + filled_; }
  // Makes sure that the body's byte at offset has been read, if the input
  // has it.
  void Reaches(uint64_t offset);

 private:
  // Moves the bytes from keep on to the front and fills up behind them.
  void Refill(const uint8_t* keep);

  ByteInput& input_;
  const size_t capacity_;
  std::unique_ptr<uint8_t[]> buffer_;
  size_t filled_ = 0;  // bytes of the buffer that hold the body
  uint64_t base_ = 0;  // where the buffer's first byte lies in the body
  bool ended_ = false;
};

struct StreamExpansion {
  uint64_t size = 0;         // bytes of the result (0 for a header of 0 or less)
  uint64_t streamBytes = 0;  // the stream's length (stream_end.h)
  uint64_t readBytes = 0;    // taken from the input: more than streamBytes
                             // exactly when the input had bytes after the stream
};

struct StreamBuffers {
  size_t body = RefilledBody::DefaultCapacity;
  size_t flush = WindowWriter::DefaultFlushBytes;
};

// Expands the stream that input delivers, header first, into sink; with
// sink null, checks it without storing a byte. Throws CorruptStream for
// every stream ExpandStream rejects (a header cut short included), and
// passes on what the input and the sink throw; the sink may have received
// part of the result by then.
StreamExpansion ExpandFromInput(ByteInput& input, ByteSink* sink, const StreamBuffers& buffers = {});

}  // namespace vudo
