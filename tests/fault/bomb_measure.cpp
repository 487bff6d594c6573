// vudo_bomb: what hostile streams cost.
//
//   vudo_bomb          measure and print (informational)
//   vudo_bomb --check  quick pass/fail check of the bomb, for ctest
//
// The bomb is a valid stream of under 1 KB that claims 2^31 - 1 bytes
// (crafted_streams.h). Expanded with a capacity of 1 MB it must give -2
// without the memory of its claim: the check runs it in a forked child and
// bounds the child's growth of peak resident memory. It also checks that the
// crafted streams, given claims they can meet, expand to what they encode.
//
// The slow inputs are streams of one-byte blocks whose tables are in
// ordinary form, so that every byte makes the decoder build its tables
// afresh: with 510 code lengths sent, with 256 sent at no bits each, and with
// the fewest bits a full table build can be had for. Their expansion speed in
// input MB/s is printed next to that of ordinary compressed streams.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fault/crafted_streams.h"
#include "support/test_support.h"
#include "vudo.h"

namespace {

using vudo_test::BitString;
using vudo_test::Bytes;
using Clock = std::chrono::steady_clock;

constexpr int32_t kCapacity = 1 << 20;
constexpr long kMaxGrowthKb = 64 * 1024;

long PeakRssKb() {
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct BombRun {
  int32_t code;
  bool untouched;      // outBuffer and outLength as they were
  double seconds;
  long peakBeforeKb;   // peak resident memory before the call
  long peakAfterKb;
};

BombRun ExpandBomb(const Bytes& bomb) {
  std::vector<uint8_t> out(kCapacity, 0xEE);
  std::fill(out.begin(), out.end(), 0xEE);  // resident before measuring
  const int32_t inLength = static_cast<int32_t>(bomb.size());
  int32_t outLength = kCapacity;
  BombRun r{};
  r.peakBeforeKb = PeakRssKb();
  auto start = Clock::now();
  r.code = ExpandIt(bomb.data(), out.data(), &inLength, &outLength);
  r.seconds = Seconds(Clock::now() - start);
  r.peakAfterKb = PeakRssKb();
  r.untouched = outLength == kCapacity && std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0xEE; });
  return r;
}

// Runs fn in a child process, so that its peak memory is its own; returns
// the child's exit status (or 100 + signal).
int InChild(const std::function<int()>& fn) {
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    int status = fn();
    std::fflush(stdout);
    _exit(status);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return 99;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

// The expected result of OneByteBlocks(blocks, make).
Bytes OneByteBlocksResult(int32_t blocks, vudo_fault::BlockMaker make) {
  Bytes out;
  for (int32_t i = 0; i < blocks; ++i) {
    uint8_t b = static_cast<uint8_t>(i * 37);
    out.push_back(make == vudo_fault::MinimalTableBlock ? b & 1 : b);
  }
  return out;
}

struct SlowKind {
  const char* name;
  vudo_fault::BlockMaker make;
};

const SlowKind kSlowKinds[] = {
    {"510-length tables", vudo_fault::FullTableBlock},
    {"256-length tables", vudo_fault::ByteTableBlock},
    {"2-length tables", vudo_fault::MinimalTableBlock},
};

int Check() {
  int failures = 0;
  auto fail = [&](const std::string& what) {
    std::printf("FAIL: %s\n", what.c_str());
    ++failures;
  };
  const Bytes bomb = vudo_fault::Bomb(INT32_MAX);
  if (bomb.size() >= 1024) fail("the bomb takes " + std::to_string(bomb.size()) + " bytes");
  // The same constructions with a claim they can meet expand to exactly
  // that, so the bomb's -2 is about its size, not about a broken stream, and
  // the slow streams measured below are real data.
  const int32_t small = 3 * (1 << 24) + 12345;
  for (unsigned distanceSymbol : {0u, 1u}) {
    vudo_test::Result r = vudo_test::Expand(vudo_fault::Bomb(small, 'B', distanceSymbol));
    if (r.code != small || !std::all_of(r.bytes.begin(), r.bytes.end(), [](uint8_t b) { return b == 'B'; }))
      fail("a bomb of " + std::to_string(small) + " bytes expands to code " + std::to_string(r.code));
  }
  for (const SlowKind& kind : kSlowKinds) {
    const int32_t blocks = 3000;
    vudo_test::Result r = vudo_test::Expand(vudo_fault::OneByteBlocks(blocks, kind.make));
    if (r.code != blocks || r.bytes != OneByteBlocksResult(blocks, kind.make))
      fail(std::string("one-byte blocks with ") + kind.name + " expand to code " + std::to_string(r.code));
  }
  int status = InChild([&] {
    BombRun run = ExpandBomb(bomb);
    long growth = run.peakAfterKb - run.peakBeforeKb;
    std::printf("bomb: %zu bytes claiming %d, capacity %d: code %d, %.2f s, peak RSS growth %ld KB\n", bomb.size(),
                INT32_MAX, kCapacity, run.code, run.seconds, growth);
    if (run.code != VUDO_DOES_NOT_FIT || !run.untouched) return 1;
    if (growth >= kMaxGrowthKb) return 2;
    return 0;
  });
  if (status == 1) fail("the bomb did not give -2 with the output left alone");
  if (status == 2) fail("the bomb grew peak memory by 64 MB or more");
  if (status > 2) fail("the child ended with status " + std::to_string(status));
  std::printf(failures == 0 ? "bomb check passed\n" : "bomb check failed\n");
  return failures == 0 ? 0 : 1;
}

// Best of a few runs: input MB/s (and output MB/s) of expanding stream.
void MeasureExpansion(const std::string& name, const Bytes& stream, int32_t size, long blocks = 0) {
  Bytes out(static_cast<size_t>(size));
  const int32_t inLength = static_cast<int32_t>(stream.size());
  double best = 1e30;
  for (int i = 0; i < 5; ++i) {
    int32_t outLength = size;
    auto start = Clock::now();
    int32_t code = ExpandIt(stream.data(), out.data(), &inLength, &outLength);
    best = std::min(best, Seconds(Clock::now() - start));
    if (code != size) {
      std::printf("%s: ExpandIt returned %d, expected %d\n", name.c_str(), code, size);
      return;
    }
  }
  std::printf("%-34s %6.2f MB in %7.3f s: %7.1f MB/s in, %7.1f MB/s out", name.c_str(), stream.size() / 1e6, best,
              stream.size() / 1e6 / best, size / 1e6 / best);
  if (blocks > 0) std::printf(", %.2f us per block", best * 1e6 / blocks);
  std::printf("\n");
}

int Measure() {
  for (unsigned distanceSymbol : {0u, 1u}) {
    const Bytes bomb = vudo_fault::Bomb(INT32_MAX, 'B', distanceSymbol);
    InChild([&] {
      BombRun run = ExpandBomb(bomb);
      std::printf("bomb, matches at distance %u: %zu-byte stream claiming %d bytes, capacity %d\n", distanceSymbol + 1,
                  bomb.size(), INT32_MAX, kCapacity);
      std::printf("  result %d in %.3f s; peak RSS %.1f MB (%.1f MB before the call)\n", run.code, run.seconds,
                  run.peakAfterKb / 1024.0, run.peakBeforeKb / 1024.0);
      return 0;
    });
  }

  // About 2 MB of each kind of slow input.
  for (const SlowKind& kind : kSlowKinds) {
    BitString one;
    kind.make(one, 0);
    const int32_t blocks = static_cast<int32_t>(2e6 * 8 / static_cast<double>(one.BitCount()));
    MeasureExpansion(std::string("one-byte blocks, ") + kind.name, vudo_fault::OneByteBlocks(blocks, kind.make),
                     blocks, blocks);
  }
  const Bytes text = vudo_test::TextLike(4 << 20, 11);
  vudo_test::Result packed = vudo_test::Compress(text);
  if (packed.code < 0) {
    std::printf("ordinary stream: CompressIt returned %d\n", packed.code);
    return 1;
  }
  MeasureExpansion("compressed text", packed.bytes, static_cast<int32_t>(text.size()));
  const Bytes records = vudo_test::BinaryLike(4 << 20, 13);
  packed = vudo_test::Compress(records);
  if (packed.code >= 0) MeasureExpansion("compressed records", packed.bytes, static_cast<int32_t>(records.size()));
  const Bytes noise = vudo_test::RandomBytes(4 << 20, 12);
  packed = vudo_test::Compress(noise);
  if (packed.code >= 0) MeasureExpansion("compressed random bytes", packed.bytes, static_cast<int32_t>(noise.size()));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--check") == 0) return Check();
  if (argc == 1) return Measure();
  std::fprintf(stderr, "usage: %s [--check]\n", argv[0]);
  return 2;
}
