// The window's positions as a compressed trie over their 256-byte strings,
// with children found through one shared hash table of chains.
//
// One 16-bit number space: 0 is "none", 1-8191 internal nodes (free list
// through Next), 8192-8447 roots (one per first byte), 8192-16383 leaves (a
// position by its stored form), 16384-28911 hash slots. Roots use only Level,
// ChildCount and NodePos, leaves only Parent, Prev and Next, so the shared
// numbers never collide.
//
// Positions are stored as the window index they had when inserted and are
// never renumbered at a slide: a stored value at or above CurPos is from
// before the last slide and lies 8192 lower now.
//
// NodePos of an internal node is a position whose string passes through it;
// PendingFlag marks one not yet handed to the parent, so that inserts that
// start below a node need not walk to the root.
//
// The per-position operations are defined here, inline, because the
// compression driver calls them for every input byte. They work on local
// copies of the array pointers and scalars: the arrays are byte arrays among
// others, and a byte store could otherwise alias any field of the state,
// forcing the compiler to reload it after every store.
#pragma once

#include <cstring>

#include "codec/codec_state.h"

namespace vudo {

namespace trie {

inline constexpr uint16_t PositionMask = 0x7FFF;

// Window index now of a stored position.
inline uint16_t WindowIndex(uint16_t stored, uint16_t curPos) {
  // Without a branch: which side of CurPos a position lies on is data, and
  // a mispredicted jump costs more than the arithmetic.
  const uint16_t before = static_cast<uint16_t>(-static_cast<int>(stored >= curPos));
  return static_cast<uint16_t>(stored - (before & WindowSize));
}

// The stored form of a window index.
inline uint16_t StoredForm(uint16_t index) { return static_cast<uint16_t>(index | RootBase); }

// Length of the common beginning of a and b, counted from `from` and at most
// `limit` (from < limit <= 256). Compares eight bytes at a time; the window
// has WindowSlack readable bytes past its end for the last word, and bytes
// at or past limit never count.
inline int CommonLength(const uint8_t* a, const uint8_t* b, int from, int limit) {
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
inline void TakeChainPlace(uint16_t* next, uint16_t* prev, uint16_t from, uint16_t to) {
  const uint16_t before = prev[from];
  const uint16_t after = next[from];
  prev[to] = before;
  next[before] = to;
  next[to] = after;
  prev[after] = to;  // Prev[0] at the end of the chain; never read
}

}  // namespace trie

inline uint16_t CodecState::FindChild(uint16_t q, uint8_t c) {
  uint16_t* const parent = Parent;
  const uint16_t* const next = Next;
  uint16_t r = next[HashSlot(q, c)];
  parent[0] = q;  // sentinel: the end of the chain stops the walk
  while (parent[r] != q) r = next[r];
  return r;
}

inline void CodecState::AddChild(uint16_t q, uint8_t c, uint16_t r) {
  uint16_t* const next = Next;
  uint16_t* const prev = Prev;
  uint16_t h = HashSlot(q, c);
  uint16_t t = next[h];
  next[h] = r;
  next[r] = t;
  prev[t] = r;  // Prev[0] when the chain was empty; never read
  prev[r] = h;
  Parent[r] = q;
  ChildCount[q] = static_cast<uint8_t>(ChildCount[q] + 1);
}

inline void CodecState::SplitEdge(uint16_t old) {
  uint16_t* const next = Next;
  uint16_t* const prev = Prev;
  const uint16_t curPos = CurPos;
  const uint16_t matchPos = MatchPos;
  const int matchLen = MatchLen;
  const uint16_t node = static_cast<uint16_t>(FreeNode);
  FreeNode = static_cast<int16_t>(next[node]);
  ChildCount[node] = 0;
  // Same parent and first edge byte as old, hence the same chain.
  trie::TakeChainPlace(next, prev, old, node);
  Parent[node] = Parent[old];
  Level[node] = static_cast<uint8_t>(matchLen);
  NodePos[node] = curPos;
  const uint8_t* const window = Window;
  const uint8_t oldByte = window[matchPos + matchLen];
  const uint8_t newByte = window[curPos + matchLen];
  AddChild(node, oldByte, old);
  AddChild(node, newByte, curPos);
}

inline void CodecState::InsertPosition() {
  const uint8_t* const window = Window;
  const uint8_t* const level = Level;
  uint16_t* const nodePos = NodePos;
  const uint16_t* const parent = Parent;
  const uint16_t* const next = Next;
  const uint16_t curPos = CurPos;
  int matchLen = MatchLen;
  uint16_t matchPos = MatchPos;

  uint16_t q;  // parent of r
  uint16_t r;  // where the descent continues
  if (matchLen >= 4) {
    // The string at CurPos shares at least MatchLen - 1 bytes with the one
    // after the previous match: start on that leaf's path, not at the root.
    --matchLen;
    r = trie::StoredForm(static_cast<uint16_t>(matchPos + 1));
    while (parent[r] == 0) r = next[r];  // superseded: follow to its replacement
    q = parent[r];
    while (level[q] >= matchLen) {
      r = q;
      q = parent[q];
    }
    // Entering below q: bring the flagged ancestors up to date, and flag the
    // first unflagged one so the position reaches its parent later.
    uint16_t t = q;
    while (nodePos[t] & PendingFlag) {
      nodePos[t] = curPos;
      t = parent[t];
    }
    if (t < RootBase) nodePos[t] = static_cast<uint16_t>(curPos | PendingFlag);
  } else {
    q = static_cast<uint16_t>(RootBase + window[curPos]);
    const uint8_t c = window[curPos + 1];
    r = FindChild(q, c);
    if (r == 0) {
      AddChild(q, c, curPos);
      MatchLen = 1;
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
      limit = level[r];
      matchPos = nodePos[r] & trie::PositionMask;
    }
    matchPos = trie::WindowIndex(matchPos, curPos);
    if (matchLen < limit) {
      const int common = trie::CommonLength(cur, window + matchPos, matchLen, limit);
      if (common < limit) {
        MatchLen = static_cast<int16_t>(common);
        MatchPos = matchPos;
        SplitEdge(r);
        return;
      }
      matchLen = limit;
    }
    if (matchLen >= MaxMatch) {
      // Equal in all 256 bytes: CurPos takes the older leaf's place, and the
      // old leaf points at it for shortcuts that start there.
      trie::TakeChainPlace(Next, Prev, r, curPos);
      Parent[curPos] = q;
      Parent[r] = 0;
      Next[r] = curPos;
      MatchLen = static_cast<int16_t>(matchLen);
      MatchPos = matchPos;
      return;
    }
    nodePos[r] = curPos;
    q = r;
    const uint8_t c = cur[matchLen];
    r = FindChild(q, c);
    if (r == 0) {
      AddChild(q, c, curPos);
      MatchLen = static_cast<int16_t>(matchLen);
      MatchPos = matchPos;
      return;
    }
    ++matchLen;  // byte c starts the child's edge and matches
  }
}

inline void CodecState::RemovePosition() {
  uint16_t* const parent = Parent;
  uint16_t* const next = Next;
  uint16_t* const prev = Prev;
  uint16_t* const nodePos = NodePos;
  uint8_t* const childCount = ChildCount;
  const uint16_t curPos = CurPos;
  if (parent[curPos] == 0) return;  // superseded, or never inserted
  next[prev[curPos]] = next[curPos];
  prev[next[curPos]] = prev[curPos];
  const uint16_t r = parent[curPos];
  parent[curPos] = 0;
  childCount[r] = static_cast<uint8_t>(childCount[r] - 1);
  if (r >= RootBase || childCount[r] > 1) return;

  // r is left with one child and goes. Its position is handed up first: each
  // flagged ancestor in a row takes the most recent of what it and the nodes
  // below it hold and loses the flag; the first unflagged internal ancestor
  // takes it with the flag.
  const uint16_t t = trie::WindowIndex(nodePos[r] & trie::PositionMask, curPos);
  uint16_t s = t;
  uint16_t q = parent[r];
  uint16_t u = nodePos[q];
  while (u & PendingFlag) {
    const uint16_t v = trie::WindowIndex(u & trie::PositionMask, curPos);
    if (v > s) s = v;
    nodePos[q] = trie::StoredForm(s);
    q = parent[q];
    u = nodePos[q];
  }
  if (q < RootBase) {
    const uint16_t v = trie::WindowIndex(u, curPos);
    if (v > s) s = v;
    nodePos[q] = static_cast<uint16_t>(trie::StoredForm(s) | PendingFlag);
  }

  // The remaining child moves up into r's place in r's chain.
  const uint16_t c = FindChild(r, Window[t + Level[r]]);
  next[prev[c]] = next[c];
  prev[next[c]] = prev[c];
  trie::TakeChainPlace(next, prev, r, c);
  parent[c] = parent[r];
  parent[r] = 0;
  next[r] = static_cast<uint16_t>(FreeNode);
  FreeNode = static_cast<int16_t>(r);
}

}  // namespace vudo
