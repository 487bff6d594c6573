// vudo through its exported C functions only, as a host program sees it.
#include <algorithm>
#include <climits>
#include <string>

#include "codec.h"
#include "vudo.h"
// The worst-case compressed size, from vudo.h or else from its own header.
#if !defined(VUDO_COMPRESS_BOUND) && __has_include("vudo_bound.h")
#include "vudo_bound.h"
#endif

namespace bench {
namespace {

std::string describe(int32_t rc) {
  switch (rc) {
    case VUDO_RUN_FAILED: return "run failed (-1)";
    case VUDO_DOES_NOT_FIT: return "does not fit (-2)";
    case VUDO_FILE_FAILED: return "file failed (-3)";
    default: return "code " + std::to_string(rc);
  }
}

int32_t checked_length(std::size_t n) {
  if (n > static_cast<std::size_t>(INT32_MAX)) throw CodecError("vudo: length over 2^31-1");
  return static_cast<int32_t>(n);
}

// level 0: CompressIt, the exact stream; 1 to 9: CompressItAtLevel.
class Vudo final : public Codec {
 public:
  explicit Vudo(int level) : Codec("vudo", level == 0 ? "-" : std::to_string(level)), level_(level) {}

  // The library's own worst case where it publishes one; otherwise a guess
  // that the harness grows if it is ever short.
  std::size_t bound(std::size_t n) const override {
#ifdef VUDO_COMPRESS_BOUND
    auto b = static_cast<long long>(VUDO_COMPRESS_BOUND(static_cast<long long>(n)));
    return b > INT32_MAX ? INT32_MAX : static_cast<std::size_t>(b);
#else
    return n + n / 8 + 4096;
#endif
  }

  std::ptrdiff_t compress(const std::uint8_t* in, std::size_t n, std::uint8_t* out,
                          std::size_t cap) override {
    int32_t inLength = checked_length(n);
    int32_t outLength = cap > INT32_MAX ? INT32_MAX : static_cast<int32_t>(cap);
    int32_t rc = level_ == 0 ? CompressIt(in, out, &inLength, &outLength)
                             : CompressItAtLevel(in, out, &inLength, &outLength, level_);
    if (rc == VUDO_DOES_NOT_FIT) return kTooSmall;
    if (rc < 0) throw CodecError("vudo CompressIt: " + describe(rc));
    if (rc != outLength) throw CodecError("vudo CompressIt: result and *outLength disagree");
    return rc;
  }

  std::size_t expand(const std::uint8_t* in, std::size_t n, std::uint8_t* out,
                     std::size_t cap) override {
    int32_t inLength = checked_length(n);
    int32_t outLength = checked_length(cap);
    int32_t rc = ExpandIt(in, out, &inLength, &outLength);
    if (rc < 0) throw CodecError("vudo ExpandIt: " + describe(rc));
    return static_cast<std::size_t>(rc);
  }

 private:
  int level_;
};

// The exact stream expanded through an expander object, 64 KiB of input
// and 64 KiB of output room a call, as a program streaming a file does;
// compressed with CompressIt.
class VudoExpanderPieces final : public Codec {
 public:
  static constexpr std::size_t kPiece = 64 << 10;
  VudoExpanderPieces() : Codec("vudo-expander", "-"), whole_(0) {}
  ~VudoExpanderPieces() override { VudoExpanderFree(expander_); }

  std::size_t bound(std::size_t n) const override { return whole_.bound(n); }
  std::ptrdiff_t compress(const std::uint8_t* in, std::size_t n, std::uint8_t* out, std::size_t cap) override {
    return whole_.compress(in, n, out, cap);
  }
  std::size_t expand(const std::uint8_t* in, std::size_t n, std::uint8_t* out, std::size_t cap) override {
    if (expander_ == nullptr && (expander_ = VudoExpanderCreate()) == nullptr) throw CodecError("vudo: no expander");
    VudoExpanderReset(expander_);
    std::size_t taken = 0, made = 0;
    for (;;) {
      VudoInBuffer ib{in + taken, std::min(kPiece, n - taken), 0};
      VudoOutBuffer ob{out + made, std::min(kPiece, cap - made), 0};
      const int32_t rc = VudoExpand(expander_, &ib, &ob, taken + ib.size == n);
      taken += ib.pos;
      made += ob.pos;
      if (rc == VUDO_STREAM_END) return made;
      if (rc < 0) throw CodecError("vudo VudoExpand: " + describe(rc));
      if (ob.pos == 0 && ib.pos == 0) throw CodecError("vudo VudoExpand: no progress");
    }
  }

 private:
  Vudo whole_;
  VudoExpander* expander_ = nullptr;
};

}  // namespace

// The exact stream first, then the levels that are not it (6 is the exact
// stream again).
void add_vudo(CodecList& list) {
  list.push_back(std::make_unique<Vudo>(0));
  for (int level : {1, 2, 3, 4, 5, 7, 8, 9}) list.push_back(std::make_unique<Vudo>(level));
  list.push_back(std::make_unique<VudoExpanderPieces>());
}

}  // namespace bench
