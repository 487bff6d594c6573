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
#include <algorithm>

#include "codec/codec_state.h"

namespace vudo {

namespace {

constexpr uint16_t PositionMask = 0x7FFF;

// Window index now of a stored position.
inline uint16_t WindowIndex(uint16_t stored, uint16_t curPos) {
  return stored >= curPos ? static_cast<uint16_t>(stored - WindowSize) : stored;
}

// The stored form of a window index.
inline uint16_t StoredForm(uint16_t index) { return static_cast<uint16_t>(index | RootBase); }

}  // namespace

void CodecState::InitDictionary() {
  for (int root = RootBase; root < NodeEntries; ++root) {
    Level[root] = 1;
    NodePos[root] = 0;
  }
  std::fill(Parent + RootBase, Parent + LinkEntries, uint16_t{0});
  FreeNode = 1;
  for (int i = 1; i < RootBase - 1; ++i) Next[i] = static_cast<uint16_t>(i + 1);
  Next[RootBase - 1] = 0;
  std::fill(Next + HashBase, Next + NextEntries, uint16_t{0});
}

uint16_t CodecState::FindChild(uint16_t q, uint8_t c) {
  uint16_t r = Next[HashSlot(q, c)];
  Parent[0] = q;  // sentinel: the end of the chain stops the walk
  while (Parent[r] != q) r = Next[r];
  return r;
}

void CodecState::AddChild(uint16_t q, uint8_t c, uint16_t r) {
  uint16_t h = HashSlot(q, c);
  uint16_t t = Next[h];
  Next[h] = r;
  Next[r] = t;
  Prev[t] = r;  // Prev[0] when the chain was empty; never read
  Prev[r] = h;
  Parent[r] = q;
  ChildCount[q] = static_cast<uint8_t>(ChildCount[q] + 1);
}

void CodecState::SplitEdge(uint16_t old) {
  uint16_t node = static_cast<uint16_t>(FreeNode);
  FreeNode = static_cast<int16_t>(Next[node]);
  ChildCount[node] = 0;
  // Same parent and first edge byte as old, hence the same chain.
  Prev[node] = Prev[old];
  Next[Prev[old]] = node;
  Next[node] = Next[old];
  Prev[Next[old]] = node;
  Parent[node] = Parent[old];
  Level[node] = static_cast<uint8_t>(MatchLen);
  NodePos[node] = CurPos;
  AddChild(node, Window[MatchPos + MatchLen], old);
  AddChild(node, Window[CurPos + MatchLen], CurPos);
}

void CodecState::InsertPosition() {
  uint16_t q;  // parent of r
  uint16_t r;  // where the descent continues
  if (MatchLen >= 4) {
    // The string at CurPos shares at least MatchLen - 1 bytes with the one
    // after the previous match: start on that leaf's path, not at the root.
    --MatchLen;
    r = StoredForm(static_cast<uint16_t>(MatchPos + 1));
    while (Parent[r] == 0) r = Next[r];  // superseded: follow to its replacement
    q = Parent[r];
    while (Level[q] >= MatchLen) {
      r = q;
      q = Parent[q];
    }
    // Entering below q: bring the flagged ancestors up to date, and flag the
    // first unflagged one so the position reaches its parent later.
    uint16_t t = q;
    while (NodePos[t] & PendingFlag) {
      NodePos[t] = CurPos;
      t = Parent[t];
    }
    if (t < RootBase) NodePos[t] = static_cast<uint16_t>(CurPos | PendingFlag);
  } else {
    q = static_cast<uint16_t>(RootBase + Window[CurPos]);
    uint8_t c = Window[CurPos + 1];
    r = FindChild(q, c);
    if (r == 0) {
      AddChild(q, c, CurPos);
      MatchLen = 1;
      return;
    }
    MatchLen = 2;
  }

  for (;;) {
    int limit;
    if (r >= RootBase) {
      limit = MaxMatch;
      MatchPos = r;
    } else {
      limit = Level[r];
      MatchPos = NodePos[r] & PositionMask;
    }
    MatchPos = WindowIndex(MatchPos, CurPos);
    for (; MatchLen < limit; ++MatchLen) {
      if (Window[CurPos + MatchLen] != Window[MatchPos + MatchLen]) {
        SplitEdge(r);
        return;
      }
    }
    if (MatchLen >= MaxMatch) {
      // Equal in all 256 bytes: CurPos takes the older leaf's place, and the
      // old leaf points at it for shortcuts that start there.
      Prev[CurPos] = Prev[r];
      Next[Prev[r]] = CurPos;
      Next[CurPos] = Next[r];
      Prev[Next[r]] = CurPos;
      Parent[CurPos] = q;
      Parent[r] = 0;
      Next[r] = CurPos;
      return;
    }
    NodePos[r] = CurPos;
    q = r;
    uint8_t c = Window[CurPos + MatchLen];
    r = FindChild(q, c);
    if (r == 0) {
      AddChild(q, c, CurPos);
      return;
    }
    ++MatchLen;  // byte c starts the child's edge and matches
  }
}

void CodecState::RemovePosition() {
  if (Parent[CurPos] == 0) return;  // superseded, or never inserted
  Next[Prev[CurPos]] = Next[CurPos];
  Prev[Next[CurPos]] = Prev[CurPos];
  uint16_t r = Parent[CurPos];
  Parent[CurPos] = 0;
  ChildCount[r] = static_cast<uint8_t>(ChildCount[r] - 1);
  if (r >= RootBase || ChildCount[r] > 1) return;

  // r is left with one child and goes. Its position is handed up first: each
  // flagged ancestor in a row takes the most recent of what it and the nodes
  // below it hold and loses the flag; the first unflagged internal ancestor
  // takes it with the flag.
  uint16_t t = WindowIndex(NodePos[r] & PositionMask, CurPos);
  uint16_t s = t;
  uint16_t q = Parent[r];
  uint16_t u = NodePos[q];
  while (u & PendingFlag) {
    s = std::max(s, WindowIndex(u & PositionMask, CurPos));
    NodePos[q] = StoredForm(s);
    q = Parent[q];
    u = NodePos[q];
  }
  if (q < RootBase) {
    s = std::max(s, WindowIndex(u, CurPos));
    NodePos[q] = static_cast<uint16_t>(StoredForm(s) | PendingFlag);
  }

  // The remaining child moves up into r's place in r's chain.
  uint16_t c = FindChild(r, Window[t + Level[r]]);
  Next[Prev[c]] = Next[c];
  Prev[Next[c]] = Prev[c];
  Next[Prev[r]] = c;
  Prev[c] = Prev[r];
  Prev[Next[r]] = c;
  Next[c] = Next[r];
  Parent[c] = Parent[r];
  Parent[r] = 0;
  Next[r] = static_cast<uint16_t>(FreeNode);
  FreeNode = static_cast<int16_t>(r);
}

}  // namespace vudo
