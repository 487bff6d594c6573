// zstd's one-shot calls, which create and free their context every time.
#include <zstd.h>
#include <zstd_errors.h>

#include <string>

#include "codec.h"

namespace bench {
namespace {

class Zstd final : public Codec {
 public:
  explicit Zstd(int level) : Codec("zstd", std::to_string(level)), level_(level) {}

  std::size_t bound(std::size_t n) const override { return ZSTD_compressBound(n); }

  std::ptrdiff_t compress(const std::uint8_t* in, std::size_t n, std::uint8_t* out,
                          std::size_t cap) override {
    // The one return value carries either a size or an error code, so ZSTD_isError() must be asked
    // before it is used as a length.
    std::size_t rc = ZSTD_compress(out, cap, in, n, level_);
    if (ZSTD_isError(rc)) {
      // Only this code may become kTooSmall, which makes the caller retry with a bigger buffer;
      // other errors would not be cured by more room.
      if (ZSTD_getErrorCode(rc) == ZSTD_error_dstSize_tooSmall) return kTooSmall;
      throw CodecError(std::string("zstd compress: ") + ZSTD_getErrorName(rc));
    }
    return static_cast<std::ptrdiff_t>(rc);
  }

  std::size_t expand(const std::uint8_t* in, std::size_t n, std::uint8_t* out,
                     std::size_t cap) override {
    std::size_t rc = ZSTD_decompress(out, cap, in, n);
    // A destination that is too small throws as well, because cap is the original size and there
    // is nothing to grow.
    if (ZSTD_isError(rc)) throw CodecError(std::string("zstd decompress: ") + ZSTD_getErrorName(rc));
    return rc;
  }

 private:
  int level_;
};

}  // namespace

void add_zstd(CodecList& list) {
  // Each level becomes a codec of its own, with ids zstd:1, zstd:3 and zstd:19.
  for (int level : {1, 3, 19}) list.push_back(std::make_unique<Zstd>(level));
}

}  // namespace bench
