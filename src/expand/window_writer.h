// A writer for DecodeCodes that holds the last window of the result and a
// stretch of room, not the result: whenever the room runs short it hands
// everything but the last WindowSize bytes to a sink and moves those to the
// front. Expanding through it costs the same fixed memory whatever the
// stream claims, and every match still finds its bytes in one buffer, so
// the fast loop runs on it unchanged.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "expand/decode_loop.h"
#include "format/format.h"
#include "platform/streams.h"

namespace vudo {

class WindowWriter {
 public:
  static constexpr bool Stores = true;
  // Bytes handed to the sink at a time, at most; any size from one byte up
  // is correct, larger ones move the window less often.
  static constexpr size_t DefaultFlushBytes = size_t{1} << 20;

  // size: the bytes the result will have. The buffer is taken here, so a
  // lack of memory shows before anything is written.
  WindowWriter(ByteSink& sink, uint64_t size, size_t flushBytes = DefaultFlushBytes)
      : sink_(sink),
        size_(size),
        capacity_(format::WindowSize + std::max<size_t>(flushBytes, 1) + FastOutputMargin),
        buffer_(new uint8_t[capacity_ + CopySlack]),
        out_(buffer_.get()),
        limit_(buffer_.get() + capacity_) {}
  WindowWriter(const WindowWriter&) = delete;
  WindowWriter& operator=(const WindowWriter&) = delete;

  bool Full() const { return Produced() == size_; }
  uint64_t Produced() const { return flushed_ + static_cast<uint64_t>(out_ - buffer_.get()); }
  // The room of the buffer, or of the result when its end lies in the
  // buffer: after MakeRoom() the buffer has FastOutputMargin bytes or the
  // result is short of its end, so a match is cut only at the result's end.
  uint64_t Room() const { return std::min<uint64_t>(static_cast<uint64_t>(limit_ - out_), size_ - Produced()); }
  void Literal(uint8_t byte) { *out_++ = byte; }
  void Copy(uint32_t distance, uint32_t n) {
    CopyMatch(out_, distance, n);
    out_ += n;
  }
  // For the fast loop. Begin() is the first byte of the result only until
  // the first flush; from then on a whole window has been produced, and
  // the loop no longer looks at it.
  uint8_t* Begin() const { return buffer_.get(); }
  uint8_t* Cursor() const { return out_; }
  uint8_t* End() const { return out_ + Room(); }
  void SetCursor(uint8_t* out) { out_ = out; }

  // Called by DecodeCodes before each step: flushes when the buffer's room
  // is short of a fast-loop step and the result goes on past it.
  void MakeRoom() {
    const uint64_t room = static_cast<uint64_t>(limit_ - out_);
    if (room >= FastOutputMargin || size_ - Produced() <= room) return;
    // The room is short, so more than a window is held.
    const size_t give = static_cast<size_t>(out_ - buffer_.get()) - format::WindowSize;
    sink_.Write(buffer_.get(), give);
    std::memmove(buffer_.get(), buffer_.get() + give, format::WindowSize);
    flushed_ += give;
    out_ -= give;
  }

  // Hands the bytes still held to the sink; once the run is over.
  void Finish() {
    const size_t held = static_cast<size_t>(out_ - buffer_.get());
    if (held > 0) sink_.Write(buffer_.get(), held);
    flushed_ += held;
    out_ = buffer_.get();
  }

 private:
  ByteSink& sink_;
  const uint64_t size_;
  const size_t capacity_;
  std::unique_ptr<uint8_t[]> buffer_;  // capacity_ bytes and CopySlack of scratch
  uint8_t* out_;
  uint8_t* const limit_;
  uint64_t flushed_ = 0;
};

}  // namespace vudo
