// What a caller may choose for one compression. The stream is the same
// whatever is chosen here: only the time and memory change.
#pragma once

#include <cstddef>

namespace vudo {

// How the chunks of a run on several threads were made exact (for tests;
// left alone when the run stays on one thread).
struct ChunkCounts {
  int threads = 0;       // threads that started (searching, and writing blocks)
  int chunks = 0;
  int same = 0;          // the fresh trie was the true one where its chunk began
  int caughtUp = 0;      // replayed until it was
  int replayed = 0;      // replayed to the chunk's end
  int grouped = 0;       // of those, replayed in groups on several threads
  int laned = 0;         // of those, by groups that went on from the chunk before
  int searchedAgain = 0; // searched again from the true trie
  int ahead = 0;         // of the same and caught up, checked ahead (from the chunk before's own end)
  int aheadDropped = 0;  // checked ahead, but the chunk before was not true with its own positions
};

struct CompressOptions {
  // Threads one call may start; 1 runs on the caller's thread alone.
  int threads = 1;
  // Inputs shorter than this stay on one thread; 0 picks the measured size.
  size_t minParallelBytes = 0;

  // Hooks that steer the parallel path into its rare branches on small
  // inputs. Production code never sets them; 0 (or -1) keeps the measured
  // behaviour.
  struct TestHooks {
    // The input is cut into chunks of this many bytes, so that small inputs
    // cross many chunk boundaries.
    size_t chunkBytes = 0;
    // Starting a thread beyond this many fails as if the system refused it
    // (negative: no limit).
    int startableThreads = -1;
    // Words of log room per chunk byte; too little sends chunks to be
    // searched again.
    size_t logWordsPerByte = 0;
    // Every chunk replay that does not catch up at once is split into this
    // many groups (0: as many as there are idle threads, once a chunk's
    // replay has ended with positions apart), whatever the other threads
    // do; and the groups go on as lanes on any number of threads.
    int replayGroups = 0;
    // Every chunk is checked ahead when it can be, on any number of
    // threads and whatever the chunks before did (false: on many threads,
    // while the chunks catch up).
    bool alwaysAhead = false;
    // Filled with how the chunks were made exact.
    ChunkCounts* counts = nullptr;
  };
  TestHooks test;
};

}  // namespace vudo
