// One compression on several threads writes the stream that one thread
// writes, bit for bit, whatever the thread count, the chunk size, the
// threshold and the threads the system lets it start. Every run here is
// compared with a plain run (default options: one thread). VUDO_THREADS,
// the switch a host has, is checked from its parsing to the threads a call
// is seen to run.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <latch>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "api/thread_setting.h"
#include "compress/compressor.h"
#include "fault/live_threads.h"
#include "platform/streams.h"
#include "support/test_support.h"
#include "vudo.h"

namespace {

using testing::AssertionFailure;
using testing::AssertionResult;
using testing::AssertionSuccess;
using vudo_test::Bytes;
using vudo_test::ReadFile;

constexpr size_t kChunk = 65536;
// Not a multiple of the window or of the block writer's staging, so chunk
// edges fall at every offset against them.
constexpr size_t kOddChunk = 65536 + 8192 * 3 + 77;

int Cores() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

// 1, a few, more than a chunk-starved input has chunks, and every core.
std::vector<int> ThreadCounts() {
  std::vector<int> counts = {1, 2, 3, 8, Cores()};
  std::sort(counts.begin(), counts.end());
  counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
  return counts;
}

Bytes Compressed(const Bytes& input, const vudo::CompressOptions& options = {}) {
  vudo::ByteSource source(input.data(), input.size());
  vudo::MemorySink sink;
  vudo::CompressStream(source, sink, options);
  Bytes out(static_cast<size_t>(sink.Total()));
  if (!out.empty()) sink.CopyTo(out.data());
  return out;
}

vudo::CompressOptions Parallel(int threads, size_t chunk, size_t minParallel = 1, int startable = -1) {
  vudo::CompressOptions o;
  o.threads = threads;
  o.test.chunkBytes = chunk;
  o.minParallelBytes = minParallel;
  o.test.startableThreads = startable;
  return o;
}

std::string Describe(const vudo::CompressOptions& o) {
  return "threads " + std::to_string(o.threads) + ", chunk " + std::to_string(o.test.chunkBytes) + ", threshold " +
         std::to_string(o.minParallelBytes) + ", startable " + std::to_string(o.test.startableThreads);
}

AssertionResult SameStream(const Bytes& got, const Bytes& serial) {
  if (got == serial) return AssertionSuccess();
  const size_t common = std::min(got.size(), serial.size());
  size_t at = 0;
  while (at < common && got[at] == serial[at]) ++at;
  return AssertionFailure() << got.size() << "-byte stream against the serial " << serial.size()
                            << " bytes, first difference at byte " << at;
}

// The stream under `options` against the serial one.
AssertionResult MatchesSerial(const Bytes& input, const Bytes& serial, const vudo::CompressOptions& options) {
  try {
    return SameStream(Compressed(input, options), serial);
  } catch (const std::exception& e) {
    return AssertionFailure() << "threw " << e.what();
  }
}

// Every thread count at each of the chunk sizes.
void ExpectSerialStreamEverywhere(const std::string& what, const Bytes& input, const std::vector<size_t>& chunks) {
  const Bytes serial = Compressed(input);
  vudo_test::Result back = vudo_test::Expand(serial, static_cast<int32_t>(input.size()));
  ASSERT_TRUE(back.code == static_cast<int32_t>(input.size()) && back.bytes == input) << what << ": no round trip";
  for (size_t chunk : chunks)
    for (int threads : ThreadCounts()) {
      const vudo::CompressOptions o = Parallel(threads, chunk);
      EXPECT_TRUE(MatchesSerial(input, serial, o)) << what << ", " << input.size() << " bytes, " << Describe(o);
    }
}

// ---- Inputs ----


Bytes ShortRuns(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out;
  while (out.size() < size) out.insert(out.end(), std::min<size_t>(1 + rng() % 6, size - out.size()), rng() % 5);
  return out;
}

Bytes TwoLetters(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(size);
  for (uint8_t& b : out) b = (rng() & 1) ? 'a' : 'b';
  return out;
}

// A 300-byte record repeated with a few bytes changed in each copy: long
// matches at distance 300 broken every few dozen bytes.
Bytes EditedRecords(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes record(300);
  for (uint8_t& b : record) b = static_cast<uint8_t>(rng());
  Bytes out;
  while (out.size() < size) {
    for (int edits = 1 + rng() % 3; edits > 0; --edits) record[rng() % record.size()] = static_cast<uint8_t>(rng());
    out.insert(out.end(), record.begin(), record.begin() + std::min(record.size(), size - out.size()));
  }
  return out;
}

Bytes Mixed(size_t size, uint32_t seed) {
  Bytes out = vudo_test::TextLike(size / 2, seed);
  Bytes rest = vudo_test::BinaryLike(size - out.size(), seed + 1);
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

struct Generator {
  std::string name;
  Bytes (*make)(size_t size, uint32_t seed);
};

// Failures name the generator, not the bytes of the struct.
void PrintTo(const Generator& g, std::ostream* os) { *os << g.name; }

const Generator kGenerators[] = {
    {"OneRun", [](size_t n, uint32_t) { return vudo_test::Repeated(n, 'r'); }},
    {"ShortRuns", ShortRuns},
    {"Period2", [](size_t n, uint32_t) { return vudo_test::Periodic(n, 2); }},
    {"Period3", [](size_t n, uint32_t) { return vudo_test::Periodic(n, 3); }},
    {"Period4", [](size_t n, uint32_t) { return vudo_test::Periodic(n, 4); }},
    {"Period5", [](size_t n, uint32_t) { return vudo_test::Periodic(n, 5); }},
    {"Period6", [](size_t n, uint32_t) { return vudo_test::Periodic(n, 6); }},
    {"Period7", [](size_t n, uint32_t) { return vudo_test::Periodic(n, 7); }},
    {"TwoLetters", TwoLetters},
    {"EditedRecords", EditedRecords},
    {"RandomBytes", vudo_test::RandomBytes},
    {"TextAndRecords", Mixed},
};

// ---- Watching the threads of a call ----

// How many threads beyond those there before it a call was seen to run at
// once: a sampler reads the process's thread count while the call runs.
template <typename Call>
int ExtraThreadsDuring(int atRest, Call&& call) {
  const int before = vudo_fault::SettledThreads(atRest);
  std::atomic<bool> done{false};
  std::atomic<int> peak{before + 1};  // the sampler itself
  std::thread sampler([&] {
    while (!done.load(std::memory_order_relaxed)) {
      const int n = vudo_fault::LiveThreads();
      if (n > peak.load()) peak.store(n);
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  });
  call();
  done = true;
  sampler.join();
  return peak.load() - before - 1;
}

// Sets or unsets an environment variable for its lifetime.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    Set(value);
  }
  ~ScopedEnv() { Set(old_ ? old_->c_str() : nullptr); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void Set(const char* value) {
    if (value != nullptr) ::setenv(name_, value, 1);
    else ::unsetenv(name_);
  }
  const char* name_;
  std::optional<std::string> old_;
};

// ---- The setting ----

TEST(ThreadSetting, OnlyAPlainDecimalNumberCounts) {
  const int cores = std::min(Cores(), vudo::MaxThreads);
  struct Case {
    const char* text;
    int threads;
  };
  const Case cases[] = {
      {nullptr, 1},  {"", 1},      {"1", 1},     {"0", cores},  {"00", cores},   {"2", 2},
      {"8", 8},      {"08", 8},    {"15", 15},   {"256", 256},  {"257", 256},    {"99999999999", 256},
      {"99999999999999999999999999", 256},       {" 8", 1},     {"8 ", 1},       {"8x", 1},
      {"x8", 1},     {"-2", 1},    {"+2", 1},    {"-0", 1},     {"2.5", 1},      {"0x10", 1},
      {"1e3", 1},    {"four", 1},  {"\t4", 1},   {"4\n", 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(vudo::ThreadsFromSetting(c.text), c.threads) << '"' << (c.text ? c.text : "(unset)") << '"';
}

TEST(ThreadSetting, IsReadFromTheEnvironmentAtEachCall) {
  {
    ScopedEnv env("VUDO_THREADS", "6");
    EXPECT_EQ(vudo::ThreadsFromEnvironment(), 6);
  }
  {
    ScopedEnv env("VUDO_THREADS", "6 threads");
    EXPECT_EQ(vudo::ThreadsFromEnvironment(), 1);
  }
  {
    ScopedEnv env("VUDO_THREADS", nullptr);
    EXPECT_EQ(vudo::ThreadsFromEnvironment(), 1);
  }
}

// ---- The same stream ----

TEST(ParallelCompress, CorpusFilesGiveTheSerialStream) {
  const std::vector<std::filesystem::path> files = vudo_test::CorpusFiles(VUDO_TEST_CORPUS_DIR);
  if (files.empty()) GTEST_SKIP() << "no corpus at " << VUDO_TEST_CORPUS_DIR;
  size_t total = 0;
  for (const auto& path : files) {
    const Bytes input = ReadFile(path);
    ASSERT_EQ(input.size(), std::filesystem::file_size(path)) << "cannot read " << path.string();
    total += input.size();
    ExpectSerialStreamEverywhere(path.filename().string(), input, {kChunk, kOddChunk});
  }
  // The whole corpus at once: several MiB, past any threshold.
  Bytes all;
  for (const auto& path : files) {
    const Bytes input = ReadFile(path);
    all.insert(all.end(), input.begin(), input.end());
  }
  EXPECT_EQ(all.size(), total);
  ExpectSerialStreamEverywhere("the corpus joined", all, {kChunk, kOddChunk});
}

class AdversarialInput : public testing::TestWithParam<Generator> {};

// Sizes that leave the last chunk boundary 1, 255, 256, 8192 and 16384 bytes
// before the end (and none at all, and one byte short of it).
TEST_P(AdversarialInput, GivesTheSerialStreamAtEveryChunkEnd) {
  const Generator& g = GetParam();
  for (size_t chunk : {kChunk, kOddChunk}) {
    for (size_t tail : {size_t{1}, size_t{255}, size_t{256}, size_t{8192}, size_t{16384}, size_t{0}}) {
      const size_t size = 3 * chunk + tail;
      ExpectSerialStreamEverywhere(g.name, g.make(size, static_cast<uint32_t>(size)), {chunk});
    }
    ExpectSerialStreamEverywhere(g.name, g.make(3 * chunk - 1, 7), {chunk});
  }
}

INSTANTIATE_TEST_SUITE_P(ParallelCompress, AdversarialInput, testing::ValuesIn(kGenerators),
                         [](const testing::TestParamInfo<Generator>& info) { return info.param.name; });

TEST(ParallelCompress, EmptyAndTinyInputsGiveTheSerialStream) {
  for (size_t size : {0, 1, 2, 3, 4, 5, 100, 255, 256, 257, 4095, 4096, 4097, 8191, 8192, 8193, 12289, 16385}) {
    for (const Bytes& input : {vudo_test::TextLike(size, 3), vudo_test::RandomBytes(size, 4),
                               vudo_test::Repeated(size, 0)}) {
      const Bytes serial = Compressed(input);
      for (size_t chunk : {size_t{4096}, size_t{8192}, kChunk})
        for (int threads : {2, 4, Cores()}) {
          const vudo::CompressOptions o = Parallel(threads, chunk);
          EXPECT_TRUE(MatchesSerial(input, serial, o)) << size << " bytes, " << Describe(o);
        }
    }
  }
}

// A view of memory is read where it lies, from its position on, and is left
// at its end: the stream is the serial one of the rest alone.
TEST(ParallelCompress, APositionedSourceGivesTheStreamOfItsRestAndEndsAtItsEnd) {
  const Bytes all = vudo_test::TextLike(600000, 14);
  for (size_t position : {size_t{0}, size_t{1}, size_t{8191}, size_t{100003}}) {
    const Bytes rest(all.begin() + static_cast<std::ptrdiff_t>(position), all.end());
    const Bytes serial = Compressed(rest);
    for (int threads : {2, 8}) {
      vudo::ByteSource source(all.data(), all.size());
      source.SetPosition(position);
      vudo::MemorySink sink;
      vudo::ChunkCounts counts;
      vudo::CompressOptions o = Parallel(threads, 65536);
      o.test.counts = &counts;
      vudo::CompressStream(source, sink, o);
      Bytes got(static_cast<size_t>(sink.Total()));
      sink.CopyTo(got.data());
      EXPECT_TRUE(SameStream(got, serial)) << "from " << position << ", " << Describe(o);
      EXPECT_GT(counts.chunks, 2) << "from " << position << ": the run stayed on one thread";
      EXPECT_EQ(source.Remaining(), 0u) << "from " << position << ", " << Describe(o);
    }
  }
}

// Below the threshold a call stays on its caller's thread; at and above it,
// it may spread out. The stream is the same on both sides.
TEST(ParallelCompress, InputsAtTheThresholdGiveTheSerialStream) {
  const int atRest = vudo_fault::ThreadsAtRest();
  ASSERT_GT(atRest, 0) << "cannot read /proc/self/status";
  for (const Bytes& input : {Mixed(3 * kChunk + 100, 5), TwoLetters(2 * kOddChunk + 3, 6)}) {
    const Bytes serial = Compressed(input);
    const size_t size = input.size();
    for (int threads : {4, Cores()}) {
      for (size_t threshold : {size - 1, size, size + 1, 2 * size}) {
        const vudo::CompressOptions o = Parallel(threads, kChunk, threshold);
        Bytes got;
        const int extra = ExtraThreadsDuring(atRest, [&] { got = Compressed(input, o); });
        EXPECT_TRUE(SameStream(got, serial)) << size << " bytes, " << Describe(o);
        if (threshold > size) EXPECT_EQ(extra, 0) << size << " bytes, below the threshold, " << Describe(o);
        EXPECT_LE(extra, threads) << size << " bytes, " << Describe(o);
        EXPECT_EQ(vudo_fault::SettledThreads(atRest), atRest) << "threads left behind, " << Describe(o);
      }
    }
  }
  // The measured default threshold keeps a small input on one thread.
  const Bytes small = Mixed(200000, 8);
  Bytes got;
  const int extra = ExtraThreadsDuring(atRest, [&] { got = Compressed(small, Parallel(Cores(), 0, 0)); });
  EXPECT_TRUE(SameStream(got, Compressed(small)));
  EXPECT_EQ(extra, 0) << "a 200000-byte input under the default threshold";
}

// Threads the system refuses to start: the call goes on with those it has.
TEST(ParallelCompress, ThreadStartFailuresFallBackToTheSerialStream) {
  const int atRest = vudo_fault::ThreadsAtRest();
  ASSERT_GT(atRest, 0) << "cannot read /proc/self/status";
  for (const Bytes& input : {Mixed(700000, 9), EditedRecords(5 * kOddChunk + 256, 10)}) {
    const Bytes serial = Compressed(input);
    for (int threads : {4, Cores()}) {
      for (int startable : {0, 1, 2}) {
        for (size_t chunk : {kChunk, kOddChunk}) {
          const vudo::CompressOptions o = Parallel(threads, chunk, 1, startable);
          Bytes got;
          const int extra = ExtraThreadsDuring(atRest, [&] {
            try {
              got = Compressed(input, o);
            } catch (const std::exception& e) {
              ADD_FAILURE() << "threw " << e.what() << ", " << Describe(o);
            }
          });
          EXPECT_TRUE(SameStream(got, serial)) << input.size() << " bytes, " << Describe(o);
          EXPECT_LE(extra, startable) << "more threads than could start, " << Describe(o);
          EXPECT_EQ(vudo_fault::SettledThreads(atRest), atRest) << "threads left behind, " << Describe(o);
        }
      }
    }
  }
}

// An output that refuses its bytes at some point: the call fails with the
// sink's error wherever the write happened (blocks are joined into the
// stream by whichever thread finished them), and no thread is left behind.
TEST(ParallelCompress, AnOutputThatFailsFailsTheCallOnEveryThreadCount) {
  class FailingSink final : public vudo::ByteSink {
   public:
    explicit FailingSink(size_t room) : room_(room) {}
    void Write(const uint8_t*, size_t n) override {
      if (n > room_) throw std::runtime_error("the sink is full");
      room_ -= n;
    }

   private:
    size_t room_;
  };
  const int atRest = vudo_fault::ThreadsAtRest();
  ASSERT_GT(atRest, 0) << "cannot read /proc/self/status";
  const Bytes input = Mixed(12 * kChunk + 5000, 12);
  const size_t size = Compressed(input).size();
  for (int threads : {2, 8, Cores()}) {
    for (size_t room : {size_t{0}, size_t{4}, size / 3, size - 1}) {
      const vudo::CompressOptions o = Parallel(threads, kChunk);
      vudo::ByteSource source(input.data(), input.size());
      FailingSink sink(room);
      EXPECT_THROW(vudo::CompressStream(source, sink, o), std::runtime_error) << room << " bytes, " << Describe(o);
      EXPECT_EQ(vudo_fault::SettledThreads(atRest), atRest) << "threads left behind, " << Describe(o);
    }
  }
}

// ---- VUDO_THREADS through the exported functions ----

// An input past any threshold a measurement could pick (a few MiB).
Bytes LargeInput() { return Mixed(8u << 20, 11); }

TEST(ParallelCompress, VudoThreadsBoundsTheThreadsOfACall) {
  const int atRest = vudo_fault::ThreadsAtRest();
  ASSERT_GT(atRest, 0) << "cannot read /proc/self/status";
  const Bytes input = LargeInput();
  const Bytes serial = Compressed(input);
  struct Case {
    const char* setting;
    int mostExtra;  // threads beside the caller's
  };
  const Case cases[] = {{nullptr, 0}, {"", 0}, {"1", 0}, {"four", 0}, {" 4", 0}, {"-4", 0}, {"4", 4}, {"0", Cores()}};
  for (const Case& c : cases) {
    const std::string label = c.setting ? std::string("VUDO_THREADS=\"") + c.setting + "\"" : "VUDO_THREADS unset";
    ScopedEnv env("VUDO_THREADS", c.setting);
    vudo_test::Result r{};
    const int extra = ExtraThreadsDuring(atRest, [&] { r = vudo_test::Compress(input); });
    EXPECT_TRUE(SameStream(r.bytes, serial)) << label << ", CompressIt returned " << r.code;
    EXPECT_LE(extra, c.mostExtra) << label;
    EXPECT_EQ(vudo_fault::SettledThreads(atRest), atRest) << "threads left behind, " << label;
  }
}

// Many host threads at once, each call with its own workers.
TEST(ParallelCompress, HostThreadsEachWithVudoThreadsGetTheSerialStreams) {
  constexpr int kHostThreads = 6;
  const std::vector<Bytes> inputs = {LargeInput(), EditedRecords(5u << 20, 12), vudo_test::TextLike(100000, 13), {}};
  std::vector<Bytes> serial;
  for (const Bytes& input : inputs) serial.push_back(Compressed(input));

  vudo_test::TempDir dir;
  const int atRest = vudo_fault::ThreadsAtRest();
  std::vector<std::vector<std::string>> problems(kHostThreads);
  {
    // Set before any host thread starts: setenv is not safe beside getenv.
    ScopedEnv env("VUDO_THREADS", "4");
    std::latch start(kHostThreads);
    std::vector<std::thread> hosts;
    for (int t = 0; t < kHostThreads; ++t) {
      hosts.emplace_back([&, t] {
        start.arrive_and_wait();
        const std::string file = dir.File("host-" + std::to_string(t) + ".vudo");
        for (size_t k = 0; k < inputs.size(); ++k) {
          const size_t i = (k + static_cast<size_t>(t)) % inputs.size();
          const std::string what = "host thread " + std::to_string(t) + ", input " + std::to_string(i) + " of " +
                                   std::to_string(inputs[i].size()) + " bytes: ";
          vudo_test::Result r = vudo_test::Compress(inputs[i], static_cast<int32_t>(serial[i].size()));
          if (r.code != static_cast<int32_t>(serial[i].size()) || r.bytes != serial[i])
            problems[t].push_back(what + "CompressIt differs (returned " + std::to_string(r.code) + ")");
          if ((i + static_cast<size_t>(t)) % 2 == 0) {
            const int32_t inLength = static_cast<int32_t>(inputs[i].size());
            const int32_t written = CompressItToFile(inputs[i].data(), file.c_str(), &inLength);
            if (written != static_cast<int32_t>(serial[i].size()) || ReadFile(file) != serial[i])
              problems[t].push_back(what + "CompressItToFile differs (returned " + std::to_string(written) + ")");
          }
        }
      });
    }
    for (std::thread& h : hosts) h.join();
  }
  for (const auto& list : problems)
    for (const std::string& p : list) ADD_FAILURE() << p;
  EXPECT_EQ(vudo_fault::SettledThreads(atRest), atRest) << "threads left behind";
}

}  // namespace
