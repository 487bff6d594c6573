// The writer for DecodeCodes that holds the last window of the result and a
// stretch of room, not the result: the caller takes the bytes out in pieces,
// and whenever the room runs short the bytes it has taken, but for the last
// WindowSize, go and the rest moves to the front. Expanding through it costs
// the same fixed memory whatever the stream claims, and every match still
// finds its bytes in one buffer, so the fast loop runs on it unchanged.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "expand/decode_loop.h"
#include "format/format.h"

namespace vudo {

class PieceWriter {
 public:
  static constexpr bool Stores = true;

  // roomBytes: what it holds beyond the window before the caller must
  // take some; any size is correct. The buffer is taken here, so a lack of
  // memory shows before anything is written.
  PieceWriter(uint64_t size, size_t roomBytes)
      : size_(size),
        capacity_(format::WindowSize + std::max<size_t>(roomBytes, 1) + FastOutputMargin),
        buffer_(new uint8_t[capacity_ + CopySlack]),
        out_(buffer_.get()),
        limit_(buffer_.get() + capacity_) {}
  PieceWriter(const PieceWriter&) = delete;
  PieceWriter& operator=(const PieceWriter&) = delete;

  // Empties it for a result of size bytes.
  void Restart(uint64_t size) {
    size_ = size;
    out_ = buffer_.get();
    dropped_ = 0;
    taken_ = 0;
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

  // Called by DecodeCodes before each step: when the room is short, drops
  // what has been taken (all but the last window of it); false pauses the
  // decoding until more is taken.
  bool MakeRoom() {
    if (!RoomShort()) return true;
    const size_t drop = std::min(taken_, Held() > format::WindowSize ? Held() - format::WindowSize : 0);
    if (drop > 0) {
      std::memmove(buffer_.get(), buffer_.get() + drop, Held() - drop);
      dropped_ += drop;
      out_ -= drop;
      taken_ -= drop;
    }
    return !RoomShort();
  }

  // Bytes produced and not yet taken.
  size_t Pending() const { return Held() - taken_; }
  // Copies up to n of them to `to`; returns how many.
  size_t TakeOut(uint8_t* to, size_t n) {
    n = std::min(n, Pending());
    if (n > 0) std::memcpy(to, buffer_.get() + taken_, n);
    taken_ += n;
    return n;
  }

 private:
  // Bytes of the result in the buffer.
  size_t Held() const { return static_cast<size_t>(out_ - buffer_.get()); }
  // True when the room is short of a fast-loop step and the result goes on
  // past it.
  bool RoomShort() const {
    const uint64_t room = static_cast<uint64_t>(limit_ - out_);
    return room < FastOutputMargin && size_ - Produced() > room;
  }

  uint64_t size_;
  const size_t capacity_;
  std::unique_ptr<uint8_t[]> buffer_;  // capacity_ bytes and CopySlack of scratch
  uint8_t* out_;
  uint8_t* const limit_;
  uint64_t dropped_ = 0;  // bytes of the result moved out of the buffer
  size_t taken_ = 0;      // held bytes from the front that the caller has
};

}  // namespace vudo
