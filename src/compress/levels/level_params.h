// What each compression level does: which finder, how hard it looks, how it
// parses. Level 6 is the exact stream and has no entry here.
#pragma once

namespace vudo::levels {

inline constexpr int FastestLevel = 1;
inline constexpr int ExactLevel = 6;
inline constexpr int SmallestLevel = 9;

enum class FinderKind {
  Hash,   // a few positions per hash bucket (hash_finder.h)
  Chain,  // hash chains walked to a depth (chain_finder.h)
  Tree,   // binary trees that yield every useful length (tree_finder.h)
};

struct LevelParams {
  FinderKind finder;
  int depth;   // Hash: positions per bucket; Chain and Tree: candidates looked at
  int nice;    // a match this long ends the search at its position
  int lazy;    // Hash and Chain: a match shorter than this gives way to a longer one at the next byte
  int passes;  // Tree: parses of a segment by its own costs, and again per block
};

// Levels 1-5 and 7-9 (the caller checks the range).
inline constexpr LevelParams ParamsOf(int level) {
  constexpr LevelParams table[] = {
      {FinderKind::Hash, 1, 32, 0, 0},     // 1
      {FinderKind::Hash, 2, 64, 0, 0},     // 2
      {FinderKind::Chain, 8, 32, 0, 0},    // 3
      {FinderKind::Chain, 16, 96, 16, 0},  // 4
      {FinderKind::Chain, 28, 128, 24, 0}, // 5
      {FinderKind::Hash, 0, 0, 0, 0},      // 6: not used
      {FinderKind::Tree, 16, 96, 0, 1},    // 7
      {FinderKind::Tree, 40, 192, 0, 2},   // 8
      {FinderKind::Tree, 128, 256, 0, 4},  // 9
  };
  return table[level - 1];
}

}  // namespace vudo::levels
