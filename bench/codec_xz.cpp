// xz container at preset 6 through liblzma's buffer calls, without an
// integrity check (vudo has none; the other peers run without one too).
#include <lzma.h>

#include <cstdint>
#include <string>

#include "codec.h"

namespace bench {
namespace {

class Xz final : public Codec {
 public:
  Xz() : Codec("xz", "6") {}

  std::size_t bound(std::size_t n) const override { return lzma_stream_buffer_bound(n); }

  std::ptrdiff_t compress(const std::uint8_t* in, std::size_t n, std::uint8_t* out,
                          std::size_t cap) override {
    std::size_t pos = 0;
    lzma_ret rc = lzma_easy_buffer_encode(6, LZMA_CHECK_NONE, nullptr, in, n, out, &pos, cap);
    if (rc == LZMA_BUF_ERROR) return kTooSmall;
    if (rc != LZMA_OK) throw CodecError("xz encode: " + std::to_string(rc));
    return static_cast<std::ptrdiff_t>(pos);
  }

  std::size_t expand(const std::uint8_t* in, std::size_t n, std::uint8_t* out,
                     std::size_t cap) override {
    std::uint64_t memlimit = UINT64_MAX;
    std::size_t in_pos = 0, out_pos = 0;
    lzma_ret rc = lzma_stream_buffer_decode(&memlimit, 0, nullptr, in, &in_pos, n, out, &out_pos, cap);
    if (rc != LZMA_OK) throw CodecError("xz decode: " + std::to_string(rc));
    return out_pos;
  }
};

}  // namespace

void add_xz(CodecList& list) { list.push_back(std::make_unique<Xz>()); }

}  // namespace bench
