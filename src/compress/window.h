// The sliding window over the input.
//
// Indexes 0-8191 are the 8192 positions before the current half,
// 8192-16383 the current half that the current position runs through,
// 16384-16639 the longest match's worth of bytes after it. When the current
// position reaches the end of its half, everything moves down by 8192 and
// the next 8192 input bytes come in behind. Bytes past the end of the input
// stay what they were (zeros at first), so the matches that run on into
// them, and hence the output, are the same on every run.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "format/format.h"
#include "platform/streams.h"

namespace vudo {

class SlidingWindow {
 public:
  static constexpr int Half = format::WindowSize;
  static constexpr int FirstRead = Half + format::MaxMatch;  // 8448
  static constexpr int Bytes = 2 * Half + format::MaxMatch;  // 16640
  // Readable bytes past the end, so that match lengths can be compared a
  // word at a time up to the last byte.
  static constexpr int Slack = 8;

  // Where a walk through the window is: the current position and the input
  // bytes from it on. A hot loop takes a copy into a local and hands it
  // back when done: held in the window, it would be reloaded after every
  // byte a finder or sink stores, since such a store might alias it (the
  // compressor 2-3% faster on the corpus, one core).
  class Cursor {
   public:
    uint16_t CurPos() const { return curPos_; }
    // Input bytes from the current position on (0 or less past the end).
    int Lookahead() const { return lookahead_; }
    uint8_t operator[](int index) const { return window_->bytes_[static_cast<size_t>(index)]; }
    // Moves on to the next position.
    void Step() {
      --lookahead_;
      if (++curPos_ == 2 * Half) [[unlikely]] {
        lookahead_ += window_->Slide();
        curPos_ = Half;
      }
    }

   private:
    friend class SlidingWindow;
    explicit Cursor(SlidingWindow* window) : window_(window) {}

    SlidingWindow* window_;
    uint16_t curPos_ = Half;
    int lookahead_ = 0;
  };

  explicit SlidingWindow(ByteInput& source) : source_(source), at_(this) {
    bytes_.fill(0);
    at_.lookahead_ = static_cast<int>(source_.Read(bytes_.data() + Half, FirstRead));
  }
  SlidingWindow(const SlidingWindow&) = delete;
  SlidingWindow& operator=(const SlidingWindow&) = delete;

  const uint8_t* Data() const { return bytes_.data(); }
  uint16_t CurPos() const { return at_.CurPos(); }
  int Lookahead() const { return at_.Lookahead(); }
  void Step() { at_.Step(); }

  Cursor TakeCursor() { return at_; }
  void Resume(const Cursor& at) { at_ = at; }

 private:
  // When the current position reaches the end of its half: keeps the 8192
  // positions before the new current half and the 256 bytes after them, so
  // every string the finder refers to stays whole; returns the bytes read.
  [[gnu::noinline]] int Slide() {
    std::memmove(bytes_.data(), bytes_.data() + Half, FirstRead);
    return static_cast<int>(source_.Read(bytes_.data() + FirstRead, Half));
  }

  ByteInput& source_;
  Cursor at_;
  std::array<uint8_t, Bytes + Slack> bytes_;
};

}  // namespace vudo
