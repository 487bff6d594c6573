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

// Hands a stream over in pieces: Next() gives the next piece (empty at the
// end) of a stream that may never be whole in memory.
class PieceSource {
 public:
  virtual ~PieceSource() = default;
  virtual std::pair<const uint8_t*, size_t> Next() = 0;
};

// A stream held in memory, in 64 KiB pieces.
class MemoryPieces final : public PieceSource {
 public:
  explicit MemoryPieces(const Bytes& stream) : stream_(stream) {}
  std::pair<const uint8_t*, size_t> Next() override {
    const size_t n = std::min<size_t>(stream_.size() - at_, 64 << 10);
    at_ += n;
    return {stream_.data() + at_ - n, n};
  }

 private:
  const Bytes& stream_;
  size_t at_ = 0;
};

// A stream of 2^31 - 1 bytes made block by block: each block 65536
// literals (the last fewer) under single-code length codes of 8 for all 256
// literals, so that its codes are the bytes themselves; byte k is k * 37.
class LiteralBlocks final : public PieceSource {
 public:
  static constexpr int32_t kSize = INT32_MAX;
  LiteralBlocks() {
    for (int i = 0; i < 4; ++i) piece_.push_back(static_cast<uint8_t>(static_cast<uint32_t>(kSize) >> (8 * i)));
  }
  std::pair<const uint8_t*, size_t> Next() override {
    if (at_ > 0 || piece_.size() != 4) piece_.clear();
    if (made_ == static_cast<uint64_t>(kSize) && pending_ == 0) {
      if (done_) return {nullptr, 0};
      done_ = true;
      Flush(true);
      return {piece_.data(), piece_.size()};
    }
    if (made_ < static_cast<uint64_t>(kSize)) {
      const uint32_t codes = static_cast<uint32_t>(std::min<uint64_t>(65536, kSize - made_));
      Put(16, codes & 0xFFFF);
      Put(5, 0), Put(5, 10);        // single length code 10: length 8
      Put(9, 256);                  // the 256 literals, no bits each
      Put(4, 2), Put(3, 1), Put(3, 1);
      for (uint32_t i = 0; i < codes; ++i) Put(8, static_cast<uint8_t>((made_ + i) * 37));
      made_ += codes;
    }
    Flush(made_ == static_cast<uint64_t>(kSize));
    ++at_;
    return {piece_.data(), piece_.size()};
  }
  static uint8_t ByteAt(uint64_t k) { return static_cast<uint8_t>(k * 37); }

 private:
  void Put(unsigned n, uint32_t v) {
    bits_ = bits_ << n | v;
    pending_ += n;
    while (pending_ >= 8) {
      pending_ -= 8;
      piece_.push_back(static_cast<uint8_t>(bits_ >> pending_));
    }
  }
  void Flush(bool end) {
    if (end && pending_ > 0) Put(8 - pending_, 0);
  }
  Bytes piece_;
  uint64_t bits_ = 0;
  unsigned pending_ = 0;
  uint64_t made_ = 0;
  uint64_t at_ = 0;
  bool done_ = false;
};

struct StreamedRun {
  int32_t result = 0;
  uint64_t bytes = 0;
  bool right = true;  // every byte as expected
  double seconds = 0;
  long peakBeforeKb = 0;
  long peakAfterKb = 0;
};

// Expands what source hands over through one expander into 1 MiB of room,
// checking each byte with expected(k), until the end or `stopAfter` bytes.
StreamedRun ExpandStreamed(PieceSource& source, uint8_t (*expected)(uint64_t), uint64_t stopAfter) {
  StreamedRun r;
  std::vector<uint8_t> room(1 << 20, 0xEE);
  r.peakBeforeKb = PeakRssKb();
  const auto start = Clock::now();
  VudoExpander* e = VudoExpanderCreate();
  Bytes held;  // untaken input, handed over again
  for (;;) {
    auto [data, n] = source.Next();
    held.insert(held.end(), data, data + n);
    const int last = n == 0 ? 1 : 0;
    size_t at = 0;
    do {
      VudoInBuffer in{held.data() + at, held.size() - at, 0};
      VudoOutBuffer out{room.data(), room.size(), 0};
      r.result = VudoExpand(e, &in, &out, last);
      at += in.pos;
      for (size_t i = 0; i < out.pos; ++i) r.right = r.right && room[i] == expected(r.bytes + i);
      r.bytes += out.pos;
      if (out.pos < out.size) break;  // wants input
    } while (r.result == VUDO_STREAM_GOES_ON && r.bytes < stopAfter);
    held.erase(held.begin(), held.begin() + static_cast<long>(at));
    if (r.result != VUDO_STREAM_GOES_ON || r.bytes >= stopAfter || last) break;
  }
  VudoExpanderFree(e);
  r.seconds = Seconds(Clock::now() - start);
  r.peakAfterKb = PeakRssKb();
  return r;
}

uint8_t BombByte(uint64_t) { return 'B'; }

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
  status = InChild([&] {
    MemoryPieces pieces(bomb);
    const StreamedRun run = ExpandStreamed(pieces, BombByte, uint64_t{256} << 20);
    const long growth = run.peakAfterKb - run.peakBeforeKb;
    std::printf("bomb streamed: %llu bytes out in %.2f s, peak RSS growth %ld KB\n",
                static_cast<unsigned long long>(run.bytes), run.seconds, growth);
    if (run.result != VUDO_STREAM_GOES_ON || !run.right || run.bytes < (uint64_t{256} << 20)) return 1;
    return growth >= kMaxGrowthKb ? 2 : 0;
  });
  if (status == 1) fail("the streamed bomb did not give its bytes");
  if (status == 2) fail("the streamed bomb grew peak memory by 64 MB or more");
  if (status > 2) fail("the streamed child ended with status " + std::to_string(status));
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

  // Both to their end through an expander object.
  const Bytes bomb = vudo_fault::Bomb(INT32_MAX);
  InChild([&] {
    MemoryPieces pieces(bomb);
    const StreamedRun run = ExpandStreamed(pieces, BombByte, UINT64_MAX);
    std::printf("bomb streamed (VudoExpand): result %d, %llu bytes%s in %.2f s; peak RSS %.1f MB (%.1f MB before)\n",
                run.result, static_cast<unsigned long long>(run.bytes), run.right ? "" : " (WRONG)", run.seconds,
                run.peakAfterKb / 1024.0, run.peakBeforeKb / 1024.0);
    return 0;
  });
  InChild([&] {
    LiteralBlocks blocks;
    const StreamedRun run = ExpandStreamed(blocks, LiteralBlocks::ByteAt, UINT64_MAX);
    std::printf("2 GiB stream streamed (VudoExpand): result %d, %llu bytes%s in %.2f s; peak RSS %.1f MB (%.1f MB before)\n",
                run.result, static_cast<unsigned long long>(run.bytes), run.right ? "" : " (WRONG)", run.seconds,
                run.peakAfterKb / 1024.0, run.peakBeforeKb / 1024.0);
    return 0;
  });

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
