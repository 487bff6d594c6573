#include "expand/stream_expander.h"

#include <algorithm>
#include <cstring>

#include "expand/block_header.h"
#include "expand/corrupt_stream.h"
#include "expand/decode_loop.h"
#include "expand/stream_end.h"

namespace vudo {

RefilledBody::RefilledBody(ByteInput& input, size_t capacity)
    : input_(input), capacity_(std::max(capacity, BlockBytesAhead)), buffer_(new uint8_t[capacity_]) {}

void RefilledBody::Refill(const uint8_t* keep) {
  const size_t kept = filled_ - static_cast<size_t>(keep - buffer_.get());
  std::memmove(buffer_.get(), keep, kept);
  base_ += filled_ - kept;
  filled_ = kept;
  const size_t want = capacity_ - filled_;
  const size_t got = input_.Read(buffer_.get() + filled_, want);
  filled_ += got;
  // A ByteInput delivers fewer than asked only at its end.
  if (got < want) ended_ = true;
}

void RefilledBody::Start(BitReader& reader) {
  Refill(buffer_.get() + filled_);
  reader.Start(buffer_.get(), buffer_.get() + filled_);
}

void RefilledBody::BeforeBlock(BitReader& reader) {
  if (ended_ || static_cast<size_t>(reader.end - reader.next) >= BlockBytesAhead) return;
  Refill(reader.next);
  // The held bits came from before next and stay valid.
  reader.next = buffer_.get();
  reader.end = buffer_.get() + filled_;
}

void RefilledBody::Reaches(uint64_t offset) {
  if (ended_ || offset < BytesRead()) return;
  // Only ever a byte past what was read: the stream ends within it.
  Refill(buffer_.get() + filled_);
}

namespace {

// The decoding state, on the heap: the tables are about 42 KB.
struct StreamDecoder {
  BitReader reader;
  BlockTables tables;
};

}  // namespace

StreamExpansion ExpandFromInput(ByteInput& input, ByteSink* sink, const StreamBuffers& buffers) {
  StreamExpansion r;
  uint8_t header[format::HeaderBytes + EmptyBodyBytes + 1];
  const size_t got = input.Read(header, format::HeaderBytes);
  r.readBytes = got;
  if (got < static_cast<size_t>(format::HeaderBytes)) throw CorruptStream();
  const int32_t size = format::LoadHeader(header);
  if (size <= 0) {
    // Nothing to decode; the empty body and one byte more tell the length
    // and whether anything follows it.
    const size_t after = input.Read(header + format::HeaderBytes, EmptyBodyBytes + 1);
    r.readBytes += after;
    r.streamBytes = EmptyStreamLength(header + format::HeaderBytes, after);
    return r;
  }
  r.size = static_cast<uint64_t>(size);
  // Everything is taken before the first byte goes to the sink.
  RefilledBody body(input, buffers.body);
  auto decoder = std::make_unique<StreamDecoder>();
  std::unique_ptr<WindowWriter> writer;
  if (sink != nullptr) writer = std::make_unique<WindowWriter>(*sink, r.size, buffers.flush);
  body.Start(decoder->reader);
  if (writer) {
    DecodeCodes(decoder->reader, decoder->tables, *writer, body);
  } else {
    CountingWriter counter(r.size);
    DecodeCodes(decoder->reader, decoder->tables, counter, body);
  }
  // Bytes made from bits the stream does not have are not data.
  if (decoder->reader.PastEnd()) throw CorruptStream();
  if (writer) writer->Finish();
  r.streamBytes = StreamLength(BitsTaken(decoder->reader, body.Offset(decoder->reader)));
  const uint64_t bodyBytes = r.streamBytes - format::HeaderBytes;
  body.Reaches(bodyBytes);
  r.readBytes += body.BytesRead();
  return r;
}

}  // namespace vudo
