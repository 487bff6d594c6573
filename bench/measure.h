// The timing harness: calibration, interleaved repeated runs, verification,
// and the memory one call needs.
#ifndef VUDO_BENCH_MEASURE_H
#define VUDO_BENCH_MEASURE_H

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "codec.h"
#include "inputs.h"

namespace bench {

struct RunOptions {
  int runs = 5;
  double min_time = 0.02;  // seconds of calls per sample; a sample repeats a call this long
  bool mem = true;         // measure peak memory per call
  bool keep_going = false; // a codec that returns an error is dropped instead of aborting
};

// Memory one call needs, in bytes; -1 not measured, -2 the call failed.
struct MemUse {
  long heap = -1;    // most heap bytes held at once
  long allocs = -1;  // heap allocations made
  long stack = -1;   // deepest stack use
  long total() const { return heap < 0 && stack < 0 ? -1 : std::max(heap, 0L) + std::max(stack, 0L); }
};

// One codec on one input.
struct CodecResult {
  bool ok = false;               // false: not run, or dropped after an error
  std::string error;             // why it was dropped
  std::size_t compressed = 0;
  std::vector<double> comp_s;    // seconds per compress call, one per run
  std::vector<double> exp_s;     // seconds per expand call, one per run
  MemUse comp_mem;
  MemUse exp_mem;
};

struct InputResult {
  std::string label;
  std::size_t bytes = 0;
  bool generated = false;
  std::vector<CodecResult> codecs;  // parallel to the codec list
};

// Runs every codec on every input. Round-trip mismatches always throw;
// codec errors throw unless keep_going, in which case the codec is dropped
// for the rest of the run and `dropped` receives its message.
std::vector<InputResult> run_benchmark(CodecList& codecs, const std::vector<Input>& inputs,
                                       const RunOptions& opt, std::vector<std::string>& dropped,
                                       const std::function<void(const std::string&)>& progress);

// Peak heap and stack of one run of `call` on a fresh thread.
MemUse memory_use(const std::function<void()>& call);

// One line telling how memory is measured.
std::string memory_method();

}  // namespace bench

#endif
