// --one-call: how one large CompressIt call speeds up when VUDO_THREADS lets
// it run on several threads, and what that costs in memory.
#ifndef VUDO_BENCH_ONE_CALL_H
#define VUDO_BENCH_ONE_CALL_H

#include <cstdio>
#include <vector>

#include "inputs.h"

namespace bench {

struct OneCallOptions {
  std::vector<int> counts;  // VUDO_THREADS values; 1 is always measured, as the reference
  int runs = 5;
  bool mem = true;
  bool csv = false;
};

// The counts to use when none are given: 1, 2, 4, 8 and the usable CPUs.
std::vector<int> default_one_call_counts();

// The inputs of the mode when no files are named: the three largest files
// of the corpus and the whole corpus joined into one input (both only when
// `corpus` is a directory), then, if `generated`, 8 MiB of random 'a'/'b'
// and 8 MiB of 300-byte records with a few bytes changed in each copy.
std::vector<Input> one_call_inputs(const std::string& corpus, bool generated);

// For every input: the 1-thread stream first (expanded back once to check
// it), then `runs` rounds in which every count compresses the input once,
// in rotating order, with VUDO_THREADS set before the call; then, unless
// !mem, one more call per count for its peak heap (all threads together)
// and the most threads seen in the process during it. Every stream must be
// the 1-thread stream byte for byte; a difference throws RoundTripError.
void run_one_call(std::FILE* out, const std::vector<Input>& inputs, const OneCallOptions& opt);

}  // namespace bench

#endif
