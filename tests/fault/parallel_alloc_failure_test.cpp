// Memory exhaustion in a compression that runs on several threads. Each
// allocation of the call is made to fail in turn, whichever thread makes
// it; the call must then either finish with exactly the one-thread stream
// (a worker it could not set up is work the others do) or fail cleanly: an
// exception out of CompressStream, -1 out of CompressIt with the caller's
// buffer and length untouched. Either way it gives back every block it took
// and leaves no thread running.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "compress/compressor.h"
#include "fault/counting_allocator.h"
#include "fault/live_threads.h"
#include "platform/streams.h"
#include "support/test_support.h"
#include "vudo.h"

namespace {

using testing::AssertionFailure;
using testing::AssertionResult;
using testing::AssertionSuccess;
using vudo_fault::AllocationStats;
using vudo_fault::AllocationWindow;
using vudo_test::Bytes;

constexpr uint8_t kUntouched = 0xEE;
constexpr int kThreads = 4;
// Small enough for the inputs below to cross many chunk edges; not a
// multiple of the window.
constexpr size_t kChunk = 16384 + 8192 + 77;

Bytes Serial(const Bytes& input) {
  vudo::ByteSource source(input.data(), input.size());
  vudo::MemorySink sink;
  vudo::CompressStream(source, sink);
  Bytes out(static_cast<size_t>(sink.Total()));
  if (!out.empty()) sink.CopyTo(out.data());
  return out;
}

AssertionResult Balanced(const AllocationStats& st) {
  if (st.allocations != st.frees || st.liveBytes != 0)
    return AssertionFailure() << st.allocations << " allocations, " << st.frees << " frees, " << st.liveBytes
                              << " bytes still held";
  return AssertionSuccess();
}

// What a call gave, told without allocating: an allocation of the test's
// own inside the window would be counted, and could be the one that fails.
struct Verdict {
  bool succeeded = false;
  const char* problem = nullptr;  // null when the result is what it must be
  long long detail = 0;           // a size or a code that goes with the problem
};

AssertionResult Judged(const Verdict& v) {
  if (v.problem == nullptr) return AssertionSuccess();
  return AssertionFailure() << v.problem << " " << v.detail;
}

struct Outcome {
  Verdict verdict;
  AllocationStats stats;
};

// Runs `call` with the failAt-th allocation failing.
template <typename Call>
Outcome RunFailing(long failAt, Call&& call) {
  Outcome o;
  {
    AllocationWindow window(failAt);
    o.verdict = call();
    o.stats = window.Stats();
  }
  return o;
}

// Fails every allocation the unfailed call makes, and a few beyond, since
// with several threads the count may vary from run to run.
template <typename Call>
void FailEachAllocation(const std::string& name, Call&& call) {
  SCOPED_TRACE(name);
  const int atRest = vudo_fault::ThreadsAtRest();
  ASSERT_GT(atRest, 0) << "cannot read /proc/self/status";
  Outcome counted = RunFailing(0, call);
  ASSERT_TRUE(counted.verdict.succeeded) << "the unfailed call failed: " << Judged(counted.verdict).message();
  EXPECT_TRUE(Judged(counted.verdict)) << "unfailed call";
  EXPECT_TRUE(Balanced(counted.stats)) << "unfailed call";
  EXPECT_GT(counted.stats.allocations, 0) << "a run needs working memory";
  EXPECT_EQ(vudo_fault::SettledThreads(atRest), atRest) << "threads left behind by the unfailed call";
  long failures = 0;
  const long last = counted.stats.allocations + 8;
  for (long n = 1; n <= last; ++n) {
    Outcome o = RunFailing(n, call);
    failures += !o.verdict.succeeded;
    if (!o.stats.injected)
      EXPECT_TRUE(o.verdict.succeeded) << "allocation " << n << " never happened, yet the call failed";
    EXPECT_TRUE(Judged(o.verdict)) << "allocation " << n << " of " << counted.stats.allocations;
    EXPECT_TRUE(Balanced(o.stats)) << "allocation " << n;
    EXPECT_EQ(vudo_fault::SettledThreads(atRest), atRest) << "threads left running after allocation " << n;
  }
  std::printf("%s: %ld allocations, %ld of the failed runs failed cleanly, the others gave the serial stream\n",
              name.c_str(), counted.stats.allocations, failures);
}

std::vector<Bytes> Inputs() {
  Bytes multi = vudo_test::TextLike(60000, 5);
  Bytes noise = vudo_test::RandomBytes(15000, 6);
  multi.insert(multi.end(), noise.begin(), noise.end());
  Bytes mixed = vudo_test::TextLike(150000, 3);
  Bytes binary = vudo_test::BinaryLike(100000, 4);
  mixed.insert(mixed.end(), binary.begin(), binary.end());
  return {{}, {'z'}, vudo_test::TextLike(1000, 2), multi, mixed};
}

TEST(ParallelAllocFailure, CompressStreamGivesTheSerialStreamOrThrows) {
  for (const Bytes& input : Inputs()) {
    const Bytes serial = Serial(input);
    for (int startable : {-1, 1}) {
      vudo::CompressOptions options;
      options.threads = kThreads;
      options.test.chunkBytes = kChunk;
      options.minParallelBytes = 1;
      options.test.startableThreads = startable;
      const std::string name = "CompressStream of " + std::to_string(input.size()) + " bytes on " +
                               std::to_string(kThreads) + " threads, " +
                               (startable < 0 ? "all startable" : "1 startable");
      FailEachAllocation(name, [&]() -> Verdict {
        vudo::ByteSource source(input.data(), input.size());
        vudo::MemorySink sink;
        try {
          vudo::CompressStream(source, sink, options);
        } catch (const std::bad_alloc&) {
          return {};
        } catch (...) {
          return {false, "threw something other than std::bad_alloc"};
        }
        // Compared where it lies: a copy would allocate.
        size_t at = 0;
        const bool same = sink.Total() == serial.size() && sink.ForEachPiece([&](const uint8_t* data, size_t n) {
          const bool equal = std::equal(data, data + n, serial.begin() + static_cast<std::ptrdiff_t>(at));
          at += n;
          return equal;
        });
        if (!same) return {true, "not the serial stream but one of bytes:", static_cast<long long>(sink.Total())};
        return {true};
      });
    }
  }
}

// Sets an environment variable for its lifetime.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value, 1);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Through the exported function, on an input large enough for the default
// threshold: VUDO_THREADS is the only way a host asks for threads.
TEST(ParallelAllocFailure, CompressItWithVudoThreadsGivesTheSerialStreamOrMinusOne) {
  Bytes input = vudo_test::TextLike(5u << 20, 7);
  const Bytes binary = vudo_test::BinaryLike(3u << 20, 8);
  input.insert(input.end(), binary.begin(), binary.end());
  const Bytes serial = Serial(input);
  const int32_t inLength = static_cast<int32_t>(input.size());
  ScopedEnv env("VUDO_THREADS", "4");
  // Written in place, and collected first (one byte too few: -2 unfailed).
  for (int32_t capacity :
       {static_cast<int32_t>(VUDO_COMPRESS_BOUND(input.size())), static_cast<int32_t>(serial.size()) - 1}) {
    const bool fits = capacity >= static_cast<int32_t>(serial.size());
    Bytes out(static_cast<size_t>(capacity));
    int32_t outLength = capacity;
    const std::string name = "CompressIt of " + std::to_string(input.size()) + " bytes, VUDO_THREADS=4, capacity " +
                             std::to_string(capacity);
    FailEachAllocation(name, [&]() -> Verdict {
      std::fill(out.begin(), out.end(), kUntouched);
      outLength = capacity;
      const int32_t code = CompressIt(input.data(), out.data(), &inLength, &outLength);
      const auto untouched = [&](bool succeeded) -> Verdict {
        if (outLength != capacity) return {succeeded, "outLength changed to", outLength};
        for (size_t i = 0; i < out.size(); ++i)
          if (out[i] != kUntouched) return {succeeded, "outBuffer written at", static_cast<long long>(i)};
        return {succeeded};
      };
      if (code == VUDO_RUN_FAILED) return untouched(false);
      if (!fits) return code == VUDO_DOES_NOT_FIT ? untouched(true) : Verdict{true, "returned, not -2:", code};
      if (code != static_cast<int32_t>(serial.size())) return {true, "returned, not the serial stream's size:", code};
      if (outLength != code) return {true, "outLength is not the result:", outLength};
      if (!std::equal(serial.begin(), serial.end(), out.begin())) return {true, "not the serial stream, of bytes:", code};
      return {true};
    });
  }
}

// The compressor object: its staging, its worker thread (a thread whose
// start allocates and fails is one that could not be started) and the
// compression it runs there. Every failed allocation gives VUDO_RUN_FAILED,
// or a null compressor, or still the one-shot stream; Free gives back
// everything and leaves no thread.
TEST(ParallelAllocFailure, CompressorObjectGivesTheOneShotStreamOrRunFailed) {
  Bytes input = vudo_test::TextLike(200000, 9);
  const Bytes noise = vudo_test::RandomBytes(100000, 10);
  input.insert(input.end(), noise.begin(), noise.end());  // two chunks at levels other than 6
  const int32_t inLength = static_cast<int32_t>(input.size());
  for (int level : {6, 2, 8}) {
    Bytes expected(static_cast<size_t>(VUDO_COMPRESS_BOUND(inLength)));
    int32_t expectedLength = static_cast<int32_t>(expected.size());
    ASSERT_GT(CompressItAtLevel(input.data(), expected.data(), &inLength, &expectedLength, level), 0);
    expected.resize(static_cast<size_t>(expectedLength));
    Bytes out(expected.size() + 65536);
    for (int threads : {1, 3}) {
      const std::string name = "compressor object at level " + std::to_string(level) + " on " +
                               std::to_string(threads) + " threads";
      FailEachAllocation(name, [&]() -> Verdict {
        VudoCompressor* c = VudoCompressorCreate(level, threads);
        if (c == nullptr) return {};
        int32_t code = VudoCompressorStart(c, static_cast<int64_t>(input.size()));
        size_t pos = 0;
        size_t given = 0;
        while (code == VUDO_STREAM_GOES_ON) {
          const size_t end = std::min(input.size(), pos + 65536);
          VudoInBuffer in{input.data(), end, pos};
          VudoOutBuffer o{out.data(), out.size(), given};
          code = VudoCompress(c, &in, &o, end == input.size());
          pos = in.pos;
          given = o.pos;
        }
        VudoCompressorFree(c);
        if (code == VUDO_RUN_FAILED) return {};
        if (code != VUDO_STREAM_END) return {false, "ended with", code};
        if (given != expected.size() || !std::equal(expected.begin(), expected.end(), out.begin()))
          return {true, "not the one-shot stream but one of bytes:", static_cast<long long>(given)};
        return {true};
      });
    }
  }
}

}  // namespace
