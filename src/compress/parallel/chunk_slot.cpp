#include "compress/parallel/chunk_slot.h"

#include <algorithm>

namespace vudo::parallel {

namespace {

// Out of line: with the end's snapshot in the same function, GCC no longer
// inlined the logged step into the search loop, and the searches on 8
// threads were 5% slower.
[[gnu::noinline]] void SearchFresh(const ChunkInput& input, const Plan& plan, int k, Slot& slot) {
  const int64_t begin = plan.Start(k);
  const int64_t from = plan.From(k);
  Searcher& s = slot.searcher.Build(input, from);
  s.Run(static_cast<uint32_t>(begin - from), nullptr);
  const uint32_t count = plan.Length(k);
  if (from == 0) {
    // The true trie already: nothing to log.
    s.Run(count, slot.results.get());
    return;
  }
  slot.start->Take(s.trie);
  slot.log.Restart();
  for (uint32_t o = 0; o < count; o += CheckpointBytes) {
    if (o > 0) slot.checkpoints[o / CheckpointBytes - 1].Take(s.trie);
    s.Run(std::min(count - o, CheckpointBytes), slot.results.get() + o, slot.log);
  }
}

}  // namespace

void Search(const ChunkInput& input, const Plan& plan, int k, Slot& slot, bool keepEnd) {
  SearchFresh(input, plan, k, slot);
  if (keepEnd) slot.end->Take(slot.searcher->trie);
  slot.endTaken = keepEnd;
}

}  // namespace vudo::parallel
