// Calls from many threads at once: every call is its own run, so each
// result must be the one the same call gives alone. (CI also runs these
// tests under ThreadSanitizer.)
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"
#include "vudo.h"

namespace {

using vudo_test::Bytes;

constexpr int kThreads = 16;
// Bytes each thread compresses (and expands) in all: a few MB, so that the
// test stays quick under ThreadSanitizer too.
constexpr size_t kBytesPerThread = 3u << 20;

struct Job {
  Bytes input;
  Bytes stream;          // compressed alone, first
  Bytes damaged;         // the stream with a flipped table bit
  int32_t damagedCode;   // what the damaged stream gives alone
  Bytes damagedResult;
};

Bytes Mixed(size_t size, uint32_t seed) {
  Bytes out = vudo_test::TextLike(size / 2, seed);
  Bytes rest = vudo_test::BinaryLike(size - out.size(), seed + 1);
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

std::vector<Job> SerialJobs() {
  std::vector<Bytes> inputs = {
      {},
      {'q'},
      vudo_test::TextLike(17, 1),
      vudo_test::RandomBytes(300, 2),
      vudo_test::Periodic(4096, 5),
      vudo_test::TextLike(8192, 3),
      vudo_test::BinaryLike(8193, 4),
      vudo_test::Repeated(20000, 'r'),
      vudo_test::RandomBytes(65536, 6),
      Mixed(100000, 7),
      vudo_test::TextLike(250000, 8),
      vudo_test::BinaryLike(500000, 9),
      Mixed(1 << 20, 10),
      vudo_test::TextLike(2 << 20, 11),
      vudo_test::Periodic(700000, 251),
      vudo_test::RandomBytes(150000, 12),
  };
  std::vector<Job> jobs;
  for (Bytes& input : inputs) {
    Job j;
    j.input = std::move(input);
    vudo_test::Result c = vudo_test::Compress(j.input);
    EXPECT_GE(c.code, 0);
    j.stream = c.bytes;
    EXPECT_EQ(vudo_test::Expand(j.stream).bytes, j.input);
    j.damaged = j.stream;
    if (j.damaged.size() > 12) j.damaged[10] ^= 0x10;
    vudo_test::Result d = vudo_test::Expand(j.damaged, static_cast<int32_t>(j.input.size()) + 64);
    j.damagedCode = d.code;
    j.damagedResult = d.bytes;
    jobs.push_back(std::move(j));
  }
  return jobs;
}

// What one thread does: jobs in its own order, checked against the serial
// results; returns a description of every difference.
std::vector<std::string> Work(int thread, const std::vector<Job>& jobs, const std::string& file) {
  std::vector<std::string> problems;
  auto note = [&](const Job& j, const std::string& what) {
    problems.push_back("thread " + std::to_string(thread) + ", input of " + std::to_string(j.input.size()) +
                       " bytes: " + what);
  };
  size_t done = 0;
  for (size_t k = 0; done < kBytesPerThread; ++k) {
    const Job& j = jobs[(static_cast<size_t>(thread) * 5 + k) % jobs.size()];
    done += j.input.size() + 4096;
    vudo_test::Result c = vudo_test::Compress(j.input, static_cast<int32_t>(j.stream.size()));
    if (c.code != static_cast<int32_t>(j.stream.size()) || c.bytes != j.stream) note(j, "CompressIt differs");
    vudo_test::Result e = vudo_test::Expand(j.stream, static_cast<int32_t>(j.input.size()));
    if (e.code != static_cast<int32_t>(j.input.size()) || e.bytes != j.input) note(j, "ExpandIt differs");
    vudo_test::Result d = vudo_test::Expand(j.damaged, static_cast<int32_t>(j.input.size()) + 64);
    if (d.code != j.damagedCode || d.bytes != j.damagedResult) note(j, "damaged stream gives another result");
    if (k % 4 == 0) {
      const int32_t inLength = static_cast<int32_t>(j.input.size());
      if (CompressItToFile(j.input.data(), file.c_str(), &inLength) != static_cast<int32_t>(j.stream.size())) {
        note(j, "CompressItToFile failed");
        continue;
      }
      Bytes out(j.input.size() + 1);
      int32_t outLength = inLength;
      if (ExpandItFromFile(file.c_str(), out.data(), &outLength) != inLength ||
          !std::equal(j.input.begin(), j.input.end(), out.begin()))
        note(j, "ExpandItFromFile differs");
    }
  }
  return problems;
}

TEST(Threads, ConcurrentCallsGiveTheSerialResults) {
  const std::vector<Job> jobs = SerialJobs();
  char pattern[] = "/tmp/vudo-threads-XXXXXX";
  const std::string dir = mkdtemp(pattern);

  std::vector<std::vector<std::string>> problems(kThreads);
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();  // all at once
      problems[t] = Work(t, jobs, dir + "/thread-" + std::to_string(t) + ".vudo");
    });
  }
  for (std::thread& t : threads) t.join();
  std::system(("rm -rf '" + dir + "'").c_str());

  for (const auto& list : problems)
    for (const std::string& p : list) ADD_FAILURE() << p;
}

}  // namespace
