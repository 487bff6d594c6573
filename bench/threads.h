// --threads: how throughput scales when several threads call at once.
#ifndef VUDO_BENCH_THREADS_H
#define VUDO_BENCH_THREADS_H

#include <cstdio>
#include <vector>

#include "codec.h"
#include "inputs.h"

namespace bench {

struct ThreadOptions {
  std::vector<int> counts = {1, 2, 4, 8};
  int runs = 5;
  double target = 0.5;  // seconds one thread spends on its fixed work
  bool csv = false;
};

// For each codec: every thread works through its own copy of all inputs the
// same number of passes (fixed work per thread, sized so that one thread
// needs about `target` seconds), compress and expand measured separately.
// Aggregate MB/s = threads * work / wall time from the first start to the
// last finish. Throws on a codec error or a round-trip mismatch.
void run_threads(std::FILE* out, CodecList& codecs, const std::vector<Input>& inputs,
                 const ThreadOptions& opt);

// CPUs this process may run on (its affinity mask), and those online.
int usable_cpus();
int online_cpus();
// The 1-minute load average, or -1 where /proc/loadavg cannot be read:
// other work on the machine competes for the same cores.
double load_average();

}  // namespace bench

#endif
