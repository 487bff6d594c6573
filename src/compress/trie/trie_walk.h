// The trie's steps on node positions and parents, written once: the finder
// runs them on its own arrays while it searches (TrieFinder), and a replay
// runs them again on the true positions from the finder's log
// (TrieReplay). Each step records itself into the log it is given, so the
// log's words and the steps that produce and consume them cannot drift
// apart; the serial finder passes NoLog, whose calls compile to nothing.
//
// A step's Nodes policy names the arrays: Pos (by node, roots included; a
// root's stays 0, so the walks up stop there) and Parent, and how a child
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

// The two policies are the finder's (TrieFinder::OwnNodes: leaves have
// parents too) and the replay's (TrieReplay::OwnNodes: internal nodes and
// roots only). Each reaches its owner's arrays as members, so that the
// compiler still sees them apart: through plain pointers the serial finder
// ran 4% slower.

// Most walks up stop after no flagged ancestor or one, and which is data:
// so each takes its first step without a jump (a store of what is there
// when the node is not flagged), and its loop runs less often.

// An insertion enters the descent below internal node (or root) t: the
// flagged ancestors from t up take curPos, and the first unflagged one
// takes it with the flag, so that it reaches that one's parent later.
template <typename Nodes, typename Log>
inline void Enter(Nodes nodes, Log& log, uint16_t t, uint16_t curPos) {
  if (t < RootBase) log.Shortcut(t);
  {
    const uint16_t u = nodes.Pos(t);
    const uint16_t pend = static_cast<uint16_t>(-static_cast<int>(u >> 15));
    nodes.Pos(t) = static_cast<uint16_t>(u ^ ((u ^ curPos) & pend));
    const uint16_t up = nodes.Parent(t);
    t = static_cast<uint16_t>(t ^ ((t ^ up) & pend));
  }
  while (nodes.Pos(t) & PendingFlag) {
    nodes.Pos(t) = curPos;
    t = nodes.Parent(t);
  }
  // The root at the top keeps its 0; a mask, not a jump.
  nodes.Pos(t) = static_cast<uint16_t>((curPos | PendingFlag) & -static_cast<int>(t < RootBase));
}

// The descent passes through internal node q, which takes curPos. The log
// learns of it once the descent knows whether it goes on below q (LogPass),
// so that the finder stores before it looks for the child, as it always did.
template <typename Nodes>
inline void Pass(Nodes nodes, uint16_t q, uint16_t curPos) {
  nodes.Pos(q) = curPos;
}
// newChild: the descent ended at q with a new leaf below it; the result is
// then the position q held before the pass (ReadAt).
template <typename Log>
inline void LogPass(Log& log, uint16_t q, bool newChild) {
  if (newChild) {
    log.ReadSet(q);
  } else {
    log.Set(q);
  }
}

// The result's position as internal node r holds it, before the step
// writes r: where the descent ends at r (LogPass) or in a split of
// the edge above r (ReadBeforeSplit).
template <typename Nodes>
inline uint16_t ReadAt(Nodes nodes, uint16_t r, uint16_t curPos) {
  return WindowIndex(nodes.Pos(r) & PositionMask, curPos);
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
  nodes.Pos(node) = curPos;
  nodes.Parent(node) = parent;
  nodes.Parent(Nodes::Linked(old)) = node;
}

// Internal node r, left with one child c, goes. First the most recent of
// its position and its flagged ancestors' is handed up: each flagged
// ancestor in a row takes it and loses the flag; the first unflagged
// internal one takes it with the flag.
template <typename Nodes>
inline void HandUpRemoved(Nodes nodes, uint16_t r, uint16_t curPos) {
  uint16_t s = WindowIndex(nodes.Pos(r) & PositionMask, curPos);
  uint16_t q = nodes.Parent(r);
  uint16_t u = nodes.Pos(q);
  {
    const uint16_t pend = static_cast<uint16_t>(-static_cast<int>(u >> 15));
    const uint16_t v = WindowIndex(u & PositionMask, curPos);
    const uint16_t most = v > s ? v : s;
    s = static_cast<uint16_t>(s ^ ((s ^ most) & pend));
    nodes.Pos(q) = static_cast<uint16_t>(u ^ ((u ^ StoredForm(s)) & pend));
    const uint16_t up = nodes.Parent(q);  // a root's parent is 0, never used
    q = static_cast<uint16_t>(q ^ ((q ^ up) & pend));
    u = nodes.Pos(q);
  }
  while (u & PendingFlag) {
    const uint16_t v = WindowIndex(u & PositionMask, curPos);
    if (v > s) s = v;
    nodes.Pos(q) = StoredForm(s);
    q = nodes.Parent(q);
    u = nodes.Pos(q);
  }
  // As above, the root at the top keeps its 0.
  const uint16_t v = WindowIndex(u, curPos);
  s = v > s ? v : s;
  nodes.Pos(q) = static_cast<uint16_t>((StoredForm(s) | PendingFlag) & -static_cast<int>(q < RootBase));
}
// Then c takes r's place below r's parent, which this returns.
template <typename Nodes, typename Log>
inline uint16_t Merge(Nodes nodes, Log& log, uint16_t r, uint16_t c) {
  log.Remove(r, c);
  const uint16_t up = nodes.Parent(r);
  nodes.Parent(Nodes::Linked(c)) = up;
  nodes.Parent(r) = 0;
  return up;
}
// Both, as a replay does them.
template <typename Nodes, typename Log>
inline uint16_t Remove(Nodes nodes, Log& log, uint16_t r, uint16_t c, uint16_t curPos) {
  HandUpRemoved(nodes, r, curPos);
  return Merge(nodes, log, r, c);
}

}  // namespace vudo::trie_walk
