// How an input is cut into chunks, and the measured sizes behind the cut.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "compress/match_finder.h"
#include "compress/options.h"
#include "compress/trie/trie_state.h"
#include "format/format.h"

namespace vudo::parallel {

// Inputs shorter than this stay on one thread. Below it two threads win
// only on inputs whose chunk tries converge: over one, at 384-512 KiB, 1.2-1.4x
// on text and a tar of sources, 1.2x on an image, but 0.8-0.9x on nci-like
// data, 0.9x on random bytes and 0.75-1.0x on 300-byte records, which stay
// below one thread up to 1 MiB (median of 7-9 interleaved calls, a shared
// machine).
inline constexpr size_t DefaultMinParallelBytes = size_t{1} << 20;
// More threads than this gain little and cost memory.
inline constexpr int MaxWorkers = 24;
// Slots beyond one per worker: the chunk being parsed and the one before,
// whose trie pairs with its start.
inline constexpr int SpareSlots = 2;

// A chunk trie starts this far before its chunk: after one window its shape
// is the true one, and its positions often are too.
inline constexpr int64_t WarmUpBytes = 16 << 10;
// How often a chunk trie's node positions are kept, for a replay to stop
// once it has caught up with them.
inline constexpr uint32_t CheckpointBytes = 8 << 10;
// A replay that has not caught up after this many bytes goes on split by
// the strings' first two bytes, on the threads that are idle then.
inline constexpr uint32_t SerialReplayBytes = CheckpointBytes;
inline constexpr int MaxReplayGroups = 8;
// Lanes (replay_groups.h) do more work than replays checked alone, since
// each lane reads a chunk's whole log: with fewer threads than this the
// searches keep them all busy, and lanes only make the call slower. (Random
// text over two letters: 15% slower on 2 and 4 threads, 8% faster on 6,
// 12-30% on 8 and 15.)
inline constexpr int MinLaneThreads = 6;
// Chunks are checked ahead (checker.h) on this many threads or more.
inline constexpr int MinAheadThreads = 8;
// The groups are balanced on the keys of every so many positions, and kept
// for so many chunks while the number of groups stays.
inline constexpr uint32_t SampleEvery = 16;
inline constexpr int KeepGroupsFor = 8;
// Log room per chunk byte: text takes about 5 words a position, random
// text over two letters 8.
inline constexpr size_t LogWordsPerByte = 8;

inline constexpr size_t DefaultChunkBytes = size_t{256} << 10;
inline constexpr size_t MinChunkBytes = size_t{64} << 10;
// The chunks in flight hold a result, log room and checkpoints per byte; with
// many threads the chunks shrink so that all of them stay within the budget.
inline constexpr size_t SlotBudgetBytes = size_t{48} << 20;
inline constexpr size_t SlotBytesPerPosition = 4 + 2 * LogWordsPerByte + sizeof(NodePositions) / CheckpointBytes;

// No chunk starts this close to the end: a trie started there would see the
// zeros of a fresh window where the true one has older bytes past the end.
inline constexpr int64_t EndMargin = 64 << 10;
// The last positions go through the true trie, since the parser cuts matches
// there to what is left of the input.
inline constexpr int64_t TailBytes = 2 * format::MaxMatch;
// How far past a position a window has read: its first read, and one more
// half window after a slide, with room to spare.
inline constexpr int64_t ReadAhead = 32 << 10;

// A result as the chunk keeps it: length | position << 16. Bit 15, clear
// in every result a search makes (no length reaches it), may carry the
// parser's choice there once the parser has taken the chunk
// (chunk_results.h).
inline constexpr uint32_t MatchChosen = 1u << 15;
inline uint32_t Pack(Match m) { return static_cast<uint32_t>(m.length) | static_cast<uint32_t>(m.position) << 16; }
inline Match Unpack(uint32_t r) {
  return Match{static_cast<int>(r & (MatchChosen - 1)), static_cast<uint16_t>(r >> 16)};
}

// The chunks: starts on window boundaries, so that a fresh window puts every
// position at the window index the one-thread window has it at.
struct Plan {
  int64_t size;
  int64_t chunk;
  // Positions before this come from chunks; the rest, at least the tail and
  // at most the end margin more, from the true trie on the calling thread.
  int64_t body;
  int count;
  size_t logRoom;  // words of log per chunk

  int64_t Start(int k) const { return k * chunk; }
  int64_t End(int k) const { return k + 1 < count ? (k + 1) * chunk : body; }
  uint32_t Length(int k) const { return static_cast<uint32_t>(End(k) - Start(k)); }
  size_t Longest() const { return static_cast<size_t>(chunk); }
  // Where chunk k's trie starts: WarmUpBytes before it, or at 0 (as one
  // thread does) for the chunks close to the start.
  int64_t From(int k) const { return std::max<int64_t>(0, Start(k) - WarmUpBytes); }
  // The input a search of chunk k (and the true trie going on through it)
  // reads: the last chunk's trie goes on to the end.
  int64_t Needs(int k) const { return k + 1 < count ? std::min(size, End(k) + ReadAhead) : size; }
};

// The plan for size bytes on `workers` threads (count < 2: too small).
Plan MakePlan(size_t size, int workers, const CompressOptions& options);

}  // namespace vudo::parallel
