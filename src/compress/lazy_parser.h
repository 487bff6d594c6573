// The literal/match choice, made one position late: a match found at one
// position gives way to a longer one that starts at the next byte.
//
// The parser hands its codes to a sink with Literal(byte), Match(length,
// distanceField) and Finish(); the block writer is the one that writes a
// stream, tests bring sinks of their own. The window is the sliding window,
// or anything with its CurPos, Lookahead, Step and bytes by index; one with
// SkipInsideMatch(n) (n times Step and Advance with the longest limit, the
// answers dropped) lets the parser jump over the inside of a match.
//
// A window, finder or sink with TakeCursor hands out a small copy of its
// running state (a position, the queue's end, the result carried to the
// next step) for the loop to keep in locals, and takes it back with Resume:
// held in the object, the state would be reloaded after every byte the
// finder or the sink stores, since such a store might alias it. One object
// that is window and finder at once (the chunks' results) hands out one
// cursor for both.
#pragma once

#include <type_traits>

#include "compress/match_finder.h"
#include "compress/window.h"
#include "format/format.h"

namespace vudo {

namespace parse {
// The object's cursor, or the object itself when it has none.
template <typename T>
decltype(auto) CursorOf(T& object) {
  if constexpr (requires { object.TakeCursor(); }) {
    return object.TakeCursor();
  } else {
    return (object);
  }
}
template <typename T, typename Cursor>
void Resume(T& object, const Cursor& cursor) {
  if constexpr (requires { object.TakeCursor(); }) object.Resume(cursor);
}
}  // namespace parse

// The choice at a decision point: the match found there (last) is taken
// unless it is too short or the next position's (next) is longer.
inline bool TakesMatch(int lastLength, int nextLength) {
  return lastLength >= format::MinMatch && nextLength <= lastLength;
}

template <typename Window, typename Finder, typename Sink>
void ParseLazily(Window& window, Finder& finder, Sink& blocks) {
  using format::MaxMatch;
  auto&& at = parse::CursorOf(window);
  auto&& sink = parse::CursorOf(blocks);
  // One object may be both (the chunks' results): then one cursor walks it.
  auto&& find = [&]() -> decltype(auto) {
    if constexpr (std::is_same_v<Window, Finder>) {
      return (at);
    } else {
      return parse::CursorOf(finder);
    }
  }();
  // No match may reach past the input: at each position the parser decides
  // at, the match is cut to what is left.
  Match next = find.Advance(at.CurPos(), at.Lookahead());
  while (at.Lookahead() > 0) {
    // A window that knows the choices ahead writes the codes up to where
    // it no longer does; the parser decides from there.
    if constexpr (requires { at.WriteChosen(sink); }) {
      if (at.WriteChosen(sink)) {
        next = find.Advance(at.CurPos(), at.Lookahead());
        continue;
      }
    }
    const Match last = next;
    at.Step();
    next = find.Advance(at.CurPos(), at.Lookahead());
    if (!TakesMatch(last.length, next.length)) {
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
      next = find.Advance(at.CurPos(), at.Lookahead());
    } else {
      for (int i = 1; i < last.length; ++i) {
        at.Step();
        next = find.Advance(at.CurPos(), i + 1 < last.length ? MaxMatch : at.Lookahead());
      }
    }
  }
  parse::Resume(window, at);
  parse::Resume(blocks, sink);
  if constexpr (!std::is_same_v<Window, Finder>) parse::Resume(finder, find);
  blocks.Finish();
}

}  // namespace vudo
