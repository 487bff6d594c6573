/*
 * Turns an input size and a thread count into a chunk layout, shrinking chunks as slots multiply
 * so that their memory fits the budget.
 */
#include "compress/parallel/chunk_plan.h"

#include "compress/parallel/chunk_slot.h"
#include "compress/trie/trie_log.h"

namespace vudo::parallel {

Plan MakePlan(size_t size, int workers, const CompressOptions& options) {
  constexpr int64_t WindowSize = format::WindowSize;
  Plan plan{};
  plan.size = static_cast<int64_t>(size);
  const size_t slots = static_cast<size_t>(workers + SpareSlots);
  // The min stops the unsigned subtraction at 0 when fixed costs exceed a slot's share; the clamp
  // then yields MinChunkBytes.
  const size_t perSlot = SlotBudgetBytes / slots - std::min(SlotBudgetBytes / slots, SlotFixedBytes);
  const size_t budgeted = std::clamp(perSlot / SlotBytesPerPosition, MinChunkBytes, DefaultChunkBytes);
  const size_t asked = options.test.chunkBytes;
  const int64_t chunk = static_cast<int64_t>(asked != 0 ? asked : budgeted / WindowSize * WindowSize);
  plan.chunk = std::max<int64_t>(WindowSize, (chunk + WindowSize - 1) / WindowSize * WindowSize);
  // Keeps the last start at least EndMargin from the end: 1088 KiB in 256 KiB chunks gives 5, the
  // last at 1024 KiB.
  plan.count = plan.size > EndMargin ? static_cast<int>((plan.size - EndMargin) / plan.chunk + 1) : 0;
  plan.body = std::min(plan.size - TailBytes, plan.Start(plan.count - 1) + plan.chunk);
  const size_t perByte = options.test.logWordsPerByte != 0 ? options.test.logWordsPerByte : LogWordsPerByte;
  if (plan.count > 0) plan.logRoom = std::max(plan.Longest() * perByte, 2 * trie_log::PositionWords);
  return plan;
}

}  // namespace vudo::parallel
