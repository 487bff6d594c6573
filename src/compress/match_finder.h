// What a match finder gives the parser, the contract any finder must keep.
//
// For each input position in turn, Advance(curPos, limit) drops the position
// that leaves the window, adds curPos, and returns the longest match of the
// string at curPos among the window's earlier positions, with the position
// that the dictionary trie reports for it when several tie. The length is
// cut to limit, and the cut length is what the next Advance starts from, so
// where the parser cuts (at the positions it decides at, to what is left of
// the input) is part of the result. The output depends on every one of
// these (length, position) pairs, bit for bit: a finder that differs in one
// is a different compressor.
#pragma once

#include <cstdint>

namespace vudo {

struct Match {
  int length;         // 1 to 256 (0 past the end of the input)
  uint16_t position;  // window index of the match; meaningful from length 3 on
};

}  // namespace vudo
