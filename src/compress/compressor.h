// One compression: the header, then the parser's codes through the block
// writer into the sink. On one thread it owns the window, the match finder
// and the block writer (about 190 KB together), on the heap, one per call;
// on several, see parallel_compressor.h.
#pragma once

#include <cstddef>

#include "platform/streams.h"

namespace vudo {

struct CompressOptions {
  // Threads one call may start; 1 runs on the caller's thread alone. The
  // stream is the same for every count.
  int threads = 1;
  // Inputs shorter than this stay on one thread; 0 picks the measured size.
  size_t minParallelBytes = 0;
  // For tests: the input is cut into chunks of this many bytes (0 picks the
  // measured size), so that small inputs cross many chunk boundaries.
  size_t chunkBytes = 0;
  // For tests: starting a thread beyond this many fails as if the system
  // refused it (negative: no limit).
  int startableThreads = -1;
  // For tests: words of log room per chunk byte (0 picks the measured
  // room); too little sends chunks to be searched again.
  size_t logWordsPerByte = 0;
  // For tests: every chunk replay that does not catch up at once is split
  // into this many groups (0: as many as there are idle threads, once a
  // chunk's replay has ended with positions apart), whatever the other
  // threads do; and the groups go on as lanes on any number of threads.
  int replayGroups = 0;
  // For tests and the benchmark: how the chunks of a run on several threads
  // were made exact (left alone when the run stays on one thread).
  struct ChunkCounts* counts = nullptr;
};

struct ChunkCounts {
  int threads = 0;       // threads that started (searching, and writing blocks)
  int chunks = 0;
  int same = 0;          // the fresh trie was the true one where its chunk began
  int caughtUp = 0;      // replayed until it was
  int replayed = 0;      // replayed to the chunk's end
  int grouped = 0;       // of those, replayed in groups on several threads
  int laned = 0;         // of those, by groups that went on from the chunk before
  int searchedAgain = 0; // searched again from the true trie
};

// Writes the stream for the rest of source (its remaining bytes) to dest.
void CompressStream(ByteInput& source, ByteSink& dest, const CompressOptions& options = {});

}  // namespace vudo
