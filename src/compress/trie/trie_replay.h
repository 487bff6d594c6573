// Redoes a chunk's logged node touches (trie_log.h) on the true positions,
// through the trie's own steps (trie_walk.h), correcting the positions its
// results report.
//
// The chunk's trie ran from a fresh start, so its nodes began with other
// positions and pending flags than the true trie had; its shape, and so
// which nodes each step touched, was the same. Starting from the true
// positions, mapped into the chunk trie's numbering, and the chunk trie's
// own parents, the replay gives the true position of every result read
// from a node, and the true positions where the chunk ends. Where the
// replayed positions equal the chunk trie's own at a checkpoint, the two
// tries are the same from there on and the replay stops.
//
// Every node a step touches lies below the root child of one string's first
// two bytes: a removal's below those of the string that leaves, the rest
// below those of the string that comes in, and no walk changes a root. So
// the steps of different first two bytes touch different subtrees, and a
// replay split by them (RunGroup) can run on several threads, each on its
// own copy of the nodes. A node freed in one subtree may be taken up again
// in another; each copy is right for the nodes of its own subtrees.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "compress/trie/trie_finder.h"
#include "compress/trie/trie_state.h"

namespace vudo {

// Which group replays the steps of each first two bytes, and where the
// chunk's bytes are: bytes[(base + offset) & mask] is the byte at a chunk
// offset (offsets down to one window before the chunk).
struct KeyGroups {
  static constexpr int Keys = 1 << 16;
  const uint8_t* group;  // by key: first byte << 8 | second byte
  const uint8_t* bytes;
  int64_t mask;
  int64_t base;

  uint8_t At(int64_t offset) const {
    const int64_t p = base + offset;
    return group[bytes[p & mask] << 8 | bytes[(p + 1) & mask]];
  }
};

// A replay's corrected results where they differ from the chunk's own, kept
// apart so that the chunk's results stay as they are until the positions the
// replay started from are known to be the true ones. Few differ (text: tens
// a chunk), so a small list does.
struct ResultChanges {
  static constexpr uint32_t Room = 1024;
  std::array<uint32_t, Room> offset;
  std::array<uint32_t, Room> result;
  uint32_t count = 0;
  bool full = false;

  void Add(uint32_t at, uint32_t r) {
    if (count == Room) {
      full = true;
      return;
    }
    offset[count] = at;
    result[count++] = r;
  }
  void Apply(uint32_t* results) const {
    for (uint32_t i = 0; i < count; ++i) results[offset[i]] = result[i];
  }
};

class TrieReplay {
 public:
  static constexpr int Nodes = TrieFinder::InternalNodes;

  enum class Outcome {
    Converged,  // equal to the chunk trie's own positions from a checkpoint on
    Replayed,   // Positions() holds the true positions at the chunk's end
    Diverged,   // the replayed parents left the chunk trie's: not to be trusted
    Paused,     // stopped at the offset asked for, not converged
  };

  // truePos: the true positions of the chunk trie's nodes (its numbering)
  // where the chunk starts; start: the chunk trie's state there.
  void Start(const std::array<uint16_t, Nodes>& truePos, const TrieSnapshot& start);
  // The state another replay stands in.
  void StartFrom(const TrieReplay& other);

  // results: the chunk's results (length | position << 16), count of them;
  // checkpoints[i]: the chunk trie's nodes before offset (i + 1) * interval.
  // Stops at offset pauseAt (a checkpoint's) if it gets there.
  Outcome Run(const uint16_t* words, size_t used, uint32_t* results, uint32_t count,
              const NodePositions* checkpoints, uint32_t interval, uint32_t pauseAt = UINT32_MAX);
  // Run with no pause that leaves results as they are: the corrected ones
  // that differ go to changes (Converged only if they all fitted).
  Outcome RunApart(const uint16_t* words, size_t used, const uint32_t* results, uint32_t count,
                   const NodePositions* checkpoints, uint32_t interval, ResultChanges& changes);
  // Goes on from where Run paused to the chunk's end, with no checkpoints.
  Outcome Resume(const uint16_t* words, size_t used, uint32_t* results, uint32_t count);
  // Where Run paused: the offset, and the word of the log it stands at.
  uint32_t PausedAt() const { return pausedAt_; }
  size_t PausedWord() const { return pausedWord_; }

  // Replays offsets from `from` (at word `word`) to count, only the steps
  // whose strings begin with a key of group `me`; no checkpoints. False
  // when the log does not end where the steps do.
  bool RunGroup(const uint16_t* words, size_t used, size_t word, uint32_t from, uint32_t count, uint32_t* results,
                const KeyGroups& keys, uint8_t me);

  // Takes each node from the group replay of the strings below it, found
  // from the leaves of `trie`, the chunk trie where the chunk ends (window:
  // its window's bytes; curPos: its position); a node free there is free.
  // False when a node is in use in `trie` but has no leaf below it.
  bool Gather(const std::unique_ptr<TrieReplay>* groups, const uint8_t* keyGroup, const TrieFinder& trie,
              const uint8_t* window, uint16_t curPos);

  // The true positions of the internal nodes, and their parents.
  const uint16_t* Positions() const { return pos_.data(); }
  const uint16_t* Parents() const { return parent_.data(); }

 private:
  bool SameAs(const NodePositions& at) const;
  bool SameShape(const NodePositions& at) const;
  // One position's words from w, run through the trie's own steps
  // (trie_walk.h): its removal if `removal`, the rest if `insertion`.
  // Returns how many words it has.
  size_t Step(const uint16_t* w, uint16_t curPos, uint32_t& result, bool removal, bool insertion);
  // Offsets [from, to) from word i; returns the word after them, or
  // SIZE_MAX when the log ends first.
  size_t Replay(const uint16_t* words, size_t used, size_t i, uint32_t from, uint32_t to, uint32_t* results);
  size_t Replay(const uint16_t* words, size_t used, size_t i, uint32_t from, uint32_t to, const uint32_t* results,
                ResultChanges& changes);
  // Run's checkpoint loop over either Replay.
  template <typename... Out>
  Outcome RunTo(const uint16_t* words, size_t used, uint32_t count, const NodePositions* checkpoints,
                uint32_t interval, uint32_t pauseAt, Out&... out);

  // The arrays the steps of trie_walk.h change: internal nodes and roots;
  // a leaf child goes to node 0, which no walk reaches.
  struct OwnNodes {
    TrieReplay& replay;
    uint16_t& Pos(uint16_t node) const { return replay.pos_[node]; }
    uint16_t& Parent(uint16_t node) const { return replay.parent_[node]; }
    static uint16_t Linked(uint16_t child) { return TrieFinder::IsInternal(child) ? child : uint16_t{0}; }
  };

  // Roots too, so that a walk may read theirs: a position of 0, a parent
  // of 0, never changed.
  std::array<uint16_t, TrieFinder::RootBase + 256> pos_;
  std::array<uint16_t, TrieFinder::RootBase + 256> parent_;
  uint32_t pausedAt_ = 0;
  size_t pausedWord_ = 0;
};

}  // namespace vudo
