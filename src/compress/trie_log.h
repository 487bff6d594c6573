// What a chunk's trie did to the nodes' positions, so that another thread
// can do it again from other starting positions.
//
// A trie started fresh a few windows before its chunk grows the shape the
// one-thread trie has there, but its nodes may hold other positions (and
// other pending flags): those carry history from before the fresh start.
// The shape does not depend on them, so each step of a chunk touches the
// same nodes whatever they hold. The log records those touches in words of
// 16 bits, an operation in the top 3 and a node (below 8192) in the rest;
// TrieReplay applies them to the true positions.
//
// The serial compressor logs through NoLog, whose calls compile to nothing.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vudo {

namespace trie_log {

inline constexpr int OpShift = 13;
inline constexpr uint16_t NodeMask = (1u << OpShift) - 1;
enum Op : uint16_t {
  Step = 0,      // the next positions: count
  Shortcut = 1,  // an insert entered below the node: its flagged ancestors catch up
  Set = 2,       // a descent went through the node
  Read = 3,      // the result's position is the node's
  ReadSet = 4,   // both, in that order
  Split = 5,     // a new node; then its parent and its older child, raw
  Remove = 6,    // the node went, handing its position up; then its last child, raw
};
inline constexpr uint16_t Word(Op op, uint16_t node) { return static_cast<uint16_t>(op << OpShift | node); }

}  // namespace trie_log

struct NoLog {
  static void Shortcut(uint16_t) {}
  static void Set(uint16_t) {}
  static void Read(uint16_t) {}
  static void ReadSet(uint16_t) {}
  static void Split(uint16_t, uint16_t, uint16_t) {}
  static void Remove(uint16_t, uint16_t) {}
};

// A log into a fixed buffer. Begin(offset) comes before each position's
// operations. When a position might not fit, the log is marked full and
// takes nothing more (the chunk is then done again on one thread).
class TrieLog {
 public:
  TrieLog(uint16_t* words, size_t capacity) : words_(words), capacity_(capacity) {}

  void Restart() {
    used_ = 0;
    logged_ = 0;
    next_ = 0;
    full_ = false;
  }
  void Begin(uint32_t offset) { next_ = offset; }

  void Shortcut(uint16_t node) { Put(trie_log::Word(trie_log::Shortcut, node)); }
  void Set(uint16_t node) { Put(trie_log::Word(trie_log::Set, node)); }
  void Read(uint16_t node) { Put(trie_log::Word(trie_log::Read, node)); }
  void ReadSet(uint16_t node) { Put(trie_log::Word(trie_log::ReadSet, node)); }
  void Split(uint16_t node, uint16_t parent, uint16_t old) {
    Put(trie_log::Word(trie_log::Split, node));
    Raw(parent);
    Raw(old);
  }
  void Remove(uint16_t node, uint16_t child) {
    Put(trie_log::Word(trie_log::Remove, node));
    Raw(child);
  }

  const uint16_t* Words() const { return words_; }
  size_t Used() const { return used_; }
  bool Full() const { return full_; }

 private:
  // The most words one position takes: a removal, a shortcut, one word for
  // every level of a descent and a split.
  static constexpr size_t PositionWords = 2 + 1 + 256 + 3;

  void Put(uint16_t word) {
    if (next_ != logged_) Advance();
    if (full_) return;
    words_[used_++] = word;
  }
  // Raw words follow a Put of the same position, which made room for them.
  void Raw(uint16_t word) {
    if (full_) return;
    words_[used_++] = word;
  }
  // Step words for the positions since the last logged one; a count fits
  // in 13 bits, so a long quiet stretch takes several.
  void Advance() {
    uint32_t gap = next_ - logged_;
    logged_ = next_;
    if (full_ || used_ + gap / trie_log::NodeMask + 1 + PositionWords > capacity_) {
      full_ = true;
      return;
    }
    while (gap > 0) {
      const uint16_t count = static_cast<uint16_t>(gap < trie_log::NodeMask ? gap : trie_log::NodeMask);
      words_[used_++] = trie_log::Word(trie_log::Step, count);
      gap -= count;
    }
  }

  uint16_t* const words_;
  const size_t capacity_;
  size_t used_ = 0;
  uint32_t logged_ = 0;  // offset of the position the last words are for
  uint32_t next_ = 0;
  bool full_ = false;
};

}  // namespace vudo
