// What the parser sees on the calling thread of a parallel compression: a
// window and a finder whose results are the checked chunks' (taken from the
// scheduler in order), then the true trie's for the last positions, where
// the parser cuts matches to what is left of the input.
#pragma once

#include <algorithm>
#include <cstdint>

#include "compress/lazy_parser.h"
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

  // The parser's walk: window and finder at once, its running state in
  // locals (an image, 15 threads: the call 15% faster than with the state
  // here, 8 threads 6%). The walk holds the position; this object only
  // which chunk it reads.
  class Cursor {
   public:
    explicit Cursor(ChunkResults& owner)
        : owner_(&owner), bytes_(owner.input_.Bytes()), mask_(owner.input_.Mask()), size_(owner.plan_.size) {}

    // The window's side: positions by number.
    uint16_t CurPos() const { return static_cast<uint16_t>(WindowSize + (pos_ & (WindowSize - 1))); }
    int Lookahead() const { return static_cast<int>(size_ - pos_); }
    void Step() { ++pos_; }
    void SkipInsideMatch(int n) {
      while (n > 0) {
        // Positions before the chunk's last need no lookup.
        const int64_t room = end_ - 1 - pos_;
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
    uint8_t operator[](int index) const { return bytes_[(pos_ - (CurPos() - index)) & mask_]; }

    // From a decision point, the codes whose choice the chunk holds (all
    // before its last position, whose choice needs the next chunk's first
    // result), each written without a jump on literal or match: on an
    // image, where the two alternate at random, the parser's jumps
    // mispredicted at most codes, and with its state spilled it was what
    // the call waited for. Now the call is 1.30x as fast on 8 threads and
    // 1.38x on 15 (the image; text and a binary the same or up to 7%
    // faster). True if it wrote any.
    template <typename Sink>
    bool WriteChosen(Sink& sink) {
      const int64_t last = end_ - 1;
      const int64_t from = pos_;
      if (from >= last) return false;
      int64_t p = from;
      // In locals: the queue's byte stores might alias the members.
      const uint32_t* const results = results_;
      const int64_t begin = begin_;
      const uint8_t* const bytes = bytes_;
      const int64_t mask = mask_;
      sink.QueueEach([&]() -> QueuedCode {
        if (p >= last) return QueuedCode{0, 0, false};
        const uint32_t r = results[p - begin];
        // All ones for a match, zero for a literal: arithmetic on it, as
        // GCC makes ternaries jumps.
        const uint32_t take = 0 - ((r & MatchChosen) >> 15);
        const uint32_t length = r & (MatchChosen - 1);
        const int64_t step = 1 + ((length - 1) & take);
        // A match past the last position is left to the parser, which
        // steps through the positions it covers (the tail's true trie
        // reads each of them).
        if (p + step > last) return QueuedCode{0, 0, false};
        // Distance - 1 modulo 8192, as the parser writes it.
        const uint32_t distance = static_cast<uint32_t>(p - 1 - (r >> 16)) & (WindowSize - 1);
        const uint32_t match = (length - format::MinMatch) | (distance >> 8) << 8 | (distance & 0xFF) << 16;
        const uint32_t literal = bytes[p & mask];
        p += step;
        return QueuedCode{literal ^ ((literal ^ match) & take), take, true};
      });
      pos_ = p;
      return p != from;
    }

    // The finder's side: each position's true result.
    // The chunks' path stays inline and the rest out of line: with the true
    // trie inlined here the call was not, and saving its registers took a
    // third of the parsing thread's time on an image (perf, 8 threads).
    [[gnu::always_inline]] Match Advance(uint16_t, int limit) {
      // No chunk ends past the body, so this also catches the tail; and
      // the body ends TailBytes before the input, farther than any match
      // reaches, so no chunk's match needs the limit.
      if (pos_ >= end_) [[unlikely]] return owner_->Past(*this, limit);
      return Unpack(results_[pos_ - begin_]);
    }

   private:
    friend ChunkResults;
    ChunkResults* owner_;
    const uint8_t* bytes_;
    int64_t mask_;
    int64_t size_;
    int64_t pos_ = 0;
    int64_t begin_ = 0;
    int64_t end_ = 0;
    const uint32_t* results_ = nullptr;
  };
  // One walk per parse: the position starts at 0 and lives in the cursor.
  Cursor TakeCursor() { return Cursor(*this); }
  void Resume(const Cursor&) {}

 private:
  static constexpr int WindowSize = format::WindowSize;

  // Marks in a chunk's results the parser's choice at each position before
  // the last (MatchChosen), for WriteChosen to follow: a pass apart, which
  // the compiler makes wide, then the walk. (The choice made in the walk
  // took an image 1.14x as long on 15 threads.)
  static void MarkChoices(uint32_t* results, uint32_t count) {
    for (uint32_t o = 0; o + 1 < count; ++o) {
      const int here = Unpack(results[o]).length;
      const int next = Unpack(results[o + 1]).length;
      results[o] |= MatchChosen & (0 - static_cast<uint32_t>(TakesMatch(here, next)));
    }
  }

  // Past the chunk's end: the next chunk (never empty), or the tail.
  [[gnu::noinline]] Match Past(Cursor& at, int limit) {
    if (at.pos_ < plan_.body) {
      ++chunk_;
      Slot& slot = scheduler_.Take(chunk_);
      MarkChoices(slot.results.get(), plan_.Length(chunk_));
      at.results_ = slot.results.get();
      at.begin_ = plan_.Start(chunk_);
      at.end_ = plan_.End(chunk_);
      return at.Advance(0, limit);
    }
    if (tail_ == nullptr) tail_ = &scheduler_.TrueSearcher(chunk_);
    Match m = tail_->trie.Advance(tail_->window.CurPos(), limit);
    tail_->window.Step();
    if (m.length > limit) m.length = limit;
    return m;
  }

  Scheduler& scheduler_;
  const ChunkInput& input_;
  const Plan& plan_;
  int chunk_ = -1;
  Searcher* tail_ = nullptr;
};

}  // namespace vudo::parallel
