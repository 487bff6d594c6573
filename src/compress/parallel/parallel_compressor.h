// One compression on several threads, writing the stream one thread writes.
//
// The match finder's answer at each position depends on everything before
// it, but a trie started fresh a few windows before a chunk grows the same
// shape there; only the positions its nodes hold, and with them which of
// several equal matches is reported, carry older history. So threads search
// chunks of the input at once, each with a fresh trie that logs what it
// does to node positions (chunk_slot.h). The chunks are then checked in
// order (checker.h): paired with the true trie where the chunk before
// ended, and replayed from the true positions where they differ, alone or
// split by the strings' first two bytes over idle threads and lanes
// (replay_groups.h). The calling thread parses the checked chunks in order
// (chunk_results.h); the blocks it fills are encoded by whichever threads
// have nothing else to do, and joined in order (block_pipeline.h). Who does
// what when, and why the stream stays exact: scheduler.h.
//
// The files: parallel_compressor (this entry), chunk_plan (the cut),
// chunk_input (the input in memory or read ahead), chunk_slot (a chunk's
// room and its search), scheduler (threads, the mutex, the order),
// checker, replay_groups (groups and lanes), chunk_results (the parser's
// view), block_pipeline.
#pragma once

#include <cstddef>
#include <cstdint>

#include "compress/options.h"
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
