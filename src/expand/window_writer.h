// Writers for DecodeCodes that hold the last window of the result and a
// stretch of room, not the result: whenever the room runs short, the bytes
// before the last WindowSize go (to a sink, or once the caller has taken
// them) and the rest moves to the front. Expanding through one costs the
// same fixed memory whatever the stream claims, and every match still
// finds its bytes in one buffer, so the fast loop runs on it unchanged.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "expand/decode_loop.h"
#include "format/format.h"
#include "platform/streams.h"

namespace vudo {

// The buffer the two writers share: the window, the room, and scratch for
// the copies' overrun.
class OutputWindow {
 public:
  static constexpr bool Stores = true;

  // size: the bytes the result will have. The buffer is taken here, so a
  // lack of memory shows before anything is written.
  OutputWindow(uint64_t size, size_t roomBytes)
      : size_(size),
        capacity_(format::WindowSize + std::max<size_t>(roomBytes, 1) + FastOutputMargin),
        buffer_(new uint8_t[capacity_ + CopySlack]),
        out_(buffer_.get()),
        limit_(buffer_.get() + capacity_) {}
  OutputWindow(const OutputWindow&) = delete;
  OutputWindow& operator=(const OutputWindow&) = delete;

  // Empties it for a result of size bytes.
  void Restart(uint64_t size) {
    size_ = size;
    out_ = buffer_.get();
    dropped_ = 0;
  }

  bool Full() const { return Produced() == size_; }
  uint64_t Produced() const { return dropped_ + Held(); }
  // The room of the buffer, or of the result when its end lies in the
  // buffer: once MakeRoom() has said yes the buffer has FastOutputMargin
  // bytes or the result is short of its end, so a match is cut only at the
  // result's end.
  uint64_t Room() const { return std::min<uint64_t>(static_cast<uint64_t>(limit_ - out_), size_ - Produced()); }
  void Literal(uint8_t byte) { *out_++ = byte; }
  void Copy(uint32_t distance, uint32_t n) {
    CopyMatch(out_, distance, n);
    out_ += n;
  }
  // For the fast loop. Begin() is the first byte of the result only until
  // the first drop; from then on more than a whole window has been
  // produced, and the loop no longer looks at it.
  uint8_t* Begin() const { return buffer_.get(); }
  uint8_t* Cursor() const { return out_; }
  uint8_t* End() const { return out_ + Room(); }
  void SetCursor(uint8_t* out) { out_ = out; }

 protected:
  // Bytes of the result in the buffer.
  size_t Held() const { return static_cast<size_t>(out_ - buffer_.get()); }
  // True when the room is short of a fast-loop step and the result goes on
  // past it.
  bool RoomShort() const {
    const uint64_t room = static_cast<uint64_t>(limit_ - out_);
    return room < FastOutputMargin && size_ - Produced() > room;
  }
  // The bytes that may go now: all but the last window.
  size_t Droppable() const { return Held() > format::WindowSize ? Held() - format::WindowSize : 0; }
  // Drops the first n held bytes (n <= Droppable()).
  void Drop(size_t n) {
    std::memmove(buffer_.get(), buffer_.get() + n, Held() - n);
    dropped_ += n;
    out_ -= n;
  }
  const uint8_t* Held(size_t from) const { return buffer_.get() + from; }

 private:
  uint64_t size_;
  const size_t capacity_;
  std::unique_ptr<uint8_t[]> buffer_;  // capacity_ bytes and CopySlack of scratch
  uint8_t* out_;
  uint8_t* const limit_;
  uint64_t dropped_ = 0;
};

// Hands what goes to a sink.
class WindowWriter : public OutputWindow {
 public:
  // Bytes handed to the sink at a time, at most; any size from one byte up
  // is correct, larger ones move the window less often.
  static constexpr size_t DefaultFlushBytes = size_t{1} << 20;

  WindowWriter(ByteSink& sink, uint64_t size, size_t flushBytes = DefaultFlushBytes)
      : OutputWindow(size, flushBytes), sink_(sink) {}

  // Called by DecodeCodes before each step: flushes when the room is short.
  bool MakeRoom() {
    if (!RoomShort()) return true;
    // The room is short, so more than a window is held.
    const size_t give = Droppable();
    sink_.Write(Held(0), give);
    Drop(give);
    return true;
  }

  // Hands the bytes still held to the sink; once the run is over.
  void Finish() {
    const size_t held = Held();
    if (held > 0) sink_.Write(Held(0), held);
    Drop(held);
  }

 private:
  ByteSink& sink_;
};

// Keeps what goes until the caller has taken it: the decoding pauses when
// the room is short and nothing taken can go.
class PieceWriter : public OutputWindow {
 public:
  PieceWriter(uint64_t size, size_t roomBytes) : OutputWindow(size, roomBytes) {}

  void Restart(uint64_t size) {
    OutputWindow::Restart(size);
    taken_ = 0;
  }

  // Called by DecodeCodes before each step: false pauses it.
  bool MakeRoom() {
    if (!RoomShort()) return true;
    const size_t drop = std::min(taken_, Droppable());
    if (drop > 0) {
      Drop(drop);
      taken_ -= drop;
    }
    return !RoomShort();
  }

  // Bytes produced and not yet taken.
  size_t Pending() const { return Held() - taken_; }
  // Copies up to n of them to `to`; returns how many.
  size_t TakeOut(uint8_t* to, size_t n) {
    n = std::min(n, Pending());
    if (n > 0) std::memcpy(to, Held(taken_), n);
    taken_ += n;
    return n;
  }

 private:
  size_t taken_ = 0;  // held bytes from the front that the caller has
};

}  // namespace vudo
