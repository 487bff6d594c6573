// zlib as raw deflate (no zlib header, no Adler-32), because vudo carries no
// checksum either; a fresh z_stream per call, as compress2/uncompress would.
#include <zlib.h>

#include <string>

#include "codec.h"

namespace bench {
namespace {

class Zlib final : public Codec {
 public:
  explicit Zlib(int level) : Codec("zlib", std::to_string(level)), level_(level) {}

  std::size_t bound(std::size_t n) const override { return compressBound(static_cast<uLong>(n)) + 64; }

  std::ptrdiff_t compress(const std::uint8_t* in, std::size_t n, std::uint8_t* out,
                          std::size_t cap) override {
    // Zeroing matters: null zalloc, zfree and opaque make zlib use its default allocator.
    z_stream s{};
    // Negative window bits select raw deflate, here with a 32 KB window (2^15). The inflateInit2
    // call in expand() must also ask for raw data, or it would look for a zlib header.
    if (deflateInit2(&s, level_, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      throw CodecError("zlib deflateInit2 failed");
    s.next_in = const_cast<Bytef*>(in);
    s.avail_in = static_cast<uInt>(n);
    s.next_out = out;
    s.avail_out = static_cast<uInt>(cap);
    // All input and output space is supplied at once, so a single Z_FINISH call must reach
    // Z_STREAM_END to succeed.
    int rc = deflate(&s, Z_FINISH);
    std::size_t size = s.total_out;
    // Frees the internal state before any return or throw below; total_out has already been
    // copied.
    deflateEnd(&s);
    // Both codes mean the output space ran out before the stream was finished.
    if (rc == Z_OK || rc == Z_BUF_ERROR) return kTooSmall;
    if (rc != Z_STREAM_END) throw CodecError("zlib deflate failed: " + std::to_string(rc));
    return static_cast<std::ptrdiff_t>(size);
  }

  std::size_t expand(const std::uint8_t* in, std::size_t n, std::uint8_t* out,
                     std::size_t cap) override {
    z_stream s{};
    if (inflateInit2(&s, -15) != Z_OK) throw CodecError("zlib inflateInit2 failed");
    s.next_in = const_cast<Bytef*>(in);
    s.avail_in = static_cast<uInt>(n);
    s.next_out = out;
    s.avail_out = static_cast<uInt>(cap);
    int rc = inflate(&s, Z_FINISH);
    std::size_t size = s.total_out;
    inflateEnd(&s);
    // Truncated input and an expansion beyond cap both end up here, since neither reaches the end
    // of the stream within the buffer.
    if (rc != Z_STREAM_END) throw CodecError("zlib inflate failed: " + std::to_string(rc));
    return size;
  }

 private:
  int level_;
};

}  // namespace

void add_zlib(CodecList& list) {
  for (int level : {1, 6, 9}) list.push_back(std::make_unique<Zlib>(level));
}

}  // namespace bench
