/*
 * Loads or generates the buffers the benchmark runs on. Files from a directory tree or a list of
 * paths are read whole into memory, and synthetic data comes from a seeded generator, so labels,
 * order and bytes are repeatable for the same files and size. Generated entries carry a flag that
 * sets them apart from real files. Errors are thrown, so no partial list is returned.
 */
#include "inputs.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace bench {
namespace fs = std::filesystem;

namespace {

std::vector<std::uint8_t> read_all(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error("cannot open " + path.string());
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (f.bad()) throw std::runtime_error("cannot read " + path.string());
  return data;
}

// splitmix64: a fixed, well-mixed sequence, so "random" is the same bytes in
// every run and on every machine.
std::uint64_t next(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

}  // namespace

std::vector<Input> load_corpus(const std::string& dir) {
  fs::path root(dir);
  if (!fs::is_directory(root)) throw std::runtime_error("corpus directory not found: " + dir);
  std::vector<fs::path> paths;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::string name = entry.path().filename().string();
    if (name == "SHA1SUM" || name == "README.md" || name.starts_with(".")) continue;
    paths.push_back(entry.path());
  }
  // Directory iteration has no specified order; sorting makes runs comparable.
  std::sort(paths.begin(), paths.end());
  if (paths.empty()) throw std::runtime_error("no files in corpus directory " + dir);
  std::vector<Input> inputs;
  for (const auto& p : paths) {
    // Labels are relative to the root and use forward slashes, so they do not depend on where the
    // corpus lives.
    inputs.push_back({fs::relative(p, root).generic_string(), false, read_all(p)});
  }
  return inputs;
}

std::vector<Input> load_files(const std::vector<std::string>& paths) {
  std::vector<Input> inputs;
  for (const auto& p : paths) inputs.push_back({p, false, read_all(p)});
  return inputs;
}

std::vector<Input> generated_inputs(std::size_t size) {
  // Whole multiples of 2^20 are labelled in MB, other sizes in KB: 2097152 gives "2MB" and 1572864
  // gives "1536KB".
  std::string suffix = size % (1 << 20) == 0 ? std::to_string(size >> 20) + "MB"
                                             : std::to_string(size >> 10) + "KB";
  std::vector<Input> out;

  Input random{"gen/random-" + suffix, true, std::vector<std::uint8_t>(size)};
  std::uint64_t state = 1;
  for (auto& b : random.data) b = static_cast<std::uint8_t>(next(state) >> 56);
  out.push_back(std::move(random));

  out.push_back({"gen/equal-" + suffix, true, std::vector<std::uint8_t>(size, 'a')});

  // A 1000-byte random pattern repeated: every match is at distance 1000,
  // well inside an 8 KB window, with long runs of maximal matches.
  Input periodic{"gen/periodic1000-" + suffix, true, std::vector<std::uint8_t>(size)};
  std::vector<std::uint8_t> pattern(1000);
  // A different seed from the random input's, or the pattern would equal that buffer's first 1000
  // bytes.
  state = 2;
  for (auto& b : pattern) b = static_cast<std::uint8_t>(next(state) >> 56);
  // The index wraps at the pattern's end, so byte 2345 is pattern[345]; a size that is no multiple
  // of 1000 ends in a partial copy.
  for (std::size_t i = 0; i < size; ++i) periodic.data[i] = pattern[i % pattern.size()];
  out.push_back(std::move(periodic));
  return out;
}

}  // namespace bench
