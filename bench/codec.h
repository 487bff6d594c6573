// One codec under test, behind a common face, so the harness treats vudo and
// its peers alike. Every call is one-shot and sets up its own context, the
// way vudo's calls do, so setup cost is part of every measurement.
#ifndef VUDO_BENCH_CODEC_H
#define VUDO_BENCH_CODEC_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench {

// A codec reported an error (not "output too small").
struct CodecError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A round trip was not exact: wrong bytes or size back, or a repeated call
// gave a different stream. Always fatal.
struct RoundTripError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Returned by compress() when the output buffer was too small; the harness
// then grows it once, outside any timed region.
inline constexpr std::ptrdiff_t kTooSmall = -2;

class Codec {
 public:
  Codec(std::string name, std::string level) : name_(std::move(name)), level_(std::move(level)) {}
  virtual ~Codec() = default;

  const std::string& name() const { return name_; }
  const std::string& level() const { return level_; }
  // "name:level", or just the name for codecs without levels.
  std::string id() const { return level_ == "-" ? name_ : name_ + ":" + level_; }

  // A first output capacity for n input bytes; compress() may still answer
  // kTooSmall if it is not enough.
  virtual std::size_t bound(std::size_t n) const = 0;
  // Compressed size, or kTooSmall. Throws CodecError on any other failure.
  virtual std::ptrdiff_t compress(const std::uint8_t* in, std::size_t n, std::uint8_t* out,
                                  std::size_t cap) = 0;
  // Expanded size. `cap` is the original size. Throws CodecError on failure.
  virtual std::size_t expand(const std::uint8_t* in, std::size_t n, std::uint8_t* out,
                             std::size_t cap) = 0;

 private:
  std::string name_;
  std::string level_;
};

using CodecList = std::vector<std::unique_ptr<Codec>>;

// Every codec this build knows, vudo first, in report order.
CodecList all_codecs();
// One line per peer family saying which API and framing is measured.
std::vector<std::string> codec_notes();

// Adapters, one per family; each is compiled only when its library is found.
void add_vudo(CodecList&);
void add_zlib(CodecList&);
void add_zstd(CodecList&);
void add_lz4(CodecList&);
void add_libdeflate(CodecList&);
void add_bzip2(CodecList&);
void add_xz(CodecList&);

}  // namespace bench

#endif
