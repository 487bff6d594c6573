// What a chunk's trie did to the nodes' positions, so that another thread
// can do it again from other starting positions.
//
// A trie started fresh a few windows before its chunk grows the shape the
// one-thread trie has there, but its nodes may hold other positions (and
// other pending flags): those carry history from before the fresh start.
// The shape does not depend on them, so each step of a chunk touches the
// same nodes whatever they hold. The log records those touches, and
// TrieReplay applies them to the true positions.
//
// Each position takes a header word, then the nodes its header names, in
// the order the trie touches them: a removal (the node, then its last
// child), a shortcut's entry node, the nodes a descent went through, and
// how the descent ended (a split below a node: that node, then the new
// node, its parent and its older child; a split below a leaf: the last
// three; a new child of a node: that node). A fixed order lets the replay
// test a few header bits instead of jumping on every word. The header also
// counts the position's words, so that a replay that skips a position
// finds the next with one load and an add.
//
// The steps that write these words are in trie_walk.h, which the finder and
// the replay both run; the words' layout is encoded by TrieLog and decoded
// by the functions of trie_log, side by side here. The serial compressor
// logs through NoLog, whose calls compile to nothing.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vudo {

namespace trie_log {

inline constexpr uint16_t WordCountMask = 0x1FF;  // the position's words, header included
inline constexpr int EndShift = 9;
enum End : uint16_t { NoEnd = 0, ReadSplit = 1, Split = 2, ReadSet = 3 };
inline constexpr uint16_t ShortcutBit = 1u << 11;
inline constexpr uint16_t RemoveBit = 1u << 12;
// The most words one position takes: the header, a removal, a shortcut, a
// descent through every level and a split below a node.
inline constexpr size_t PositionWords = 1 + 2 + 1 + 256 + 4;

// Reading a position back (TrieReplay), the inverse of TrieLog below.
// Which words a position has is data, so these are arithmetic, not jumps.
inline size_t Words(uint16_t header) { return header & WordCountMask; }
inline bool Removes(uint16_t header) { return (header & RemoveBit) != 0; }
inline bool Shortcuts(uint16_t header) { return (header & ShortcutBit) != 0; }
inline unsigned EndOf(uint16_t header) { return header >> EndShift & 3; }
// The end reads the result's position from its first node.
inline bool EndReads(unsigned end) { return end == ReadSplit || end == ReadSet; }
// The end names a new node, its parent and its older child (its last three).
inline bool EndSplits(unsigned end) { return end == ReadSplit || end == Split; }
// The words of how a descent ended: none, a split below a node (4), below
// a leaf (3), a new child (1); a nibble each, so that no table is loaded.
inline unsigned EndWords(uint16_t header) { return 0x1340u >> (EndOf(header) * 4) & 0xF; }
// The nodes a descent passed through, after the removal and the shortcut.
inline int Passes(uint16_t header) {
  return static_cast<int>(Words(header) - 1 - 2 * Removes(header) - Shortcuts(header) - EndWords(header));
}

}  // namespace trie_log

struct NoLog {
  static void Begin() {}
  static void End() {}
  static void Shortcut(uint16_t) {}
  static void Set(uint16_t) {}
  static void Read(uint16_t) {}
  static void ReadSet(uint16_t) {}
  static void Split(uint16_t, uint16_t, uint16_t) {}
  static void Remove(uint16_t, uint16_t) {}
};

// A log into a fixed buffer, one position after another between Begin and
// End. When a position might not fit, the log is marked full; from then on
// it writes over a spare position's room at the end and keeps nothing (the
// chunk is then done again on one thread).
class TrieLog {
 public:
  // capacity: at least twice PositionWords.
  TrieLog(uint16_t* words, size_t capacity)
      : words_(words),
        lastStart_(words + capacity - 2 * trie_log::PositionWords),
        spare_(words + capacity - trie_log::PositionWords) {}

  void Restart() {
    at_ = words_;
    full_ = false;
  }
  void Begin() {
    if (at_ > lastStart_) {
      full_ = true;
      at_ = spare_;
    }
    headerAt_ = at_++;
    header_ = 0;
  }
  void End() { *headerAt_ = static_cast<uint16_t>(header_ | (at_ - headerAt_)); }

  void Remove(uint16_t node, uint16_t child) {
    header_ |= trie_log::RemoveBit;
    at_[0] = node;
    at_[1] = child;
    at_ += 2;
  }
  void Shortcut(uint16_t node) {
    header_ |= trie_log::ShortcutBit;
    *at_++ = node;
  }
  void Set(uint16_t node) { *at_++ = node; }
  void Read(uint16_t node) {
    header_ |= trie_log::ReadSplit << trie_log::EndShift;
    *at_++ = node;
  }
  // After Read when the split is below a node.
  void Split(uint16_t node, uint16_t parent, uint16_t old) {
    if ((header_ >> trie_log::EndShift & 3) == trie_log::NoEnd) header_ |= trie_log::Split << trie_log::EndShift;
    at_[0] = node;
    at_[1] = parent;
    at_[2] = old;
    at_ += 3;
  }
  void ReadSet(uint16_t node) {
    header_ |= trie_log::ReadSet << trie_log::EndShift;
    *at_++ = node;
  }

  const uint16_t* Words() const { return words_; }
  size_t Used() const { return static_cast<size_t>(at_ - words_); }
  bool Full() const { return full_; }

 private:
  uint16_t* const words_;
  uint16_t* const lastStart_;  // the last word a position may start at
  uint16_t* const spare_;      // a spare position's room, once full
  // Where the next word goes; a cursor rather than an index, which saves
  // the trie's steps about a fifth of the log's instructions.
  uint16_t* at_ = words_;
  uint16_t* headerAt_ = words_;
  uint32_t header_ = 0;
  bool full_ = false;
};

}  // namespace vudo
