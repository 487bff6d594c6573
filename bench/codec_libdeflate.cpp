// libdeflate, raw deflate like the zlib adapter; the (de)compressor object is
// allocated per call so that setup is counted as for every other codec.
#include <libdeflate.h>

#include <string>

#include "codec.h"

namespace bench {
namespace {

// Puts libdeflate's whole-buffer calls behind the Codec face at one fixed level. A stream that
// does not fit becomes kTooSmall, while allocation and decoding failures become CodecError; only
// the level is kept between calls.
class Libdeflate final : public Codec {
 public:
  explicit Libdeflate(int level) : Codec("libdeflate", std::to_string(level)), level_(level) {}

  std::size_t bound(std::size_t n) const override {
    // With a null compressor the bound holds for any level.
    return libdeflate_deflate_compress_bound(nullptr, n);
  }

  std::ptrdiff_t compress(const std::uint8_t* in, std::size_t n, std::uint8_t* out,
                          std::size_t cap) override {
    libdeflate_compressor* c = libdeflate_alloc_compressor(level_);
    if (!c) throw CodecError("libdeflate_alloc_compressor failed");
    std::size_t size = libdeflate_deflate_compress(c, in, n, out, cap);
    libdeflate_free_compressor(c);
    // Zero means the stream did not fit in cap; even empty input gives a nonempty stream, so it is
    // never a real size.
    if (size == 0) return kTooSmall;
    return static_cast<std::ptrdiff_t>(size);
  }

  std::size_t expand(const std::uint8_t* in, std::size_t n, std::uint8_t* out,
                     std::size_t cap) override {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    if (!d) throw CodecError("libdeflate_alloc_decompressor failed");
    std::size_t size = 0;
    // Passing &size lets a stream shorter than cap succeed; with null that would be an error.
    libdeflate_result rc = libdeflate_deflate_decompress(d, in, n, out, cap, &size);
    // Freed before rc is checked, so the throw leaks nothing.
    libdeflate_free_decompressor(d);
    if (rc != LIBDEFLATE_SUCCESS) throw CodecError("libdeflate decompress: " + std::to_string(rc));
    return size;
  }

 private:
  int level_;
};

}  // namespace

void add_libdeflate(CodecList& list) {
  for (int level : {1, 6, 12}) list.push_back(std::make_unique<Libdeflate>(level));
}

}  // namespace bench
