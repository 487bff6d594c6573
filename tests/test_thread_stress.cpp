// Sixteen threads hammering all four functions at once, each on inputs of
// its own (0 bytes to a few MB), for a bounded time. Every result must be
// the one the same call gives alone, failures included: a call that saw
// another thread's tables, window or result buffer shows up as a difference.
// CI runs it under ThreadSanitizer too (the filter is *Thread*).
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"
#include "vudo.h"

namespace {

using vudo_test::Bytes;
using Clock = std::chrono::steady_clock;

constexpr int kThreads = 16;

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// How long the threads keep going after each has done every job once.
// Sanitized code runs about ten times slower: there the first pass takes
// most of the time, and a smaller largest input keeps CI's ThreadSanitizer
// step within its time.
constexpr auto kRunFor = std::chrono::milliseconds(kSanitized ? 5000 : 3000);
constexpr size_t kLargest = kSanitized ? (2u << 20) : (3u << 20);

// One input with everything the serial run gave for it.
struct Job {
  std::string what;
  Bytes input;
  Bytes stream;         // CompressIt alone
  Bytes damaged;        // the stream with bits flipped in its first tables
  int32_t damagedCode;  // what ExpandIt gives for it alone
  Bytes damagedResult;
};

// Inputs of thread t: different content and sizes for every thread, from
// empty to a few MB, so that threads are at different stages of their runs
// (tables, window slides, result growth) at any moment.
std::vector<std::pair<std::string, Bytes>> InputsOf(int t) {
  const uint32_t seed = 100 + static_cast<uint32_t>(t);
  std::vector<std::pair<std::string, Bytes>> inputs = {
      {"empty", {}},
      {"tiny", vudo_test::RandomBytes(static_cast<size_t>(t % 5), seed)},
      {"text", vudo_test::TextLike(1000 + 997 * static_cast<size_t>(t), seed)},
      {"window edge", vudo_test::BinaryLike(8192 + static_cast<size_t>(t % 3) - 1, seed)},
  };
  switch (t % 4) {
    case 0:
      inputs.push_back({"runs", vudo_test::Repeated(70000 + 1000 * static_cast<size_t>(t), static_cast<uint8_t>(t))});
      break;
    case 1:
      inputs.push_back({"noise", vudo_test::RandomBytes(40000 + 3000 * static_cast<size_t>(t), seed)});
      break;
    case 2:
      inputs.push_back({"periodic", vudo_test::Periodic(150000, 3 + static_cast<size_t>(t))});
      break;
    default:
      inputs.push_back({"records", vudo_test::BinaryLike(200000 + 5000 * static_cast<size_t>(t), seed)});
  }
  // A few threads carry the large inputs, of different sizes.
  if (t % 5 == 0) {
    size_t size = kLargest - static_cast<size_t>(t) * (kLargest / 16);
    Bytes big = vudo_test::TextLike(size / 2, seed);
    Bytes rest = vudo_test::BinaryLike(size - big.size(), seed + 1);
    big.insert(big.end(), rest.begin(), rest.end());
    inputs.push_back({"large", std::move(big)});
  }
  return inputs;
}

std::vector<Job> SerialJobs(int t) {
  std::vector<Job> jobs;
  for (auto& [what, input] : InputsOf(t)) {
    Job j;
    j.what = what + " (" + std::to_string(input.size()) + " bytes)";
    j.input = std::move(input);
    vudo_test::Result c = vudo_test::Compress(j.input);
    EXPECT_GE(c.code, 0) << j.what;
    j.stream = c.bytes;
    EXPECT_EQ(vudo_test::Expand(j.stream).bytes, j.input) << j.what;
    j.damaged = j.stream;
    if (j.damaged.size() > 8) j.damaged[4 + static_cast<size_t>(t) % (j.damaged.size() - 4)] ^= 0x24;
    vudo_test::Result d = vudo_test::Expand(j.damaged, static_cast<int32_t>(j.input.size()) + 16);
    j.damagedCode = d.code;
    j.damagedResult = d.bytes;
    jobs.push_back(std::move(j));
  }
  return jobs;
}

// Every call of one job, each checked against the serial results. Returns
// what differed.
std::vector<std::string> RunJob(const Job& j, const std::string& file) {
  std::vector<std::string> problems;
  const int32_t size = static_cast<int32_t>(j.input.size());
  const int32_t packed = static_cast<int32_t>(j.stream.size());

  vudo_test::Result c = vudo_test::Compress(j.input, packed);
  if (c.code != packed || c.bytes != j.stream) problems.push_back("CompressIt gave " + std::to_string(c.code));
  vudo_test::Result e = vudo_test::Expand(j.stream, size);
  if (e.code != size || e.bytes != j.input) problems.push_back("ExpandIt gave " + std::to_string(e.code));

  // The failing paths as well: a result one byte too large for its buffer,
  // and a damaged stream.
  Bytes guard(static_cast<size_t>(size) + 1, 0x6B);
  int32_t tight = size - 1;
  if (size > 0) {
    int32_t code = ExpandIt(j.stream.data(), guard.data(), &packed, &tight);
    if (code != VUDO_DOES_NOT_FIT || tight != size - 1 || guard[0] != 0x6B)
      problems.push_back("ExpandIt into one byte less gave " + std::to_string(code));
  }
  vudo_test::Result d = vudo_test::Expand(j.damaged, size + 16);
  if (d.code != j.damagedCode || d.bytes != j.damagedResult)
    problems.push_back("the damaged stream gave " + std::to_string(d.code) + ", alone " + std::to_string(j.damagedCode));

  if (CompressItToFile(j.input.data(), file.c_str(), &size) != packed) {
    problems.push_back("CompressItToFile failed");
  } else {
    Bytes out(static_cast<size_t>(size) + 1);
    int32_t outLength = size;
    if (ExpandItFromFile(file.c_str(), out.data(), &outLength) != size || outLength != size ||
        !std::equal(j.input.begin(), j.input.end(), out.begin()))
      problems.push_back("ExpandItFromFile differs");
  }
  for (std::string& p : problems) p = j.what + ": " + p;
  return problems;
}

TEST(ThreadStress, SixteenThreadsOnTheirOwnInputsGiveTheSerialResults) {
  std::vector<std::vector<Job>> jobs;
  for (int t = 0; t < kThreads; ++t) jobs.push_back(SerialJobs(t));
  char pattern[] = "/tmp/vudo-stress-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;

  std::vector<std::vector<std::string>> problems(kThreads);
  std::vector<long> rounds(kThreads, 0);
  std::latch start(kThreads);
  std::atomic<int> firstPassesLeft{kThreads};
  Clock::time_point deadline{};
  std::atomic<bool> deadlineSet{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::string file = dir + "/thread-" + std::to_string(t) + ".vudo";
      start.arrive_and_wait();
      // Each thread starts at another of its jobs and goes round; the clock
      // starts once every thread has done all of its jobs once.
      const size_t n = jobs[t].size();
      for (size_t k = 0;; ++k) {
        for (std::string& p : RunJob(jobs[t][(k + static_cast<size_t>(t)) % n], file))
          problems[t].push_back("thread " + std::to_string(t) + ", " + p);
        if (k + 1 == n && firstPassesLeft.fetch_sub(1) == 1) {
          deadline = Clock::now() + kRunFor;
          deadlineSet.store(true, std::memory_order_release);
        }
        if (k + 1 >= n && deadlineSet.load(std::memory_order_acquire) && Clock::now() >= deadline) break;
        ++rounds[t];
      }
    });
  }
  for (std::thread& t : threads) t.join();
  std::system(("rm -rf '" + dir + "'").c_str());

  long total = 0;
  for (int t = 0; t < kThreads; ++t) {
    total += rounds[t] + 1;
    for (const std::string& p : problems[t]) ADD_FAILURE() << p;
  }
  std::printf("%d threads, %ld jobs of up to six calls each\n", kThreads, total);
}

}  // namespace
