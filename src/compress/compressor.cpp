#include "compress/compressor.h"

#include <cstdint>
#include <memory>

#include "compress/bit_writer.h"
#include "compress/block_writer.h"
#include "compress/lazy_parser.h"
#include "compress/parallel/parallel_compressor.h"
#include "compress/trie/trie_finder.h"
#include "compress/window.h"
#include "format/format.h"

namespace vudo {

namespace {

class Compressor {
 public:
  Compressor(ByteInput& source, ByteSink& dest)
      : window_(source), finder_(window_.Data()), bits_(dest), blocks_(bits_) {}

  void Run() {
    ParseLazily(window_, finder_, blocks_);
    bits_.Finish();
  }

 private:
  SlidingWindow window_;
  TrieFinder finder_;
  BitWriter bits_;
  BlockWriter blocks_;
};

}  // namespace

void CompressStream(ByteInput& source, ByteSink& dest, const CompressOptions& options) {
  if (options.threads > 1 && CompressInParallel(source, dest, options)) return;
  uint8_t header[format::HeaderBytes];
  format::StoreHeader(header, static_cast<int32_t>(static_cast<uint32_t>(source.Remaining())));
  // Everything the run needs is taken before the first byte goes out, so a
  // lack of memory leaves dest untouched. Not value-initialised: each part
  // sets what it reads before reading it.
  std::unique_ptr<Compressor> compressor(new Compressor(source, dest));
  dest.Write(header, format::HeaderBytes);
  compressor->Run();
}

}  // namespace vudo
