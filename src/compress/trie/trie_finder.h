// The match finder: the window's positions as a compressed trie over their
// 256-byte strings, with children found through one hash table of chains.
//
// Nodes are numbered in 16 bits: 0 is "none", 1-8191 internal nodes (free
// list through next_), 8192-8447 roots (one per first byte), 8192-16383
// leaves (a position by its stored form). The chains' heads follow in
// next_: 16384-81919 hash slots, then 81920-147455 one slot for each pair of
// first two bytes, which is why prev_, which holds heads too, is 32-bit.
// Roots use only
// level_, childCount_, childXor_ and nodePos_, leaves only parent_, prev_ and
// next_, so the shared numbers never collide. A root's nodePos_ stays 0, so
// it is never pending and the walks up stop there.
//
// Positions are stored as the window index they had when inserted and are
// never renumbered at a slide (trie_walk.h). What the steps do to node
// positions and parents is written once in trie_walk.h, which a replay of
// the log runs too; here are the shape's own upkeep (chains, child counts,
// the free list) and the descent's choices.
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
#include "compress/trie/trie_walk.h"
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
    const Match m = Step(curPos, limit, Match{matchLen_, matchPos_}, log);
    matchLen_ = m.length;
    matchPos_ = m.position;
    return m;
  }

  // A loop's hold on the trie: the result that the next step starts from,
  // carried in a local and into the step by value rather than through the
  // trie's members, whose reload after the stores of the step before lay
  // on the path from one step's result to the next (one core up to 3%
  // faster: the corpus's large files and an image; nci-like data the same).
  class Cursor {
   public:
    Match Advance(uint16_t curPos, int limit) {
      NoLog none;
      return Advance(curPos, limit, none);
    }
    template <typename Log>
    Match Advance(uint16_t curPos, int limit, Log& log) {
      carried_ = trie_->Step(curPos, limit, carried_, log);
      return carried_;
    }

   private:
    friend class TrieFinder;
    Cursor(TrieFinder* trie, Match carried) : trie_(trie), carried_(carried) {}
    TrieFinder* trie_;
    Match carried_;
  };
  Cursor TakeCursor() { return Cursor(this, Match{matchLen_, matchPos_}); }
  void Resume(const Cursor& at) {
    matchLen_ = at.carried_.length;
    matchPos_ = at.carried_.position;
  }

  // The node space, for code that compares or corrects tries (trie_state.h).
  static constexpr uint16_t RootBase = trie_walk::RootBase;
  static constexpr uint16_t PendingFlag = trie_walk::PendingFlag;
  static constexpr uint16_t PositionMask = trie_walk::PositionMask;
  static constexpr int InternalNodes = 8192;  // 1-8191; 0 is "none"
  static constexpr int LeafEnd = 2 * 8192;    // leaves 8192-16383
  static bool IsInternal(uint16_t node) { return trie_walk::IsInternal(node); }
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
  static constexpr int HashBits = 16;
  static constexpr int RootSlotBase = HashBase + (1 << HashBits);
  static constexpr int NextEntries = RootSlotBase + 256 * 256;

  // Chains of (parent, byte) keys of internal nodes' children, mixed over
  // four times as many slots as there are such children at most: most
  // chains hold one entry, so the walk seldom steps. Which slot a key has
  // is not observable. The byte goes in unmixed above the node's mix, so
  // the 256 keys of one node fall in 256 different slots and a chain holds
  // at most one child of any node, which is what lets FindChild test the
  // parent alone. Measured on the corpus, one core, against zlib -6: 16384
  // slots 0.88-0.91x, 32768 0.92-0.95x, 65536 0.95-0.96x, 131072 no faster
  // again (0.95x for 256 KB more). The node's mix is ready before the byte
  // is (the descent reads it after comparing the edge), which takes the
  // multiply off the descent's chain of loads: 1-2% faster than mixing the
  // node and the byte together (one core, 6 interleaved rounds).
  static uint32_t HashSlot(uint16_t q, uint8_t c) {
    const uint32_t mixed = (static_cast<uint32_t>(q) * 0x9E3779B1u) >> (32 - HashBits);
    return (mixed ^ static_cast<uint32_t>(c) << (HashBits - 8)) + HashBase;
  }
  // A root's children have a slot each, by the first two bytes of their
  // strings, so the lookup at a root start (a third of the positions on
  // text) is one load, and the hash chains hold internal nodes' children
  // only. On the corpus 4-5% faster for 160 KB more a call (the slots, and
  // prev_ in 32 bits), on random data 12%; clearing the slots costs a
  // one-byte call about a microsecond, already made up at a few KB. The
  // 32-bit prev_ alone costs runs of one byte 8-10% (0.33x zlib -6 against
  // 0.30x on 1 MiB of one byte, with or without the slots): a 16-bit prev_
  // would need another way to reach a root child's head when it leaves. (Prefetching the next
  // position's slot in Advance won 2% on the corpus but lost 4-19% on
  // records, runs, periodic and random data, one core: left out.)
  static uint32_t RootSlot(const uint8_t* at) { return RootSlotBase + (static_cast<uint32_t>(at[0]) << 8 | at[1]); }

  static uint16_t StoredForm(uint16_t index) { return trie_walk::StoredForm(index); }
  // The arrays the steps of trie_walk.h change; leaves have parents too.
  struct OwnNodes {
    TrieFinder& trie;
    uint16_t& Pos(uint16_t node) const { return trie.nodePos_[node]; }
    uint16_t& Parent(uint16_t node) const { return trie.parent_[node]; }
    static uint16_t Linked(uint16_t child) { return child; }
  };
  OwnNodes Nodes() { return OwnNodes{*this}; }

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
    const uint32_t before = prev_[from];
    const uint16_t after = next_[from];
    prev_[to] = before;
    next_[before] = to;
    next_[to] = after;
    prev_[after] = to;  // prev_[0] at the end of the chain; never read
  }

  // The first two entries of the chain are tried without a jump: most
  // chains hold one or two, and a walk of varying length mispredicts.
  // (Even at 65536 slots a plain walk from the first entry is no faster:
  // 0.93-0.95x zlib -6 on the corpus against 0.95-1.00x, 3 rounds.)
  uint16_t FindChild(uint16_t q, uint8_t c) {
    const uint16_t first = next_[HashSlot(q, c)];
    parent_[0] = q;  // sentinel: the end of the chain stops the walk
    const uint16_t second = next_[first];  // next_[0] is 0
    const uint16_t miss = static_cast<uint16_t>(-static_cast<int>(parent_[first] != q));
    uint16_t r = static_cast<uint16_t>(first ^ ((first ^ second) & miss));
    while (parent_[r] != q) r = next_[r];
    return r;
  }

  // Puts r into q's chain of children under byte c; its parent link is
  // set apart (AddChild, or a step of trie_walk.h).
  void LinkChild(uint16_t q, uint8_t c, uint16_t r) { LinkAt(q, HashSlot(q, c), r); }
  // The same at chain head h.
  void LinkAt(uint16_t q, uint32_t h, uint16_t r) {
    const uint16_t t = next_[h];
    next_[h] = r;
    next_[r] = t;
    prev_[t] = r;  // prev_[0] when the chain was empty; never read
    prev_[r] = h;
    childCount_[q] = static_cast<uint8_t>(childCount_[q] + 1);
    childXor_[q] ^= r;
  }
  void AddChild(uint16_t q, uint8_t c, uint16_t r) {
    LinkChild(q, c, r);
    parent_[r] = q;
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
    trie_walk::Split(Nodes(), log, node, parent, old, curPos);
    childXor_[parent] ^= static_cast<uint16_t>(old ^ node);
    level_[node] = static_cast<uint8_t>(matchLen);
    const uint8_t oldByte = window_[matchPos + matchLen];
    const uint8_t newByte = window_[curPos + matchLen];
    LinkChild(node, oldByte, old);
    AddChild(node, newByte, curPos);
  }

  // Equal in all 256 bytes: curPos takes the older leaf r's place below q,
  // and r points at it for shortcuts that start there.
  void Supersede(uint16_t q, uint16_t r, uint16_t curPos) {
    TakeChainPlace(r, curPos);
    childXor_[q] ^= static_cast<uint16_t>(r ^ curPos);
    parent_[curPos] = q;
    parent_[r] = 0;
    next_[r] = curPos;
  }

  // A step with the carried result in and out.
  template <typename Log>
  Match Step(uint16_t curPos, int limit, Match carried, Log& log) {
    curPos_ = curPos;
    RemovePosition(log);
    InsertPosition(carried, log);
    if (carried.length > limit) carried.length = limit;
    return carried;
  }
  template <typename Log>
  void InsertPosition(Match& carried, Log& log);
  template <typename Log>
  void RemovePosition(Log& log);

  const uint8_t* const window_;
  uint16_t curPos_ = 0;
  uint16_t matchPos_ = 0;
  int matchLen_ = 0;  // the first insert starts at the root
  uint16_t freeNode_ = 1;
  // Separate narrow arrays, though the descent reads a node's level and
  // position together: packed side by side in 4-byte records (position,
  // level, child count) the finder ran no faster on the corpus, one core
  // (0.94-0.96x zlib -6 against 0.96-0.97x in 3 interleaved rounds), the
  // hand-ups, which read positions only, then spanning twice the lines.
  std::array<uint8_t, NodeEntries> level_;
  std::array<uint8_t, NodeEntries> childCount_;
  // The XOR of a node's children: once one is left, it is that child.
  std::array<uint16_t, NodeEntries> childXor_;
  std::array<uint16_t, NodeEntries> nodePos_;
  std::array<uint16_t, LinkEntries> parent_;
  std::array<uint32_t, LinkEntries> prev_;
  std::array<uint16_t, NextEntries> next_;
};

template <typename Log>
inline void TrieFinder::InsertPosition(Match& carried, Log& log) {
  const uint8_t* const window = window_;
  const uint16_t curPos = curPos_;
  int matchLen = carried.length;
  uint16_t matchPos = carried.position;

  uint16_t q;  // parent of r
  uint16_t r;  // where the descent continues
  if (matchLen >= 4) {
    // The string at curPos shares at least matchLen - 1 bytes with the one
    // after the previous match: start on that leaf's path, not at the root.
    --matchLen;
    r = StoredForm(static_cast<uint16_t>(matchPos + 1));
    while (parent_[r] == 0) r = next_[r];  // superseded: follow to its replacement
    q = parent_[r];
    if (matchLen == MaxMatch - 1) {
      // The last string equalled an older one in all 256 bytes, and this
      // one equals r's in all 256 when one more byte does: a step inside a
      // run of one byte or a short period. When r's parent branches before
      // that byte, the whole step is the entry there and a supersede, with
      // no descent. On 1 MiB of one byte 12% fewer instructions but only
      // 2-3% faster (0.354x zlib -6 against 0.345-0.349x, one core): each
      // step still waits on the stores of the step before. Other inputs
      // within noise.
      const uint16_t older = trie_walk::WindowIndex(r, curPos);
      if (window[curPos + MaxMatch - 1] == window[older + MaxMatch - 1] && level_[q] < MaxMatch - 1) {
        trie_walk::Enter(Nodes(), log, q, curPos);
        Supersede(q, r, curPos);
        carried.position = older;  // carried.length stays MaxMatch
        return;
      }
    }
    // A jump, unlike the walks up of trie_walk.h: a first step without one
    // made the climb's end wait on both loads, and the finder 4-10% slower
    // (nci-like 0.46x zlib -6 against 0.49x, records 0.19x against 0.21x,
    // text 0.97x against 1.00x, one core, 2 interleaved rounds).
    while (level_[q] >= matchLen) {
      r = q;
      q = parent_[q];
    }
    trie_walk::Enter(Nodes(), log, q, curPos);
  } else {
    q = static_cast<uint16_t>(RootBase + window[curPos]);
    const uint32_t slot = RootSlot(window + curPos);
    r = next_[slot];  // the slot's only entry, or 0
    if (r == 0) {
      LinkAt(q, slot, curPos);
      parent_[curPos] = q;
      carried.length = 1;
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
    matchPos = trie_walk::WindowIndex(matchPos, curPos);
    if (matchLen < limit) {
      const int common = CommonLength(cur, window + matchPos, matchLen, limit);
      if (common < limit) {
        trie_walk::ReadBeforeSplit(log, r);
        carried.length = common;
        carried.position = matchPos;
        SplitEdge(r, curPos, matchPos, common, log);
        return;
      }
      matchLen = limit;
    }
    if (matchLen >= MaxMatch) {
      Supersede(q, r, curPos);
      carried.length = matchLen;
      carried.position = matchPos;
      return;
    }
    trie_walk::Pass(Nodes(), r, curPos);
    q = r;
    const uint8_t c = cur[matchLen];
    r = FindChild(q, c);
    if (r == 0) {
      trie_walk::LogPass(log, q, true);
      AddChild(q, c, curPos);
      carried.length = matchLen;
      carried.position = matchPos;
      return;
    }
    trie_walk::LogPass(log, q, false);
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

  // r is left with one child, which moves up into r's place, in r's chain
  // too; r goes back to the free list.
  trie_walk::HandUpRemoved(Nodes(), r, curPos);
  const uint16_t c = childXor_[r];
  const uint16_t parent = trie_walk::Merge(Nodes(), log, r, c);
  next_[prev_[c]] = next_[c];
  prev_[next_[c]] = prev_[c];
  TakeChainPlace(r, c);
  childXor_[parent] ^= static_cast<uint16_t>(r ^ c);
  next_[r] = freeNode_;
  freeNode_ = r;
}

}  // namespace vudo
