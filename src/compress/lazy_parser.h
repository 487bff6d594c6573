// The literal/match choice, made one position late: a match found at one
// position gives way to a longer one that starts at the next byte.
//
// The parser hands its codes to a sink with Literal(byte), Match(length,
// distanceField) and Finish(); the block writer is the one that writes a
// stream, tests bring sinks of their own. The window is the sliding window,
// or anything with its CurPos, Lookahead, Step and bytes by index; one with
// SkipInsideMatch(n) (n times Step and Advance with the longest limit, the
// answers dropped) lets the parser jump over the inside of a match.
#pragma once

#include "compress/match_finder.h"
#include "compress/window.h"
#include "format/format.h"

namespace vudo {

template <typename Window, typename Finder, typename Sink>
void ParseLazily(Window& window, Finder& finder, Sink& sink) {
  using format::MaxMatch;
  using format::MinMatch;
  // No match may reach past the input: at each position the parser decides
  // at, the match is cut to what is left.
  Match next = finder.Advance(window.CurPos(), window.Lookahead());
  while (window.Lookahead() > 0) {
    const Match last = next;
    window.Step();
    next = finder.Advance(window.CurPos(), window.Lookahead());
    if (next.length > last.length || last.length < MinMatch) {
      // CurPos - 1 is the previous position, also right after a slide.
      sink.Literal(window[window.CurPos() - 1]);
      continue;
    }
    // Distance - 1 modulo 8192; a slide in between moves both ends by 8192.
    sink.Match(last.length, static_cast<uint32_t>(window.CurPos() - last.position - 2) & (format::WindowSize - 1));
    // The positions inside the match are entered too; only the last of them
    // is a decision point, where the cut applies again. A window that knows
    // the finder's answers ahead can skip the others.
    if constexpr (requires { window.SkipInsideMatch(1); }) {
      window.SkipInsideMatch(last.length - 2);
      window.Step();
      next = finder.Advance(window.CurPos(), window.Lookahead());
    } else {
      for (int i = 1; i < last.length; ++i) {
        window.Step();
        next = finder.Advance(window.CurPos(), i + 1 < last.length ? MaxMatch : window.Lookahead());
      }
    }
  }
  sink.Finish();
}

}  // namespace vudo
