// The match finder: the window's positions as a compressed trie over their
// 256-byte strings, with children found through one hash table of chains.
//
// One 16-bit number space: 0 is "none", 1-8191 internal nodes (free list
// through next_), 8192-8447 roots (one per first byte), 8192-16383 leaves (a
// position by its stored form), 16384-32767 hash slots. Roots use only
// level_, childCount_, childXor_ and nodePos_, leaves only parent_, prev_ and
// next_, so the shared numbers never collide. A root's nodePos_ stays 0, so
// it is never pending and the walks up stop there.
//
// Positions are stored as the window index they had when inserted and are
// never renumbered at a slide: a stored value at or above the current
// position is from before the last slide and lies 8192 lower now.
//
// nodePos_ of an internal node is a position whose string passes through it;
// PendingFlag marks one not yet handed to the parent, so that inserts that
// start below a node need not walk to the root.
//
// The per-position operations are inline here: the compressor calls them
// for every input byte. They keep scalars in locals, since a byte store into
// the arrays could otherwise alias them and force reloads.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "compress/match_finder.h"
#include "compress/trie/trie_log.h"
#include "format/format.h"

namespace vudo {

class TrieFinder {
 public:
  // window: the sliding window's bytes, readable 8 bytes past the last.
  explicit TrieFinder(const uint8_t* window);
  TrieFinder(const TrieFinder&) = delete;
  TrieFinder& operator=(const TrieFinder&) = delete;

  // See match_finder.h. With a log, the step's touches of node positions
  // are recorded too (trie_log.h).
  Match Advance(uint16_t curPos, int limit) {
    NoLog none;
    return Advance(curPos, limit, none);
  }
  template <typename Log>
  Match Advance(uint16_t curPos, int limit, Log& log) {
    curPos_ = curPos;
    RemovePosition(log);
    InsertPosition(log);
    if (matchLen_ > limit) matchLen_ = limit;
    return Match{matchLen_, matchPos_};
  }

  // The node space, for code that compares or corrects tries (trie_state.h).
  static constexpr uint16_t RootBase = 8192;  // root 8192 + b: first byte b
  static constexpr uint16_t PendingFlag = 0x8000;
  static constexpr uint16_t PositionMask = 0x7FFF;
  static constexpr int InternalNodes = 8192;  // 1-8191; 0 is "none"
  static constexpr int LeafEnd = 2 * 8192;    // leaves 8192-16383
  static bool IsInternal(uint16_t node) { return node != 0 && node < RootBase; }
  // The parent of an internal node or a leaf; 0 for a free node and for a
  // leaf that was superseded (or never inserted).
  uint16_t Parent(uint16_t node) const { return parent_[node]; }
  // The leaf that took a superseded leaf's place.
  uint16_t Replacement(uint16_t leaf) const { return next_[leaf]; }
  uint8_t Level(uint16_t node) const { return level_[node]; }
  uint8_t ChildCount(uint16_t node) const { return childCount_[node]; }
  uint16_t NodePos(uint16_t node) const { return nodePos_[node]; }
  void SetNodePos(uint16_t node, uint16_t value) { nodePos_[node] = value; }
  int CarriedLength() const { return matchLen_; }
  // The internal nodes' positions and parents, copied whole.
  void CopyInternalNodes(uint16_t* pos, uint16_t* parent) const {
    std::memcpy(pos, nodePos_.data(), InternalNodes * sizeof(uint16_t));
    std::memcpy(parent, parent_.data(), InternalNodes * sizeof(uint16_t));
  }

 private:
  static constexpr int WindowSize = format::WindowSize;
  static constexpr int MaxMatch = format::MaxMatch;
  static constexpr int NodeEntries = RootBase + 256;
  static constexpr int LinkEntries = 2 * WindowSize;
  static constexpr int HashBase = 16384;
  static constexpr int HashBits = 14;
  static constexpr int NextEntries = HashBase + (1 << HashBits);

  // Chains of (parent, byte) keys mixed over as many slots as there are
  // children at most: most chains hold one or two entries, so the walk
  // seldom steps. Which slot a key has is not observable; the 256 keys of
  // one node fall in 256 different slots, so a chain holds at most one
  // child of any node. (With twice the slots, 4% of the hits on text would
  // lie past the second entry instead of 12%, and the finder would run
  // 7-10% faster, for 32 KB more a call: left out to keep the working
  // memory.)
  static uint16_t HashSlot(uint16_t q, uint8_t c) {
    const uint32_t key = static_cast<uint32_t>(q) << 8 | c;
    return static_cast<uint16_t>(((key * 0x9E3779B1u) >> (32 - HashBits)) + HashBase);
  }

  // Window index now of a stored position. Without a branch: which side of
  // the current position a position lies on is data, and a mispredicted
  // jump costs more than the arithmetic.
  static uint16_t WindowIndex(uint16_t stored, uint16_t curPos) {
    const uint16_t before = static_cast<uint16_t>(-static_cast<int>(stored >= curPos));
    return static_cast<uint16_t>(stored - (before & WindowSize));
  }
  static uint16_t StoredForm(uint16_t index) { return static_cast<uint16_t>(index | RootBase); }

  // Length of the common beginning of a and b, counted from `from` and at
  // most `limit` (from < limit <= 256), eight bytes at a time; bytes at or
  // past limit never count.
  static int CommonLength(const uint8_t* a, const uint8_t* b, int from, int limit) {
    int len = from;
    do {
      uint64_t x, y;
      std::memcpy(&x, a + len, 8);
      std::memcpy(&y, b + len, 8);
      if (uint64_t diff = x ^ y) {
        len += __builtin_ctzll(diff) >> 3;
        return len < limit ? len : limit;
      }
      len += 8;
    } while (len < limit);
    return limit;
  }

  // Puts node `to`, which is in no chain, where node `from` is in its chain;
  // `from` keeps its own links, which no walk follows any more.
  void TakeChainPlace(uint16_t from, uint16_t to) {
    const uint16_t before = prev_[from];
    const uint16_t after = next_[from];
    prev_[to] = before;
    next_[before] = to;
    next_[to] = after;
    prev_[after] = to;  // prev_[0] at the end of the chain; never read
  }

  // The first two entries of the chain are tried without a jump: most
  // chains hold one or two, and a walk of varying length mispredicts.
  uint16_t FindChild(uint16_t q, uint8_t c) {
    const uint16_t first = next_[HashSlot(q, c)];
    parent_[0] = q;  // sentinel: the end of the chain stops the walk
    const uint16_t second = next_[first];  // next_[0] is 0
    const uint16_t miss = static_cast<uint16_t>(-static_cast<int>(parent_[first] != q));
    uint16_t r = static_cast<uint16_t>(first ^ ((first ^ second) & miss));
    while (parent_[r] != q) r = next_[r];
    return r;
  }

  void AddChild(uint16_t q, uint8_t c, uint16_t r) {
    const uint16_t h = HashSlot(q, c);
    const uint16_t t = next_[h];
    next_[h] = r;
    next_[r] = t;
    prev_[t] = r;  // prev_[0] when the chain was empty; never read
    prev_[r] = h;
    parent_[r] = q;
    childCount_[q] = static_cast<uint8_t>(childCount_[q] + 1);
    childXor_[q] ^= r;
  }

  template <typename Log>
  void SplitEdge(uint16_t old, uint16_t curPos, uint16_t matchPos, int matchLen, Log& log) {
    const uint16_t node = freeNode_;
    freeNode_ = next_[node];
    childCount_[node] = 0;
    childXor_[node] = 0;
    // Same parent and first edge byte as old, hence the same chain.
    TakeChainPlace(old, node);
    const uint16_t parent = parent_[old];
    log.Split(node, parent, old);
    parent_[node] = parent;
    childXor_[parent] ^= static_cast<uint16_t>(old ^ node);
    level_[node] = static_cast<uint8_t>(matchLen);
    nodePos_[node] = curPos;
    const uint8_t oldByte = window_[matchPos + matchLen];
    const uint8_t newByte = window_[curPos + matchLen];
    AddChild(node, oldByte, old);
    AddChild(node, newByte, curPos);
  }

  template <typename Log>
  void InsertPosition(Log& log);
  template <typename Log>
  void RemovePosition(Log& log);

  const uint8_t* const window_;
  uint16_t curPos_ = 0;
  uint16_t matchPos_ = 0;
  int matchLen_ = 0;  // the first insert starts at the root
  uint16_t freeNode_ = 1;
  std::array<uint8_t, NodeEntries> level_;
  std::array<uint8_t, NodeEntries> childCount_;
  // The XOR of a node's children: once one is left, it is that child.
  std::array<uint16_t, NodeEntries> childXor_;
  std::array<uint16_t, NodeEntries> nodePos_;
  std::array<uint16_t, LinkEntries> parent_;
  std::array<uint16_t, LinkEntries> prev_;
  std::array<uint16_t, NextEntries> next_;
};

template <typename Log>
inline void TrieFinder::InsertPosition(Log& log) {
  const uint8_t* const window = window_;
  const uint16_t curPos = curPos_;
  int matchLen = matchLen_;
  uint16_t matchPos = matchPos_;

  uint16_t q;  // parent of r
  uint16_t r;  // where the descent continues
  if (matchLen >= 4) {
    // The string at curPos shares at least matchLen - 1 bytes with the one
    // after the previous match: start on that leaf's path, not at the root.
    --matchLen;
    r = StoredForm(static_cast<uint16_t>(matchPos + 1));
    while (parent_[r] == 0) r = next_[r];  // superseded: follow to its replacement
    q = parent_[r];
    while (level_[q] >= matchLen) {
      r = q;
      q = parent_[q];
    }
    // Entering below q: bring the flagged ancestors up to date, and flag the
    // first unflagged one so the position reaches its parent later.
    if (q < RootBase) log.Shortcut(q);
    uint16_t t = q;
    {
      // Most entries meet no flagged ancestor or one, which way is data: the
      // first step is taken without a jump (a flagged node takes curPos and
      // t moves up; an unflagged one is written back as it was).
      const uint16_t u = nodePos_[t];
      const uint16_t pend = static_cast<uint16_t>(-static_cast<int>(u >> 15));
      nodePos_[t] = static_cast<uint16_t>(u ^ ((u ^ curPos) & pend));
      const uint16_t up = parent_[t];
      t = static_cast<uint16_t>(t ^ ((t ^ up) & pend));
    }
    while (nodePos_[t] & PendingFlag) {
      nodePos_[t] = curPos;
      t = parent_[t];
    }
    // The root at the top keeps its 0; a mask, not a jump.
    nodePos_[t] = static_cast<uint16_t>((curPos | PendingFlag) & -static_cast<int>(t < RootBase));
  } else {
    q = static_cast<uint16_t>(RootBase + window[curPos]);
    const uint8_t c = window[curPos + 1];
    r = FindChild(q, c);
    if (r == 0) {
      AddChild(q, c, curPos);
      matchLen_ = 1;
      return;
    }
    matchLen = 2;
  }

  const uint8_t* const cur = window + curPos;
  for (;;) {
    int limit;
    if (r >= RootBase) {
      limit = MaxMatch;
      matchPos = r;
    } else {
      limit = level_[r];
      matchPos = nodePos_[r] & PositionMask;
    }
    matchPos = WindowIndex(matchPos, curPos);
    if (matchLen < limit) {
      const int common = CommonLength(cur, window + matchPos, matchLen, limit);
      if (common < limit) {
        if (r < RootBase) log.Read(r);
        matchLen_ = common;
        matchPos_ = matchPos;
        SplitEdge(r, curPos, matchPos, common, log);
        return;
      }
      matchLen = limit;
    }
    if (matchLen >= MaxMatch) {
      // Equal in all 256 bytes: curPos takes the older leaf's place, and the
      // old leaf points at it for shortcuts that start there.
      TakeChainPlace(r, curPos);
      childXor_[q] ^= static_cast<uint16_t>(r ^ curPos);
      parent_[curPos] = q;
      parent_[r] = 0;
      next_[r] = curPos;
      matchLen_ = matchLen;
      matchPos_ = matchPos;
      return;
    }
    nodePos_[r] = curPos;
    q = r;
    const uint8_t c = cur[matchLen];
    r = FindChild(q, c);
    if (r == 0) {
      log.ReadSet(q);
      AddChild(q, c, curPos);
      matchLen_ = matchLen;
      matchPos_ = matchPos;
      return;
    }
    log.Set(q);
    ++matchLen;  // byte c starts the child's edge and matches
  }
}

template <typename Log>
inline void TrieFinder::RemovePosition(Log& log) {
  const uint16_t curPos = curPos_;
  if (parent_[curPos] == 0) return;  // superseded, or never inserted
  next_[prev_[curPos]] = next_[curPos];
  prev_[next_[curPos]] = prev_[curPos];
  const uint16_t r = parent_[curPos];
  parent_[curPos] = 0;
  childXor_[r] ^= curPos;
  childCount_[r] = static_cast<uint8_t>(childCount_[r] - 1);
  if (r >= RootBase || childCount_[r] > 1) return;

  // r is left with one child and goes. Its position is handed up first: each
  // flagged ancestor in a row takes the most recent of what it and the nodes
  // below it hold and loses the flag; the first unflagged internal ancestor
  // takes it with the flag.
  const uint16_t t = WindowIndex(nodePos_[r] & PositionMask, curPos);
  uint16_t s = t;
  uint16_t q = parent_[r];
  uint16_t u = nodePos_[q];
  {
    // As in the insert, the first step without a jump.
    const uint16_t pend = static_cast<uint16_t>(-static_cast<int>(u >> 15));
    const uint16_t v = WindowIndex(u & PositionMask, curPos);
    const uint16_t most = v > s ? v : s;
    s = static_cast<uint16_t>(s ^ ((s ^ most) & pend));
    nodePos_[q] = static_cast<uint16_t>(u ^ ((u ^ StoredForm(s)) & pend));
    const uint16_t up = parent_[q];
    q = static_cast<uint16_t>(q ^ ((q ^ up) & pend));
    u = nodePos_[q];
  }
  while (u & PendingFlag) {
    const uint16_t v = WindowIndex(u & PositionMask, curPos);
    if (v > s) s = v;
    nodePos_[q] = StoredForm(s);
    q = parent_[q];
    u = nodePos_[q];
  }
  // As above, the root at the top keeps its 0.
  const uint16_t v = WindowIndex(u, curPos);
  s = v > s ? v : s;
  nodePos_[q] = static_cast<uint16_t>((StoredForm(s) | PendingFlag) & -static_cast<int>(q < RootBase));

  // The remaining child moves up into r's place in r's chain.
  const uint16_t c = childXor_[r];
  log.Remove(r, c);
  next_[prev_[c]] = next_[c];
  prev_[next_[c]] = prev_[c];
  TakeChainPlace(r, c);
  const uint16_t parent = parent_[r];
  parent_[c] = parent;
  childXor_[parent] ^= static_cast<uint16_t>(r ^ c);
  parent_[r] = 0;
  next_[r] = freeNode_;
  freeNode_ = r;
}

}  // namespace vudo
