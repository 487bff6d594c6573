#include "expand/decompressor.h"

#include <memory>

#include "expand/decode_loop.h"

namespace vudo {

namespace {

class Decompressor {
 public:
  Decompressor(const uint8_t* body, const uint8_t* bodyEnd) { reader_.Start(body, bodyEnd); }

  template <typename Writer>
  void Run(Writer& writer) {
    DecodeCodes(reader_, tables_, writer);
    // Bytes made from bits the stream does not have are not data.
    if (reader_.PastEnd()) throw CorruptStream();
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
  return size > 0 ? size : 0;
}

void ExpandStream(const ByteSource& source, uint8_t* result) {
  const int32_t size = ExpandedSize(source);
  if (size == 0) return;
  const uint8_t* body = source.Cursor() + format::HeaderBytes;
  auto decompressor = std::make_unique<Decompressor>(body, source.Cursor() + source.Remaining());
  if (result != nullptr) {
    ResultWriter writer(result, static_cast<uint64_t>(size));
    decompressor->Run(writer);
  } else {
    CountingWriter writer(static_cast<uint64_t>(size));
    decompressor->Run(writer);
  }
}

}  // namespace vudo
