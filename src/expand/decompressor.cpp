/*
 * Expands or checks a whole in-memory stream in one call. The header's size picks the route: zero
 * or less goes to the empty-stream check, anything else to one run of the code loop over the body.
 * Expanding and checking share that loop and differ only in the writer.
 */
#include "expand/decompressor.h"

#include <memory>

#include "expand/decode_loop.h"
#include "expand/stream_end.h"

namespace vudo {

namespace {

class Decompressor {
 public:
  Decompressor(const uint8_t* body, const uint8_t* bodyEnd) { reader_.Start(body, bodyEnd); }

  // Returns the bits of the body taken.
  template <typename Writer>
  uint64_t Run(Writer& writer, const uint8_t* body, CopyPath path) {
    DecodeCodes(reader_, tables_, writer, WholeBody{}, path);
    // Bytes made from bits the stream does not have are not data.
    if (reader_.PastEnd()) throw CorruptStream();
    return BitsTaken(reader_, static_cast<uint64_t>(reader_.next - body));
  }

 private:
  BitReader reader_;
  BlockTables tables_;
};

}  // namespace

size_t ExpansionSlack() { return CopySlack; }

int32_t ExpandedSize(const ByteSource& source) {
  // A source too short to hold the header is not a stream.
  if (source.Remaining() < format::HeaderBytes) throw CorruptStream();
  const int32_t size = format::LoadHeader(source.Cursor());
  // A header of -5 gives 0, so the casts to uint64_t below never see a negative size.
  return size > 0 ? size : 0;
}

void ExpandStream(const ByteSource& source, uint8_t* result) { ExpandStreamLength(source, result); }

size_t ExpandStreamLength(const ByteSource& source, uint8_t* result) {
  return ExpandStreamLength(source, result, BestCopyPath());
}

size_t ExpandStreamLength(const ByteSource& source, uint8_t* result, CopyPath path) {
  path = UsableCopyPath(path);
  const int32_t size = ExpandedSize(source);
  // ExpandedSize has thrown if the source is shorter than the header, so the subtraction below
  // cannot wrap.
  const uint8_t* body = source.Cursor() + format::HeaderBytes;
  const size_t bodyBytes = source.Remaining() - format::HeaderBytes;
  if (size == 0) return EmptyStreamLength(body, bodyBytes);
  // The tables take tens of kilobytes, too much to put on a caller's stack.
  auto decompressor = std::make_unique<Decompressor>(body, body + bodyBytes);
  uint64_t bits;
  if (result != nullptr) {
    ResultWriter writer(result, static_cast<uint64_t>(size));
    bits = decompressor->Run(writer, body, path);
  } else {
    CountingWriter writer(static_cast<uint64_t>(size));
    bits = decompressor->Run(writer, body, path);
  }
  return static_cast<size_t>(StreamLength(bits));
}

}  // namespace vudo
