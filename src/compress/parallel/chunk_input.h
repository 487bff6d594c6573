// The input as the chunks of a parallel compression read it: all of it in
// memory, or, from a stream, the part that the chunks in flight need, read
// ahead into a ring buffer.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/streams.h"

namespace vudo::parallel {

class ChunkInput {
 public:
  // All of the input at hand.
  ChunkInput(const uint8_t* data, size_t size)
      : data_(data), size_(static_cast<int64_t>(size)), mask_(INT64_MAX), loaded_(size_) {}
  // From source, through a ring of at least ringBytes.
  ChunkInput(ByteInput& source, size_t size, size_t ringBytes)
      : source_(&source), size_(static_cast<int64_t>(size)) {
    size_t ring = 1;
    while (ring < ringBytes) ring <<= 1;
    // Zeros where a source that ended early leaves nothing.
    ring_.reset(new uint8_t[ring]());
    data_ = ring_.get();
    mask_ = static_cast<int64_t>(ring) - 1;
  }

  int64_t Size() const { return size_; }
  // Positions below this have been read in.
  int64_t Loaded() const { return loaded_; }
  uint8_t At(int64_t p) const { return data_[p & mask_]; }
  // At(p) is Bytes()[p & Mask()].
  const uint8_t* Bytes() const { return data_; }
  int64_t Mask() const { return mask_; }

  // Copies [p, p + n) out, clipped to the input.
  size_t Copy(int64_t p, uint8_t* to, size_t n) const {
    n = static_cast<size_t>(std::clamp<int64_t>(size_ - p, 0, static_cast<int64_t>(n)));
    size_t done = 0;
    while (done < n) {
      const int64_t at = (p + static_cast<int64_t>(done)) & mask_;
      // To the ring's end (in memory, the mask is all ones: no end).
      const uint64_t toEnd = static_cast<uint64_t>(mask_ - at) + 1;
      const size_t piece = static_cast<size_t>(std::min<uint64_t>(n - done, toEnd));
      std::memcpy(to + done, data_ + at, piece);
      done += piece;
    }
    return n;
  }

  // Reads on while the ring holds positions from low on; returns whether
  // anything came in. Bytes below low may be overwritten.
  bool Fill(int64_t low) {
    if (source_ == nullptr) return false;
    const int64_t until = std::min(size_, low + mask_ + 1);
    const int64_t from = loaded_;
    while (loaded_ < until) {
      const int64_t at = loaded_ & mask_;
      const size_t want = static_cast<size_t>(std::min(until - loaded_, mask_ - at + 1));
      const size_t got = source_->Read(ring_.get() + at, want);
      // A source that ends early (a file that shrank) leaves what was there;
      // the caller sees the shortfall in its own count.
      loaded_ += got == 0 ? until - loaded_ : static_cast<int64_t>(got);
    }
    return loaded_ != from;
  }

 private:
  ByteInput* source_ = nullptr;
  std::unique_ptr<uint8_t[]> ring_;
  const uint8_t* data_ = nullptr;
  int64_t size_ = 0;
  int64_t mask_ = 0;
  int64_t loaded_ = 0;
};

// A stream over the chunk input from a position on, for a window to read.
class ChunkReader final : public ByteInput {
 public:
  ChunkReader(const ChunkInput& input, int64_t from) : input_(input), pos_(from) {}
  size_t Read(uint8_t* to, size_t n) override {
    const size_t got = input_.Copy(pos_, to, n);
    pos_ += static_cast<int64_t>(got);
    return got;
  }
  size_t Remaining() const override { return static_cast<size_t>(input_.Size() - pos_); }

 private:
  const ChunkInput& input_;
  int64_t pos_;
};

}  // namespace vudo::parallel
