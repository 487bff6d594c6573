// lz4 block format with the default (fast) compressor.
#include <lz4.h>

#include <climits>

#include "codec.h"

namespace bench {
namespace {

class Lz4 final : public Codec {
 public:
  // The "-" level makes id() return plain "lz4".
  Lz4() : Codec("lz4", "-") {}

  std::size_t bound(std::size_t n) const override {
    return static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(n)));
  }

  std::ptrdiff_t compress(const std::uint8_t* in, std::size_t n, std::uint8_t* out,
                          std::size_t cap) override {
    // LZ4 takes int lengths, so this check has to precede the cast of n below.
    if (n > static_cast<std::size_t>(LZ4_MAX_INPUT_SIZE)) throw CodecError("lz4: input too large");
    // Clamping keeps the cast from going negative; LZ4 is merely told of less room than there is.
    int c = cap > INT_MAX ? INT_MAX : static_cast<int>(cap);
    int rc = LZ4_compress_default(reinterpret_cast<const char*>(in), reinterpret_cast<char*>(out),
                                  static_cast<int>(n), c);
    if (rc <= 0 && n > 0) return kTooSmall;
    return rc;
  }

  std::size_t expand(const std::uint8_t* in, std::size_t n, std::uint8_t* out,
                     std::size_t cap) override {
    // An lz4 block records neither its own length nor the expanded one, so n must be the exact
    // compressed size, while cap limits what is written.
    int rc = LZ4_decompress_safe(reinterpret_cast<const char*>(in), reinterpret_cast<char*>(out),
                                 static_cast<int>(n), static_cast<int>(cap));
    // Only negative values are errors; zero is the valid result for an empty original.
    if (rc < 0) throw CodecError("lz4 decompress failed");
    return static_cast<std::size_t>(rc);
  }
};

}  // namespace

void add_lz4(CodecList& list) { list.push_back(std::make_unique<Lz4>()); }

}  // namespace bench
