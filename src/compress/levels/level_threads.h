// The levels other than 6 on several threads. Their chunks are compressed
// independently (each with the 8192 bytes before it as its dictionary), so
// a chunk needs nothing from the one before it: workers take chunks in
// order, each into a slot of its own, and the calling thread joins the
// slots' bits onto the stream in order. The bits are the ones a single
// thread writes, whatever the thread count.
//
// How a chunk moves: free slot -> read into it by the caller (the chunk
// behind its dictionary) -> taken by a worker (compressing into the slot's
// room) -> done (its bit count known) -> joined by the caller -> free
// again, for the chunk one window of slots later. The caller reads at most
// that window (2 slots per worker) ahead of the join.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/streams.h"

namespace vudo::levels {

class ChunkReader;

// Writes header and then the chunks of reader at level to dest, on up to
// threads threads (the caller's thread reads and joins). Memory is taken
// before the first byte goes out. A thread the system refuses to start
// leaves its chunks to the others, and with none started the caller
// compresses them.
void WriteChunksOnThreads(ChunkReader& reader, int level, int threads, const uint8_t* header, ByteSink& dest);

// The bytes a chunk of length bytes can take, a slot's room.
size_t ChunkRoom(size_t length);

}  // namespace vudo::levels
