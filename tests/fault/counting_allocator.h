// A replacement of the global allocation functions that counts, measures
// and fails allocations on request. Only one binary may link it. The
// counters are kept under a lock, so a call that works on several threads
// is counted whole; with failAt, which of its threads meets the failure
// then depends on their timing.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vudo_fault {

struct AllocationStats {
  long allocations = 0;  // successful ones, since the window opened
  long frees = 0;
  int64_t liveBytes = 0;  // allocated minus freed in the window
  int64_t peakBytes = 0;  // highest liveBytes seen in the window
  bool injected = false;  // the requested failure happened
};

// Counts what happens between its construction and its end. With failAt n
// (1 or more), the n-th allocation in the window fails: the throwing forms
// throw std::bad_alloc, the nothrow forms return null.
class AllocationWindow {
 public:
  explicit AllocationWindow(long failAt = 0);
  ~AllocationWindow();
  AllocationWindow(const AllocationWindow&) = delete;
  AllocationWindow& operator=(const AllocationWindow&) = delete;

  // What happened so far; the window goes on counting.
  AllocationStats Stats() const;
};

}  // namespace vudo_fault
