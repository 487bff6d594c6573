// Turns measurements into the people's table or CSV.
#ifndef VUDO_BENCH_REPORT_H
#define VUDO_BENCH_REPORT_H

#include <cstdio>
#include <vector>

#include "codec.h"
#include "measure.h"

namespace bench {

struct Stat {
  double median = 0, min = 0, max = 0;
  bool valid = false;
};
Stat stat_of(std::vector<double> v);

// Per-input rows, then an ALL block over the non-generated inputs (total
// bytes / total time, per run). vudo's rows carry its throughput relative to
// zlib level 6 (compression) and to inflate of that stream (expansion), as
// the median of per-run ratios, so both sides of each ratio come from the
// same repetition.
void print_table(std::FILE* out, const CodecList& codecs, const std::vector<InputResult>& results);
void print_csv(std::FILE* out, const CodecList& codecs, const std::vector<InputResult>& results);

}  // namespace bench

#endif
