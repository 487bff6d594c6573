// What the benchmark runs on: named files, the shared corpus, generated data.
#ifndef VUDO_BENCH_INPUTS_H
#define VUDO_BENCH_INPUTS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

struct Input {
  std::string label;       // shown in reports, e.g. "canterbury/alice29.txt"
  bool generated = false;  // generated inputs stay out of the ALL aggregate
  std::vector<std::uint8_t> data;
};

// Every regular file under dir, recursively, sorted by path, without the
// corpus's SHA1SUM and README.md files or hidden files. Throws on errors.
std::vector<Input> load_corpus(const std::string& dir);
// The named files, labelled by their paths as given. Throws on errors.
std::vector<Input> load_files(const std::vector<std::string>& paths);
// Random, all-equal and periodic buffers of `size` bytes, the same every run.
std::vector<Input> generated_inputs(std::size_t size);

}  // namespace bench

#endif
