// Counts the heap bytes one thread (or all of them) holds, by replacing malloc and friends in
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

// The same over every thread of the process at once, for a call that runs
// on threads of its own: what the caller's and its workers' allocations
// held together. Independent of begin()/end().
void begin_all_threads();
Tally end_all_threads();

}  // namespace bench::alloc

#endif
