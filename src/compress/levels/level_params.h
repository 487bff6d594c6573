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
  bool lazy;   // Hash and Chain: a match gives way to a longer one at the next byte
  int passes;  // Tree: parses of a segment by its own costs, and again per block
};

// Levels 1-5 and 7-9 (the caller checks the range).
inline constexpr LevelParams ParamsOf(int level) {
  constexpr LevelParams table[] = {
      {FinderKind::Hash, 1, 32, false, 0},    // 1
      {FinderKind::Hash, 2, 64, false, 0},    // 2
      {FinderKind::Chain, 8, 32, false, 0},   // 3
      {FinderKind::Chain, 16, 96, true, 0},   // 4
      {FinderKind::Chain, 64, 256, true, 0},  // 5
      {FinderKind::Hash, 0, 0, false, 0},     // 6: not used
      {FinderKind::Tree, 16, 96, false, 1},   // 7
      {FinderKind::Tree, 40, 192, false, 2},  // 8
      {FinderKind::Tree, 128, 256, false, 4}, // 9
  };
  return table[level - 1];
}

}  // namespace vudo::levels
