// A chunk slot: what one chunk needs from its search to its parse (its
// trie, results, log, checkpoints, starting state), allocated once and used
// for chunk after chunk; and the search that fills it.
//
// Who may touch a slot: its scheduling fields (state, chunk, mode, paired,
// lanesLeft, lanesFailed, toFresh) only under the scheduler's mutex
// (scheduler.h); the rest belongs to the thread its state hands it to:
// Taken, the thread that searches it; Searched, the thread that checks it
// (or its lanes: each writes the results of its own keys only); Checked,
// the parsing thread, which reads its results and marks its choices in
// them, and the checker of the next chunk, which reads its searcher and
// true positions.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "compress/parallel/chunk_input.h"
#include "compress/parallel/chunk_plan.h"
#include "compress/trie/trie_finder.h"
#include "compress/trie/trie_log.h"
#include "compress/trie/trie_replay.h"
#include "compress/trie/trie_state.h"
#include "compress/window.h"
#include "format/format.h"

namespace vudo::parallel {

inline constexpr int Nodes = TrieFinder::InternalNodes;

// A window and its trie over the input from some position on.
struct Searcher {
  Searcher(const ChunkInput& input, int64_t from) : source(input, from), window(source), trie(window.Data()) {}

  // Searches count positions on, each result packed into out (if not
  // null) and, with a log, logged; the window's and the trie's cursors
  // stay in locals.
  void Run(uint32_t count, uint32_t* out) {
    NoLog none;
    Run(count, out, none);
  }
  template <typename Log>
  void Run(uint32_t count, uint32_t* out, Log& log) {
    SlidingWindow::Cursor at = window.TakeCursor();
    TrieFinder::Cursor find = trie.TakeCursor();
    for (uint32_t o = 0; o < count; ++o) {
      log.Begin();
      const Match m = find.Advance(at.CurPos(), format::MaxMatch, log);
      log.End();
      if (out != nullptr) out[o] = Pack(m);
      at.Step();
    }
    window.Resume(at);
    trie.Resume(find);
  }

  ChunkReader source;
  SlidingWindow window;
  TrieFinder trie;
};

// Room for a searcher, built again for each chunk without allocating.
class SearcherBox {
 public:
  SearcherBox() : storage_(new std::byte[sizeof(Searcher)]) {}
  ~SearcherBox() { Clear(); }
  SearcherBox(const SearcherBox&) = delete;
  SearcherBox& operator=(const SearcherBox&) = delete;

  Searcher& Build(const ChunkInput& input, int64_t from) {
    Clear();
    searcher_ = std::construct_at(reinterpret_cast<Searcher*>(storage_.get()), input, from);
    return *searcher_;
  }
  Searcher& operator*() const { return *searcher_; }
  Searcher* operator->() const { return searcher_; }
  void Swap(SearcherBox& other) {
    std::swap(storage_, other.storage_);
    std::swap(searcher_, other.searcher_);
  }

 private:
  void Clear() {
    if (searcher_ != nullptr) std::destroy_at(searcher_);
    searcher_ = nullptr;
  }

  std::unique_ptr<std::byte[]> storage_;
  Searcher* searcher_ = nullptr;
};

struct Slot {
  // chunkBytes: the longest chunk; logRoom: words of log.
  Slot(size_t chunkBytes, size_t logRoom)
      : results(new uint32_t[chunkBytes]),
        logWords(new uint16_t[logRoom]),
        log(logWords.get(), logRoom),
        checkpoints(new NodePositions[chunkBytes / CheckpointBytes + 1]),
        start(new TrieSnapshot),
        end(new TrieSnapshot),
        aheadReplay(new TrieReplay),
        changes(new ResultChanges) {}

  // Taken for chunk k, to be searched.
  void Take(int k) {
    state = Taken;
    chunk = k;
    mode = Mode::Undecided;
    paired = false;
    lanesLeft = 0;
    lanesFailed = false;
    ahead = Ahead::None;
    endTaken = false;
    endIsTrue = false;
  }

  // Where the searched trie's own positions are the true ones.
  void TakeOwnPositions() {
    for (uint16_t n = 0; n < Nodes; ++n) truePos[n] = searcher->trie.NodePos(n);
  }
  bool EndsWithOwnPositions() const {
    const TrieFinder& trie = searcher->trie;
    bool same = true;
    for (uint16_t n = 1; n < Nodes; ++n) same &= trie.Parent(n) == 0 || trie.NodePos(n) == truePos[n];
    return same;
  }
  // The searcher with its true positions put in: the true trie where the
  // chunk ends.
  Searcher& TrueSearcher() {
    TrieFinder& trie = searcher->trie;
    for (uint16_t n = 1; n < Nodes; ++n) {
      if (trie.Parent(n) != 0) trie.SetNodePos(n, truePos[n]);
    }
    return *searcher;
  }

  enum State { Free, Taken, Searched, Checked };
  State state = Free;
  int chunk = -1;
  // Checked on its own, or by the lanes; the lanes' pairing with the chunk
  // before, made by the first lane there.
  enum class Mode { Undecided, Alone, Lanes };
  Mode mode = Mode::Undecided;
  bool paired = false;
  int lanesLeft = 0;
  bool lanesFailed = false;
  std::array<uint16_t, Nodes> toFresh;
  // Checked ahead (scheduler.h): a check made from the chunk before's own
  // positions where it ends, before they are known to be the true ones.
  // Same and CaughtUp hold once those are (the chunk before's endIsTrue).
  enum class Ahead { None, Running, Same, CaughtUp };
  Ahead ahead = Ahead::None;
  SearcherBox searcher;
  std::unique_ptr<uint32_t[]> results;
  std::unique_ptr<uint16_t[]> logWords;
  TrieLog log;
  std::unique_ptr<NodePositions[]> checkpoints;
  std::unique_ptr<TrieSnapshot> start;
  // The trie where the search ended (when endTaken), kept for the next
  // chunk's check ahead: the searcher itself may be moved by a search again.
  std::unique_ptr<TrieSnapshot> end;
  bool endTaken = false;
  // The chunk was made true with its trie's own positions, so end's are
  // the true ones (the checker's, for the checker of the next chunk).
  bool endIsTrue = false;
  // The check ahead's (the thread's that runs it): its replay and the
  // corrected results, written in once the check ahead holds.
  std::unique_ptr<TrieReplay> aheadReplay;
  std::unique_ptr<ResultChanges> changes;
  // The true positions of the searcher's nodes where the chunk ends.
  std::array<uint16_t, Nodes> truePos;
};

// What a slot holds whatever the chunk size: its trie and window, the
// snapshots, the check ahead's replay and changes, and the slot itself.
inline constexpr size_t SlotFixedBytes =
    sizeof(Searcher) + 2 * sizeof(TrieSnapshot) + sizeof(TrieReplay) + sizeof(ResultChanges) + sizeof(Slot);

// Searches chunk k into its slot with a fresh trie; keepEnd: the trie where
// it ends goes to slot.end.
void Search(const ChunkInput& input, const Plan& plan, int k, Slot& slot, bool keepEnd);

}  // namespace vudo::parallel
