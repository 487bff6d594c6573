// What the parser sees on the calling thread of a parallel compression: a
// window and a finder whose results are the checked chunks' (taken from the
// scheduler in order), then the true trie's for the last positions, where
// the parser cuts matches to what is left of the input.
#pragma once

#include <algorithm>
#include <cstdint>

#include "compress/match_finder.h"
#include "compress/parallel/chunk_input.h"
#include "compress/parallel/chunk_plan.h"
#include "compress/parallel/scheduler.h"
#include "format/format.h"

namespace vudo::parallel {

class ChunkResults {
 public:
  ChunkResults(Scheduler& scheduler, const ChunkInput& input, const Plan& plan)
      : scheduler_(scheduler), input_(input), plan_(plan) {}

  // The window's side: positions by number.
  uint16_t CurPos() const { return static_cast<uint16_t>(WindowSize + (pos_ & (WindowSize - 1))); }
  int Lookahead() const { return static_cast<int>(plan_.size - pos_); }
  void Step() { ++pos_; }
  void SkipInsideMatch(int n) {
    while (n > 0) {
      // Positions before the chunk's last need no lookup.
      const int64_t room = std::min(end_, plan_.body) - 1 - pos_;
      if (room > 0) {
        const int64_t k = std::min<int64_t>(room, n);
        pos_ += k;
        n -= static_cast<int>(k);
        continue;
      }
      Step();
      Advance(0, format::MaxMatch);
      --n;
    }
  }
  uint8_t operator[](int index) const { return input_.At(pos_ - (CurPos() - index)); }

  // The finder's side: each position's true result.
  // The chunks' path stays inline and the rest out of line: with the true
  // trie inlined here the call was not, and saving its registers took a
  // third of the parsing thread's time on an image (perf, 8 threads).
  [[gnu::always_inline]] Match Advance(uint16_t, int limit) {
    // No chunk ends past the body, so this also catches the tail.
    if (pos_ >= end_) [[unlikely]] return Past(limit);
    Match m = Unpack(results_[pos_ - begin_]);
    if (m.length > limit) m.length = limit;
    return m;
  }

 private:
  static constexpr int WindowSize = format::WindowSize;

  // Past the chunk's end: the next chunk (never empty), or the tail.
  [[gnu::noinline]] Match Past(int limit) {
    if (pos_ < plan_.body) {
      Next();
      return Advance(0, limit);
    }
    if (tail_ == nullptr) tail_ = &scheduler_.TrueSearcher(chunk_);
    Match m = tail_->trie.Advance(tail_->window.CurPos(), limit);
    tail_->window.Step();
    if (m.length > limit) m.length = limit;
    return m;
  }

  void Next() {
    ++chunk_;
    const Slot& slot = scheduler_.Take(chunk_);
    results_ = slot.results.get();
    begin_ = plan_.Start(chunk_);
    end_ = plan_.End(chunk_);
  }

  Scheduler& scheduler_;
  const ChunkInput& input_;
  const Plan& plan_;
  int64_t pos_ = 0;
  int chunk_ = -1;
  int64_t begin_ = 0;
  int64_t end_ = 0;
  const uint32_t* results_ = nullptr;
  Searcher* tail_ = nullptr;
};

}  // namespace vudo::parallel
