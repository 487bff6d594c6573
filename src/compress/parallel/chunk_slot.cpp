#include "compress/parallel/chunk_slot.h"

namespace vudo::parallel {

void Search(const ChunkInput& input, const Plan& plan, int k, Slot& slot) {
  const int64_t begin = plan.Start(k);
  const int64_t from = plan.From(k);
  Searcher& s = slot.searcher.Build(input, from);
  for (int64_t p = from; p < begin; ++p) s.Advance();
  const uint32_t count = plan.Length(k);
  if (from == 0) {
    // The true trie already: nothing to log.
    for (uint32_t o = 0; o < count; ++o) slot.results[o] = Pack(s.Advance());
    return;
  }
  slot.start->Take(s.trie);
  slot.log.Restart();
  for (uint32_t o = 0; o < count; ++o) {
    if (o % CheckpointBytes == 0 && o > 0) slot.checkpoints[o / CheckpointBytes - 1].Take(s.trie);
    slot.log.Begin();
    slot.results[o] = Pack(s.trie.Advance(s.window.CurPos(), format::MaxMatch, slot.log));
    slot.log.End();
    s.window.Step();
  }
}

}  // namespace vudo::parallel
