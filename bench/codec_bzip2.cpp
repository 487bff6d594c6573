// bzip2's buffer-to-buffer calls at block size 9 (its built-in CRC cannot be
// turned off).
#include <bzlib.h>

#include <climits>
#include <string>

#include "codec.h"

namespace bench {
namespace {

class Bzip2 final : public Codec {
 public:
  Bzip2() : Codec("bzip2", "9") {}

  // One percent plus 600 bytes is the margin bzip2 needs for data that will not compress: 100000
  // input bytes give 101600.
  std::size_t bound(std::size_t n) const override { return n + n / 100 + 600; }

  std::ptrdiff_t compress(const std::uint8_t* in, std::size_t n, std::uint8_t* out,
                          std::size_t cap) override {
    if (n > UINT_MAX) throw CodecError("bzip2: input too large");
    // bzip2 counts in unsigned int. A larger capacity can be clamped, as it only understates the
    // room, but a larger input has to be refused above.
    unsigned int size = cap > UINT_MAX ? UINT_MAX : static_cast<unsigned int>(cap);
    // size goes in as the capacity and comes back as the stream length. The last two zeros mean no
    // messages and the default work factor.
    int rc = BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out), &size,
                                      const_cast<char*>(reinterpret_cast<const char*>(in)),
                                      static_cast<unsigned int>(n), 9, 0, 0);
    if (rc == BZ_OUTBUFF_FULL) return kTooSmall;
    if (rc != BZ_OK) throw CodecError("bzip2 compress: " + std::to_string(rc));
    return size;
  }

  std::size_t expand(const std::uint8_t* in, std::size_t n, std::uint8_t* out,
                     std::size_t cap) override {
    unsigned int size = static_cast<unsigned int>(cap);
    int rc = BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(out), &size,
                                        const_cast<char*>(reinterpret_cast<const char*>(in)),
                                        static_cast<unsigned int>(n), 0, 0);
    // A full output buffer is an error here too, because cap is already the original size.
    if (rc != BZ_OK) throw CodecError("bzip2 decompress: " + std::to_string(rc));
    return size;
  }
};

}  // namespace

void add_bzip2(CodecList& list) { list.push_back(std::make_unique<Bzip2>()); }

}  // namespace bench
