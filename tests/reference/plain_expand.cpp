#include "reference/plain_expand.h"

#include <memory>

#include "reference/decode_loop.h"

namespace vudo::reference {

int64_t PlainExpand(const uint8_t* stream, size_t size, std::vector<uint8_t>& out) {
  out.clear();
  try {
    // A source too short to hold the header is not a stream.
    if (size < static_cast<size_t>(format::HeaderBytes)) throw CorruptStream();
    const int32_t header = format::LoadHeader(stream);
    if (header <= 0) return 0;
    auto reader = std::make_unique<BitReader>();
    auto tables = std::make_unique<BlockTables>();
    reader->Start(stream + format::HeaderBytes, stream + size);
    out.assign(static_cast<size_t>(header) + CopySlack, 0);
    ResultWriter writer(out.data(), static_cast<uint64_t>(header));
    DecodeCodes(*reader, *tables, writer);
    // Bytes made from bits the stream does not have are not data.
    if (reader->PastEnd()) throw CorruptStream();
    out.resize(static_cast<size_t>(header));
    return header;
  } catch (const CorruptStream&) {
    out.clear();
    return -1;
  }
}

}  // namespace vudo::reference
