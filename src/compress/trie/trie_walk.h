// The trie's steps on node positions and parents, written once: the finder
// runs them on its own arrays while it searches (TrieFinder), and a replay
// runs them again on the true positions from the finder's log
// (TrieReplay). Each step records itself into the log it is given, so the
// log's words and the steps that produce and consume them cannot drift
// apart; the serial finder passes NoLog, whose calls compile to nothing.
//
// A step's Nodes policy names the arrays: pos (by node, roots included; a
// root's stays 0, so the walks up stop there) and parent, and how a child
// that may be a leaf is written (Linked): the finder keeps leaves' parents,
// a replay only internal nodes' and sends the rest to node 0, which no walk
// reaches.
//
// The hand-ups: nodePos of an internal node is a position whose string
// passes through it; PendingFlag marks one not yet handed to the parent,
// so that inserts that start below a node need not walk to the root.
#pragma once

#include <cstdint>

#include "format/format.h"

namespace vudo::trie_walk {

inline constexpr uint16_t RootBase = 8192;  // root 8192 + b: first byte b
inline constexpr uint16_t PendingFlag = 0x8000;
inline constexpr uint16_t PositionMask = 0x7FFF;
inline constexpr int WindowSize = format::WindowSize;

inline bool IsInternal(uint16_t node) { return node != 0 && node < RootBase; }

// Window index now of a stored position (positions are stored as the index
// they had when inserted and never renumbered at a slide: one at or above
// the current position is from before the last slide, 8192 lower now).
// Without a branch: which side of the current position a position lies on
// is data, and a mispredicted jump costs more than the arithmetic.
inline uint16_t WindowIndex(uint16_t stored, uint16_t curPos) {
  const uint16_t before = static_cast<uint16_t>(-static_cast<int>(stored >= curPos));
  return static_cast<uint16_t>(stored - (before & WindowSize));
}
inline uint16_t StoredForm(uint16_t index) { return static_cast<uint16_t>(index | RootBase); }

// The finder's arrays: leaves have parents too.
struct TrieNodes {
  uint16_t* pos;
  uint16_t* parent;
  static uint16_t Linked(uint16_t child) { return child; }
};

// A replay's arrays: internal nodes and roots only.
struct ReplayNodes {
  uint16_t* pos;
  uint16_t* parent;
  static uint16_t Linked(uint16_t child) { return IsInternal(child) ? child : uint16_t{0}; }
};

// Most walks up stop after no flagged ancestor or one, and which is data:
// so each takes its first step without a jump (a store of what is there
// when the node is not flagged), and its loop runs less often.

// An insertion enters the descent below internal node (or root) t: the
// flagged ancestors from t up take curPos, and the first unflagged one
// takes it with the flag, so that it reaches that one's parent later.
template <typename Nodes, typename Log>
inline void Enter(Nodes nodes, Log& log, uint16_t t, uint16_t curPos) {
  uint16_t* const pos = nodes.pos;
  const uint16_t* const parent = nodes.parent;
  if (t < RootBase) log.Shortcut(t);
  {
    const uint16_t u = pos[t];
    const uint16_t pend = static_cast<uint16_t>(-static_cast<int>(u >> 15));
    pos[t] = static_cast<uint16_t>(u ^ ((u ^ curPos) & pend));
    const uint16_t up = parent[t];
    t = static_cast<uint16_t>(t ^ ((t ^ up) & pend));
  }
  while (pos[t] & PendingFlag) {
    pos[t] = curPos;
    t = parent[t];
  }
  // The root at the top keeps its 0; a mask, not a jump.
  pos[t] = static_cast<uint16_t>((curPos | PendingFlag) & -static_cast<int>(t < RootBase));
}

// The descent passes through internal node q and goes on below it.
template <typename Nodes, typename Log>
inline void Pass(Nodes nodes, Log& log, uint16_t q, uint16_t curPos) {
  log.Set(q);
  nodes.pos[q] = curPos;
}

// The descent ends at internal node q with a new child (a leaf) below it:
// the result is the position q held, read before this.
template <typename Nodes, typename Log>
inline void PassToNewChild(Nodes nodes, Log& log, uint16_t q, uint16_t curPos) {
  log.ReadSet(q);
  nodes.pos[q] = curPos;
}

// The result's position as internal node r holds it, before the step
// writes r: where the descent ends at r (PassToNewChild) or in a split of
// the edge above r (ReadBeforeSplit).
template <typename Nodes>
inline uint16_t ReadAt(Nodes nodes, uint16_t r, uint16_t curPos) {
  return WindowIndex(nodes.pos[r] & PositionMask, curPos);
}
// The descent ends in a split of the edge above r: the result's position
// is read from r if it is an internal node, and is r's own if a leaf.
template <typename Log>
inline void ReadBeforeSplit(Log& log, uint16_t r) {
  if (r < RootBase) log.Read(r);
}

// A new internal node `node` goes between `parent` and its child `old`
// (an internal node or a leaf); the new leaf below it is the finder's own.
template <typename Nodes, typename Log>
inline void Split(Nodes nodes, Log& log, uint16_t node, uint16_t parent, uint16_t old, uint16_t curPos) {
  log.Split(node, parent, old);
  nodes.pos[node] = curPos;
  nodes.parent[node] = parent;
  nodes.parent[Nodes::Linked(old)] = node;
}

// Internal node r, left with one child c, goes: the most recent of its
// position and its flagged ancestors' is handed up (each flagged ancestor
// in a row takes it and loses the flag; the first unflagged internal one
// takes it with the flag), and c takes r's place below r's parent, which
// this returns.
template <typename Nodes, typename Log>
inline uint16_t Remove(Nodes nodes, Log& log, uint16_t r, uint16_t c, uint16_t curPos) {
  uint16_t* const pos = nodes.pos;
  uint16_t* const parent = nodes.parent;
  log.Remove(r, c);
  uint16_t s = WindowIndex(pos[r] & PositionMask, curPos);
  uint16_t q = parent[r];
  uint16_t u = pos[q];
  {
    const uint16_t pend = static_cast<uint16_t>(-static_cast<int>(u >> 15));
    const uint16_t v = WindowIndex(u & PositionMask, curPos);
    const uint16_t most = v > s ? v : s;
    s = static_cast<uint16_t>(s ^ ((s ^ most) & pend));
    pos[q] = static_cast<uint16_t>(u ^ ((u ^ StoredForm(s)) & pend));
    const uint16_t up = parent[q];  // a root's parent is 0, never used
    q = static_cast<uint16_t>(q ^ ((q ^ up) & pend));
    u = pos[q];
  }
  while (u & PendingFlag) {
    const uint16_t v = WindowIndex(u & PositionMask, curPos);
    if (v > s) s = v;
    pos[q] = StoredForm(s);
    q = parent[q];
    u = pos[q];
  }
  // As above, the root at the top keeps its 0.
  const uint16_t v = WindowIndex(u, curPos);
  s = v > s ? v : s;
  pos[q] = static_cast<uint16_t>((StoredForm(s) | PendingFlag) & -static_cast<int>(q < RootBase));
  const uint16_t up = parent[r];
  parent[Nodes::Linked(c)] = up;
  parent[r] = 0;
  return up;
}

}  // namespace vudo::trie_walk
