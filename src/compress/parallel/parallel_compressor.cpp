/*
 * Lets worker threads search and check the input's chunks while the calling thread parses them in
 * order. Everything that can refuse the job comes before the header is written. After that
 * ChunkResults hands the checked chunks to ParseLazily, whose blocks reach dest through the one
 * BitWriter.
 */
#include "compress/parallel/parallel_compressor.h"

#include <algorithm>
#include <memory>
#include <new>

#include "compress/bit_writer.h"
#include "compress/lazy_parser.h"
#include "compress/parallel/chunk_input.h"
#include "compress/parallel/chunk_plan.h"
#include "compress/parallel/chunk_results.h"
#include "compress/parallel/scheduler.h"
#include "format/format.h"

namespace vudo {

using parallel::Plan;

bool CompressInParallel(ByteInput& source, ByteSink& dest, const CompressOptions& options) {
  const size_t size = source.Remaining();
  const size_t minimum = options.minParallelBytes != 0 ? options.minParallelBytes : parallel::DefaultMinParallelBytes;
  if (options.threads < 2 || size < minimum) return false;
  const int wanted = std::min(options.threads, parallel::MaxWorkers);
  const Plan plan = parallel::MakePlan(size, wanted, options);
  if (plan.count < 2) return false;
  // More workers than chunks could not all get one to search: 8 wanted with a plan of 3 chunks
  // gives 3.
  const int workers = std::min(wanted, plan.count);
  ChunkCounts unused;
  ChunkCounts& counts = options.test.counts != nullptr ? *options.test.counts : unused;
  const uint8_t* inMemory = source.InMemory();
  std::unique_ptr<parallel::ChunkInput> input;
  std::unique_ptr<BitWriter> bits;
  // Declared last so that it is destroyed first: its destructor joins the threads while the input
  // and bit writer still exist.
  std::unique_ptr<parallel::Scheduler> scheduler;
  try {
    if (inMemory != nullptr) {
      input = std::make_unique<parallel::ChunkInput>(inMemory, size);
    } else {
      // What the chunks in the slots can reach, from the oldest one's trie.
      const size_t slots = static_cast<size_t>(workers) + parallel::SpareSlots;
      const size_t ring = (slots + 1) * plan.Longest() + parallel::WarmUpBytes + 2 * parallel::ReadAhead;
      input = std::make_unique<parallel::ChunkInput>(source, size, ring);
    }
    bits = std::make_unique<BitWriter>(dest);
    scheduler = std::make_unique<parallel::Scheduler>(*input, plan, workers, options.test.replayGroups,
                                                        options.test.alwaysAhead, *bits, counts);
  } catch (const std::bad_alloc&) {
    return false;
  }
  counts = ChunkCounts{};
  counts.threads = scheduler->StartThreads(workers, options.test.startableThreads);
  if (counts.threads == 0) return false;
  counts.chunks = plan.count;
  scheduler->Fill(0);
  uint8_t header[format::HeaderBytes];
  format::StoreHeader(header, static_cast<int32_t>(size));
  // Written straight to dest, ahead of the stream, because no block exists before the parse below
  // begins.
  dest.Write(header, format::HeaderBytes);
  parallel::ChunkResults results(*scheduler, *input, plan);
  ParseLazily(results, results, scheduler->Blocks());
  bits->Finish();
  // The chunks were read through the pointer, so the source itself has still to move past them.
  if (inMemory != nullptr) source.Skip(size);
  return true;
}

}  // namespace vudo
