// The levels other than 6: valid streams that are not the exact one, made
// faster (1-5) or smaller (7-9). The input is cut into chunks that depend
// on its length alone; each is compressed on its own, with the 8192 bytes
// before it as its dictionary, so any number of threads writes the same
// stream (level_threads.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "compress/bit_writer.h"
#include "compress/levels/level_params.h"
#include "platform/streams.h"

namespace vudo::levels {

// Chunks are a multiple of the 14543 bytes that a full block covers at the
// least, which keeps every level within VUDO_COMPRESS_BOUND (block_budget.h).
inline constexpr size_t ChunkBytes = 18 * 14543;  // 261774

// Writes the stream of the rest of source (its remaining bytes) at level
// (1-5 or 7-9) to dest, on up to threads threads, reading a chunk at a
// time: the memory is fixed whatever the input's size.
void CompressStreamAtLevel(ByteInput& source, ByteSink& dest, int level, int threads = 1);

// The same for data[0, n), read where it is.
void CompressAtLevel(const uint8_t* data, size_t n, ByteSink& dest, int level, int threads = 1);

// One thread's writer of chunks at one level, its finder and parser
// allocated once.
class ChunkWriter {
 public:
  explicit ChunkWriter(int level);
  ~ChunkWriter();
  ChunkWriter(const ChunkWriter&) = delete;
  ChunkWriter& operator=(const ChunkWriter&) = delete;

  // Writes the blocks of data[begin, end) to bits; matches reach back as
  // far as 8192 bytes before begin.
  void Write(const uint8_t* data, size_t begin, size_t end, BitWriter& bits);

  // The working memory of one writer at level, in bytes.
  static size_t WorkingBytes(int level);

 private:
  struct Finders;
  int level_;
  std::unique_ptr<Finders> finders_;
};

}  // namespace vudo::levels
