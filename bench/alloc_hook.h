// Counts the heap bytes one thread holds, by replacing malloc and friends in
// the benchmark executable. Calls from libvudo.so and the peer libraries
// bind to these replacements too (the executable's definitions come first in
// symbol lookup), so their allocations are seen without touching them.
#ifndef VUDO_BENCH_ALLOC_HOOK_H
#define VUDO_BENCH_ALLOC_HOOK_H

#include <cstddef>

namespace bench::alloc {

// False where the replacement is not compiled in (sanitizer builds bring
// their own allocator).
bool available();
// Starts counting this thread's allocations and frees from zero.
void begin();
// What one counting window saw.
struct Tally {
  std::size_t peak = 0;   // most bytes held at once (usable sizes as malloc reports them)
  std::size_t count = 0;  // allocations made, reallocations included
};
// Stops counting and returns the window's figures.
Tally end();

}  // namespace bench::alloc

#endif
