// The input of a level other than 6, a chunk at a time: each chunk comes
// with the 8192 bytes before it (its dictionary) in front, read in order
// from any input, so a stream of any length is compressed in fixed memory.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "compress/levels/level_compressor.h"
#include "format/format.h"
#include "platform/streams.h"

namespace vudo::levels {

class ChunkReader {
 public:
  // Room one chunk takes with its dictionary, when it is read in.
  static constexpr size_t RoomBytes = format::WindowSize + ChunkBytes;

  // Reads the size that source announces now, in chunks, into the rooms
  // that Next is given.
  explicit ChunkReader(ByteInput& source)
      : source_(&source), size_(source.Remaining()), chunks_((size_ + ChunkBytes - 1) / ChunkBytes) {}
  // Bytes in memory: each chunk and its dictionary are where they are.
  ChunkReader(const uint8_t* data, size_t n) : data_(data), size_(n), chunks_((n + ChunkBytes - 1) / ChunkBytes) {}

  size_t Size() const { return size_; }
  size_t Chunks() const { return chunks_; }
  bool InMemory() const { return source_ == nullptr; }

  // The next chunk behind its dictionary: returns where they are (room,
  // RoomBytes long, unless the bytes are in memory); the chunk is
  // [begin, end) there. An input that ends before its announced size is
  // made up with zeros, as the exact writer's window has it.
  const uint8_t* Next(uint8_t* room, size_t& begin, size_t& end) {
    const size_t length = std::min(ChunkBytes, size_ - read_);
    const size_t dictionary = std::min(read_, static_cast<size_t>(format::WindowSize));
    begin = dictionary;
    end = begin + length;
    if (InMemory()) {
      const uint8_t* base = data_ + read_ - dictionary;
      read_ += length;
      return base;
    }
    std::memcpy(room, tail_.data(), dictionary);
    size_t got = 0;
    while (got < length) {
      const size_t n = source_->Read(room + begin + got, length - got);
      if (n == 0) break;
      got += n;
    }
    std::memset(room + begin + got, 0, length - got);
    read_ += length;
    const size_t keep = std::min(end, tail_.size());
    std::memcpy(tail_.data(), room + end - keep, keep);
    return room;
  }

 private:
  ByteInput* source_ = nullptr;
  const uint8_t* data_ = nullptr;
  const size_t size_;
  const size_t chunks_;
  size_t read_ = 0;
  std::array<uint8_t, format::WindowSize> tail_;  // the last bytes read in, the next dictionary
};

}  // namespace vudo::levels
