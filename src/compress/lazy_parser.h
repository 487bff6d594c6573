// The literal/match choice, made one position late: a match found at one
// position gives way to a longer one that starts at the next byte.
//
// The parser hands its codes to a sink with Literal(byte), Match(length,
// distanceField) and Finish(); the block writer is the one that writes a
// stream, tests bring sinks of their own. The window is the sliding window,
// or anything whose TakeCursor hands out what a cursor of it has (CurPos,
// Lookahead, Step and bytes by index) and whose Resume takes it back; a
// cursor with SkipInsideMatch(n) (n times Step and Advance with the longest
// limit, the answers dropped) lets the parser jump over the inside of a
// match.
#pragma once

#include "compress/match_finder.h"
#include "compress/window.h"
#include "format/format.h"

namespace vudo {

template <typename Window, typename Finder, typename Sink>
void ParseLazily(Window& window, Finder& finder, Sink& sink) {
  using format::MaxMatch;
  using format::MinMatch;
  // The loop walks the window's cursor, a local (window.h); a window whose
  // position is its finder's too hands out itself.
  auto&& at = window.TakeCursor();
  // No match may reach past the input: at each position the parser decides
  // at, the match is cut to what is left.
  Match next = finder.Advance(at.CurPos(), at.Lookahead());
  while (at.Lookahead() > 0) {
    const Match last = next;
    at.Step();
    next = finder.Advance(at.CurPos(), at.Lookahead());
    if (next.length > last.length || last.length < MinMatch) {
      // CurPos - 1 is the previous position, also right after a slide.
      sink.Literal(at[at.CurPos() - 1]);
      continue;
    }
    // Distance - 1 modulo 8192; a slide in between moves both ends by 8192.
    sink.Match(last.length, static_cast<uint32_t>(at.CurPos() - last.position - 2) & (format::WindowSize - 1));
    // The positions inside the match are entered too; only the last of them
    // is a decision point, where the cut applies again. A window that knows
    // the finder's answers ahead can skip the others.
    if constexpr (requires { at.SkipInsideMatch(1); }) {
      at.SkipInsideMatch(last.length - 2);
      at.Step();
      next = finder.Advance(at.CurPos(), at.Lookahead());
    } else {
      for (int i = 1; i < last.length; ++i) {
        at.Step();
        next = finder.Advance(at.CurPos(), i + 1 < last.length ? MaxMatch : at.Lookahead());
      }
    }
  }
  window.Resume(at);
  sink.Finish();
}

}  // namespace vudo
