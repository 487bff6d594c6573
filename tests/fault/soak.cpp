// vudo_soak: random round trips through CompressIt and ExpandIt.
//
//   vudo_soak [--count N] [--seed S] [--trip I] [--threads T]
//
// Each trip draws a size (0 to 64 KB) and a content model (text-like,
// binary records, runs, random bytes, or a mix of them), compresses, expands
// into exactly the original size and compares; every eighth trip also checks
// that one byte less capacity gives "does not fit" on both sides. Each trip's
// data comes from the seed and the trip number alone, so --seed S --trip I
// replays one trip, whatever the number of threads the trips were spread
// over (default: the cores, at most 8). A failing input is saved under /tmp.
// The last lines give
// the bytes and time of the run and "<passed> passed, <failed> failed"; the
// exit status is 1 on any failure.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vudo.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Rng = std::mt19937_64;

constexpr size_t kMaxSize = 64 * 1024;

void AppendText(Bytes& out, size_t n, Rng& rng) {
  static const char* const kWords[] = {
      "the", "of", "and", "to", "in", "a", "is", "that", "for", "it", "as", "was", "with", "be",
      "by", "on", "not", "he", "this", "are", "or", "his", "from", "at", "which", "but", "have",
      "compression", "window", "dictionary", "stream", "literal", "distance", "Huffman", "block",
      "canonical", "decoder", "encoder", "sliding", "repeated", "0x7f", "2026", "{", "}", "();"};
  constexpr size_t kCount = sizeof kWords / sizeof kWords[0];
  const size_t end = out.size() + n;
  while (out.size() < end) {
    // Frequent words far more often than rare ones, as in prose.
    double u = std::uniform_real_distribution<double>(0, 1)(rng);
    const char* w = kWords[static_cast<size_t>(u * u * u * kCount)];
    for (const char* p = w; *p && out.size() < end; ++p) out.push_back(static_cast<uint8_t>(*p));
    if (out.size() < end) out.push_back(rng() % 13 == 0 ? '\n' : rng() % 9 == 0 ? ',' : ' ');
  }
}

void AppendBinary(Bytes& out, size_t n, Rng& rng) {
  const size_t end = out.size() + n;
  const uint32_t stride = 1 + rng() % 7;
  uint32_t counter = static_cast<uint32_t>(rng());
  while (out.size() < end) {
    uint32_t fields[4] = {counter, static_cast<uint32_t>(rng() % 100), 0x3F800000u + static_cast<uint32_t>(rng() % 4096),
                          static_cast<uint32_t>(rng() % 3 == 0 ? rng() : 0)};
    counter += stride;
    for (uint32_t f : fields)
      for (int i = 0; i < 4 && out.size() < end; ++i) out.push_back(static_cast<uint8_t>(f >> (8 * i)));
  }
}

void AppendRuns(Bytes& out, size_t n, Rng& rng) {
  const size_t end = out.size() + n;
  const unsigned alphabet = 1 + rng() % 8;
  while (out.size() < end) {
    // Runs longer than a match and shorter than one, of a few byte values.
    size_t run = 1 + (rng() % 4 == 0 ? rng() % 2000 : rng() % 40);
    uint8_t b = static_cast<uint8_t>(rng() % alphabet * 37);
    for (size_t i = 0; i < run && out.size() < end; ++i) out.push_back(b);
  }
}

void AppendRandom(Bytes& out, size_t n, Rng& rng) {
  for (size_t i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(rng()));
}

using Model = void (*)(Bytes&, size_t, Rng&);
const Model kModels[] = {AppendText, AppendBinary, AppendRuns, AppendRandom};
const char* const kModelNames[] = {"text", "binary", "runs", "random", "mixed"};

size_t DrawSize(Rng& rng) {
  switch (rng() % 8) {
    case 0:
      return rng() % 17;  // the tiny sizes where edge cases live
    case 1:
    case 2:
    case 3:  // log-uniform: as many trips near 100 bytes as near 50 KB
      return std::min<size_t>(kMaxSize, static_cast<size_t>(std::exp2(std::uniform_real_distribution<double>(0, 16)(rng))));
    default:
      return rng() % (kMaxSize + 1);
  }
}

struct Trip {
  Bytes data;
  int model;
};

Trip MakeTrip(uint64_t seed, uint64_t index) {
  Rng rng(seed ^ (index * 0x9E3779B97F4A7C15ull));
  Trip t{{}, static_cast<int>(rng() % 5)};
  size_t size = DrawSize(rng);
  t.data.reserve(size);
  if (t.model < 4) {
    kModels[t.model](t.data, size, rng);
  } else {
    while (t.data.size() < size) {
      size_t part = std::min<size_t>(size - t.data.size(), 1 + rng() % 12000);
      kModels[rng() % 4](t.data, part, rng);
    }
  }
  return t;
}

// Returns an empty string when the round trip holds, else what went wrong.
std::string RoundTrip(const Bytes& data, bool checkCapacities) {
  const int32_t size = static_cast<int32_t>(data.size());
  const int32_t ample = size + size / 2 + 4096;
  Bytes packed(static_cast<size_t>(ample));
  int32_t packedLength = ample;
  const int32_t packedSize = CompressIt(data.data(), packed.data(), &size, &packedLength);
  if (packedSize < 4 || packedLength != packedSize) return "CompressIt returned " + std::to_string(packedSize);

  Bytes out(data.size() + 1, 0x5A);
  int32_t outLength = size;
  const int32_t got = ExpandIt(packed.data(), out.data(), &packedSize, &outLength);
  if (got != size || outLength != size) return "ExpandIt returned " + std::to_string(got);
  if (!std::equal(data.begin(), data.end(), out.begin())) {
    size_t at = static_cast<size_t>(std::mismatch(data.begin(), data.end(), out.begin()).first - data.begin());
    return "expanded bytes differ from offset " + std::to_string(at);
  }
  if (out[data.size()] != 0x5A) return "ExpandIt wrote past the result";

  if (checkCapacities) {
    int32_t tight = packedSize - 1;
    if (CompressIt(data.data(), packed.data(), &size, &tight) != VUDO_DOES_NOT_FIT || tight != packedSize - 1)
      return "CompressIt into one byte less did not report -2";
    if (size > 0) {
      int32_t shortLength = size - 1;
      if (ExpandIt(packed.data(), out.data(), &packedSize, &shortLength) != VUDO_DOES_NOT_FIT || shortLength != size - 1)
        return "ExpandIt into one byte less did not report -2";
    }
  }
  return {};
}

void SaveInput(const Bytes& data, uint64_t seed, uint64_t index) {
  std::string path = "/tmp/vudo-soak-" + std::to_string(seed) + "-" + std::to_string(index) + ".bin";
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
    std::printf("  input saved to %s\n", path.c_str());
  }
}

bool ParseNumber(const char* text, uint64_t& value) {
  char* end = nullptr;
  value = std::strtoull(text, &end, 10);
  return end != text && *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t count = 100000;
  uint64_t seed = std::random_device{}();
  uint64_t first = 0;
  uint64_t threads = std::clamp<uint64_t>(std::thread::hardware_concurrency(), 1, 8);
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    bool ok = i + 1 < argc;
    if (arg == "--count" && ok) {
      ok = ParseNumber(argv[++i], count);
    } else if (arg == "--seed" && ok) {
      ok = ParseNumber(argv[++i], seed);
    } else if (arg == "--threads" && ok) {
      ok = ParseNumber(argv[++i], threads) && threads > 0;
    } else if (arg == "--trip" && ok) {
      ok = ParseNumber(argv[++i], first);
      count = 1;
    } else {
      ok = false;
    }
    if (!ok) {
      std::fprintf(stderr, "usage: %s [--count N] [--seed S] [--trip I] [--threads T]\n", argv[0]);
      return 2;
    }
  }
  std::printf("seed %llu\n", static_cast<unsigned long long>(seed));
  std::fflush(stdout);

  std::atomic<uint64_t> passed{0}, failed{0}, bytes{0};
  std::mutex report;
  // Thread k takes trips first + k, first + k + threads, ...
  auto work = [&](uint64_t k) {
    for (uint64_t i = first + k; i < first + count; i += threads) {
      Trip t = MakeTrip(seed, i);
      bytes += t.data.size();
      std::string problem = RoundTrip(t.data, i % 8 == 0);
      if (problem.empty()) {
        ++passed;
        continue;
      }
      std::lock_guard<std::mutex> lock(report);
      uint64_t nth = ++failed;
      std::printf("trip %llu (%s, %zu bytes): %s\n", static_cast<unsigned long long>(i), kModelNames[t.model],
                  t.data.size(), problem.c_str());
      if (nth <= 10) SaveInput(t.data, seed, i);
    }
  };
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> pool;
  for (uint64_t k = 1; k < threads; ++k) pool.emplace_back(work, k);
  work(0);
  for (std::thread& t : pool) t.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%.1f MB of input in %.1f s on %llu threads (%.1f MB/s round trip)\n", bytes / 1e6, seconds,
              static_cast<unsigned long long>(threads), bytes / 1e6 / seconds);
  std::printf("%llu passed, %llu failed\n", static_cast<unsigned long long>(passed.load()),
              static_cast<unsigned long long>(failed.load()));
  return failed == 0 ? 0 : 1;
}
