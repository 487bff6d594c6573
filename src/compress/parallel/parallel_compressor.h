// One compression on several threads, writing the stream one thread writes.
//
// The match finder's answer at each position depends on everything before
// it, but a trie started fresh a few windows before a chunk grows the same
// shape there; only the positions its nodes hold, and with them which of
// several equal matches is reported, carry older history. So threads search
// chunks of the input at once, each with a fresh trie that logs what it
// does to node positions. The chunks are then checked in order, by
// whichever searching thread is free: a chunk's starting trie is paired
// with the true one where the previous chunk ended, and where their node
// positions differ the chunk's log is replayed from the true ones, which
// corrects the reported positions (trie_replay.h); where the positions never
// agree, the replay is split by the strings' first two bytes over the
// threads that are idle, and each part (a lane) goes on from chunk to chunk
// on its own. What cannot be checked
// (a log that ran out of room, a shape that differs) is searched again from
// the true trie. The calling thread parses the checked chunks in order;
// the blocks it fills are written by whichever thread has nothing else to
// do. The last few hundred positions, where the parser cuts matches to the
// end of the input, go through the true trie.
#pragma once

#include <cstddef>
#include <cstdint>

#include "compress/compressor.h"
#include "platform/streams.h"

namespace vudo {

// Writes the stream of the rest of source to dest, header included, with up
// to options.threads threads besides the caller's. An input in
// memory is read where it is; a stream is read ahead into a ring, in fixed
// memory. False, with source and dest untouched, when the input makes fewer
// than two chunks or no thread could be had: the caller then compresses on
// its own thread.
bool CompressInParallel(ByteInput& source, ByteSink& dest, const CompressOptions& options);

}  // namespace vudo
