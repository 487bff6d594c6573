// One compression spread over threads: whatever the thread count and the
// chunk size, the stream must be the one a single thread writes, and it
// must expand back to the input.
//
// Bytes 0-3 choose the run: byte 0 the threads (2 to 8, its low five bits
// modulo 7), whether every chunk is checked ahead (those bits over 7, odd)
// and how many groups every replay is split into (top three bits; 0 leaves
// it to the compressor), bytes 1-2 the
// chunk (4 KiB to 64 KiB), byte 3 how often the rest is repeated (1 to 32
// copies, so that short inputs still cross chunk edges) and, in its top
// bit, whether each copy gets one byte changed (so that the copies do not
// all match each other whole); its bit 6 leaves the chunks too little log
// room, so that they are searched again, and bit 5 hands the input over as
// a stream, which the compressor reads ahead into a ring.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "internal.h"
#include "vudo.h"

namespace {

constexpr size_t kLargestInput = 256 * 1024;
constexpr size_t kSmallestChunk = 4096;
constexpr size_t kLargestChunk = 65536;

// The input as a stream that is not a view of memory.
class StreamInput final : public vudo::ByteInput {
 public:
  explicit StreamInput(const std::vector<uint8_t>& data) : data_(data) {}
  size_t Read(uint8_t* to, size_t n) override {
    n = std::min(n, data_.size() - pos_);
    if (n > 0) std::memcpy(to, data_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  size_t Remaining() const override { return data_.size() - pos_; }

 private:
  const std::vector<uint8_t>& data_;
  size_t pos_ = 0;
};

std::vector<uint8_t> Compressed(const std::vector<uint8_t>& input, const vudo::CompressOptions& options,
                                bool asStream = false) {
  vudo::ByteSource memory(input.data(), input.size());
  StreamInput stream(input);
  vudo::MemorySink sink;
  vudo::CompressStream(asStream ? static_cast<vudo::ByteInput&>(stream) : memory, sink, options);
  std::vector<uint8_t> out(static_cast<size_t>(sink.Total()));
  if (!out.empty()) sink.CopyTo(out.data());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size - 4 > kLargestInput) return 0;
  vudo::CompressOptions options;
  options.threads = 2 + (data[0] & 31) % 7;
  options.test.replayGroups = data[0] >> 5;
  options.test.alwaysAhead = ((data[0] & 31) / 7) % 2 == 1;
  options.test.chunkBytes = kSmallestChunk + (data[1] | data[2] << 8) % (kLargestChunk - kSmallestChunk + 1);
  options.minParallelBytes = 1;
  const size_t copies = 1 + (data[3] & 31);
  const bool edited = (data[3] & 0x80) != 0;
  if (data[3] & 0x40) options.test.logWordsPerByte = 1;
  const bool asStream = (data[3] & 0x20) != 0;
  const uint8_t* rest = data + 4;
  const size_t restSize = size - 4;

  std::vector<uint8_t> input;
  for (size_t k = 0; k < copies && input.size() + restSize <= kLargestInput; ++k) {
    input.insert(input.end(), rest, rest + restSize);
    if (edited && restSize > 0) input[input.size() - restSize + (k * 131) % restSize] ^= static_cast<uint8_t>(k + 1);
  }

  const std::vector<uint8_t> serial = Compressed(input, {});
  const std::vector<uint8_t> parallel = Compressed(input, options, asStream);
  if (parallel != serial) __builtin_trap();

  // Back to the input, into exactly its size.
  const int32_t streamLength = static_cast<int32_t>(serial.size());
  const int32_t inputLength = static_cast<int32_t>(input.size());
  std::vector<uint8_t> out(input.size() + 1, 0x5A);
  int32_t outLength = inputLength;
  if (ExpandIt(serial.data(), out.data(), &streamLength, &outLength) != inputLength) __builtin_trap();
  if (outLength != inputLength || out[input.size()] != 0x5A) __builtin_trap();
  if (!input.empty() && std::memcmp(out.data(), input.data(), input.size()) != 0) __builtin_trap();
  return 0;
}
