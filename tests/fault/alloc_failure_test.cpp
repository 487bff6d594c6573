// Memory exhaustion at every allocation of every exported function, and the
// most memory a call can be made to take.
//
// This binary replaces the global allocation functions (counting_allocator):
// a first, unfailing call counts the allocations of a call; then each of
// them in turn is made to fail, and the call must report it, leave the
// caller's objects alone and give back everything it took. The same counts
// give the peak of a call's live heap blocks, which only the caller's
// capacity may raise.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "fault/counting_allocator.h"
#include "fault/crafted_streams.h"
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
using vudo_test::TempDir;

constexpr uint8_t kUntouched = 0xEE;

// Inputs of the sizes that take different paths: empty, one byte, one block,
// several blocks, and enough for the result buffers to grow many times.
std::vector<Bytes> Inputs() {
  Bytes mixed = vudo_test::TextLike(600000, 3);
  Bytes binary = vudo_test::BinaryLike(400000, 4);
  mixed.insert(mixed.end(), binary.begin(), binary.end());
  Bytes multi = vudo_test::TextLike(25000, 5);
  Bytes noise = vudo_test::RandomBytes(15000, 6);
  multi.insert(multi.end(), noise.begin(), noise.end());
  return {{}, {'z'}, vudo_test::TextLike(1000, 2), multi, mixed};
}

Bytes Compressed(const Bytes& input) {
  vudo_test::Result r = vudo_test::Compress(input);
  EXPECT_GE(r.code, 0) << "compressing " << input.size() << " bytes";
  return r.bytes;
}

bool Exists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// One exported call with everything needed to judge it.
struct Scenario {
  std::string name;
  std::function<void()> prepare;                   // fresh output buffer, no target file
  std::function<int32_t()> call;                   // the exported function, nothing else
  std::function<AssertionResult()> untouched;      // after a failure
  std::function<AssertionResult(int32_t)> normal;  // the unfailed result
  // The code a failure of the n-th allocation gives (of count in all).
  std::function<int32_t(long n, long count)> failureCode = [](long, long) { return VUDO_RUN_FAILED; };
};

// Output buffer and length as a caller holds them.
struct Output {
  Bytes buffer;
  int32_t length = 0;
  int32_t capacity = 0;

  explicit Output(int32_t cap) : capacity(cap) {}
  void Reset() {
    buffer.assign(static_cast<size_t>(capacity > 0 ? capacity : 1), kUntouched);
    length = capacity;
  }
  AssertionResult Untouched() const {
    if (length != capacity) return AssertionFailure() << "outLength changed to " << length;
    for (size_t i = 0; i < buffer.size(); ++i)
      if (buffer[i] != kUntouched) return AssertionFailure() << "outBuffer written at " << i;
    return AssertionSuccess();
  }
  // The unfailed result: `expected` delivered, or the code `expectedCode`.
  AssertionResult Delivered(int32_t code, const Bytes& expected, int32_t expectedCode) const {
    if (expectedCode < 0) {
      if (code != expectedCode) return AssertionFailure() << "returned " << code << ", expected " << expectedCode;
      return Untouched();
    }
    if (code != static_cast<int32_t>(expected.size()) || length != code)
      return AssertionFailure() << "returned " << code << " (outLength " << length << "), expected " << expected.size();
    if (!std::equal(expected.begin(), expected.end(), buffer.begin())) return AssertionFailure() << "wrong bytes";
    return AssertionSuccess();
  }
};

AllocationStats Measure(const Scenario& s, long failAt, int32_t& code) {
  s.prepare();
  AllocationWindow window(failAt);
  code = s.call();
  return window.Stats();
}

AssertionResult Balanced(const AllocationStats& st) {
  if (st.allocations != st.frees || st.liveBytes != 0)
    return AssertionFailure() << st.allocations << " allocations, " << st.frees << " frees, " << st.liveBytes
                              << " bytes still held";
  return AssertionSuccess();
}

// Fails each allocation of the call in turn; returns how many there were.
long FailEachAllocation(const Scenario& s) {
  SCOPED_TRACE(s.name);
  int32_t code;
  AllocationStats counted = Measure(s, 0, code);
  EXPECT_TRUE(s.normal(code)) << "unfailed call";
  EXPECT_TRUE(Balanced(counted)) << "unfailed call";
  EXPECT_GT(counted.allocations, 0) << "a run needs working memory";
  for (long n = 1; n <= counted.allocations; ++n) {
    AllocationStats st = Measure(s, n, code);
    EXPECT_TRUE(st.injected) << "allocation " << n << " never happened";
    EXPECT_EQ(code, s.failureCode(n, counted.allocations)) << "allocation " << n << " of " << counted.allocations;
    EXPECT_TRUE(s.untouched()) << "allocation " << n;
    EXPECT_TRUE(Balanced(st)) << "allocation " << n;
    // Nothing of the failure carries over.
    AllocationStats again = Measure(s, 0, code);
    EXPECT_TRUE(s.normal(code)) << "call after failing allocation " << n;
    EXPECT_TRUE(Balanced(again));
  }
  return counted.allocations;
}

// Allocations the library makes to copy a file name, measured here.
long NameAllocations(const std::string& name) {
  AllocationWindow window;
  { std::string copy(name); }
  return window.Stats().allocations;
}

TEST(AllocFailure, CompressItReportsEveryFailedAllocation) {
  for (const Bytes& input : Inputs()) {
    const Bytes stream = Compressed(input);
    const int32_t inLength = static_cast<int32_t>(input.size());
    // The worst case's room (written in place), an ample capacity, and one
    // byte too few (the result is then dropped).
    for (int32_t capacity : {static_cast<int32_t>(VUDO_COMPRESS_BOUND(input.size())),
                             static_cast<int32_t>(stream.size()) + 100, static_cast<int32_t>(stream.size()) - 1}) {
      Output out(capacity);
      Scenario s;
      s.name = "CompressIt of " + std::to_string(input.size()) + " bytes, capacity " + std::to_string(capacity);
      s.prepare = [&] { out.Reset(); };
      s.call = [&] { return CompressIt(input.data(), out.buffer.data(), &inLength, &out.length); };
      s.untouched = [&] { return out.Untouched(); };
      const int32_t expectedCode = capacity >= static_cast<int32_t>(stream.size()) ? 0 : VUDO_DOES_NOT_FIT;
      s.normal = [&](int32_t code) { return out.Delivered(code, stream, expectedCode); };
      long count = FailEachAllocation(s);
      std::printf("%s: %ld allocations\n", s.name.c_str(), count);
    }
  }
}

TEST(AllocFailure, CompressItAtLevelReportsEveryFailedAllocation) {
  // Each kind of finder; on one thread and on three (a thread that cannot
  // be started leaves its chunks to the others, so there a failure may also
  // end in the whole stream).
  const Bytes input = Inputs().back();
  const int32_t inLength = static_cast<int32_t>(input.size());
  for (const char* threads : {"1", "3"}) {
    ASSERT_EQ(setenv("VUDO_THREADS", threads, 1), 0);
    for (int level : {1, 4, 7}) {
      const int32_t bound = static_cast<int32_t>(VUDO_COMPRESS_BOUND(input.size()));
      Bytes stream(static_cast<size_t>(bound));
      int32_t streamLength = bound;
      ASSERT_GE(CompressItAtLevel(input.data(), stream.data(), &inLength, &streamLength, level), 0);
      stream.resize(static_cast<size_t>(streamLength));
      for (int32_t capacity : {bound, streamLength - 1}) {
        Output out(capacity);
        Scenario s;
        s.name = "CompressItAtLevel " + std::to_string(level) + " on " + threads + " threads, capacity " +
                 std::to_string(capacity);
        s.prepare = [&] { out.Reset(); };
        int32_t last = 0;
        s.call = [&] {
          last = CompressItAtLevel(input.data(), out.buffer.data(), &inLength, &out.length, level);
          return last;
        };
        const int32_t expectedCode = capacity >= streamLength ? 0 : VUDO_DOES_NOT_FIT;
        s.normal = [&](int32_t code) { return out.Delivered(code, stream, expectedCode); };
        const bool survivable = std::string(threads) != "1";
        // A failure survived (a thread start, on several threads) ends as
        // an unfailed call: the whole stream, or -2.
        auto survived = [&] { return survivable && last != VUDO_RUN_FAILED; };
        s.untouched = [&] { return survived() ? out.Delivered(last, stream, expectedCode) : out.Untouched(); };
        s.failureCode = [&](long, long) -> int32_t {
          if (!survived()) return VUDO_RUN_FAILED;
          return expectedCode == 0 ? streamLength : VUDO_DOES_NOT_FIT;
        };
        long count = FailEachAllocation(s);
        std::printf("%s: %ld allocations\n", s.name.c_str(), count);
      }
    }
  }
  unsetenv("VUDO_THREADS");
}

TEST(AllocFailure, ExpandItReportsEveryFailedAllocation) {
  for (const Bytes& input : Inputs()) {
    const Bytes stream = Compressed(input);
    const int32_t inLength = static_cast<int32_t>(stream.size());
    const int32_t size = static_cast<int32_t>(input.size());
    // The result in place, and a capacity too small (decoded, then dropped).
    std::vector<int32_t> capacities = {size};
    if (size > 0) capacities.push_back(size / 2);
    for (int32_t capacity : capacities) {
      Output out(capacity);
      Scenario s;
      s.name = "ExpandIt to " + std::to_string(size) + " bytes, capacity " + std::to_string(capacity);
      s.prepare = [&] { out.Reset(); };
      s.call = [&] { return ExpandIt(stream.data(), out.buffer.data(), &inLength, &out.length); };
      s.untouched = [&] { return out.Untouched(); };
      const int32_t expectedCode = capacity >= size ? 0 : VUDO_DOES_NOT_FIT;
      s.normal = [&](int32_t code) { return out.Delivered(code, input, expectedCode); };
      long count = FailEachAllocation(s);
      std::printf("%s: %ld allocations\n", s.name.c_str(), count);
    }
  }
}

// Changes the working directory for its lifetime.
class InDirectory {
 public:
  explicit InDirectory(const std::string& dir) {
    if (getcwd(old_, sizeof old_) == nullptr || chdir(dir.c_str()) != 0) old_[0] = '\0';
  }
  ~InDirectory() {
    if (old_[0] != '\0' && chdir(old_) != 0) std::perror("chdir back");
  }
  bool ok() const { return old_[0] != '\0'; }

 private:
  char old_[PATH_MAX];
};

TEST(AllocFailure, CompressItToFileTouchesNoFileWhenMemoryRunsOut) {
  TempDir dir;
  InDirectory inside(dir.path());
  ASSERT_TRUE(inside.ok());
  const Bytes oldContent = {'o', 'l', 'd'};
  // A short name is copied without allocating; a long one allocates once,
  // after compression, where the failure counts as one of the file. The
  // first target exists beforehand (a failure must not truncate it), the
  // second does not (a failure must not create it).
  struct Target {
    std::string name;
    bool existing;
  };
  const Target targets[] = {{"o.vz", true}, {dir.File("a-rather-long-name-for-the-target.vudo"), false}};
  for (const Bytes& input : Inputs()) {
    const Bytes stream = Compressed(input);
    const int32_t inLength = static_cast<int32_t>(input.size());
    for (const Target& target : targets) {
      const long nameAllocations = NameAllocations(target.name);
      const char* name = target.name.c_str();
      Scenario s;
      s.name = "CompressItToFile of " + std::to_string(input.size()) + " bytes to " + target.name;
      s.prepare = [&] {
        std::remove(name);
        if (target.existing) WriteFile(name, oldContent);
      };
      s.call = [&] { return CompressItToFile(input.data(), name, &inLength); };
      s.untouched = [&]() -> AssertionResult {
        if (!target.existing && Exists(name)) return AssertionFailure() << name << " was created";
        if (target.existing && ReadFile(name) != oldContent) return AssertionFailure() << name << " was changed";
        return AssertionSuccess();
      };
      s.normal = [&](int32_t code) -> AssertionResult {
        if (code != static_cast<int32_t>(stream.size())) return AssertionFailure() << "returned " << code;
        if (ReadFile(name) != stream) return AssertionFailure() << "file differs from the CompressIt stream";
        return AssertionSuccess();
      };
      s.failureCode = [&](long n, long count) {
        return n > count - nameAllocations ? VUDO_FILE_FAILED : VUDO_RUN_FAILED;
      };
      long count = FailEachAllocation(s);
      std::printf("%s: %ld allocations\n", s.name.c_str(), count);
    }
  }
}

TEST(AllocFailure, ExpandItFromFileReportsEveryFailedAllocation) {
  TempDir dir;
  for (const Bytes& input : Inputs()) {
    const Bytes stream = Compressed(input);
    const std::string path = dir.File("stream-of-" + std::to_string(input.size()) + "-bytes.vudo");
    WriteFile(path, stream);
    // Taking the name is the file's part and fails with -3; reading the
    // bytes is part of the expansion and fails with -1, like the codec.
    long nameAllocations;
    {
      AllocationWindow window;
      { std::string name(path); }
      nameAllocations = window.Stats().allocations;
    }
    const int32_t size = static_cast<int32_t>(input.size());
    std::vector<int32_t> capacities = {size};
    if (size > 0) capacities.push_back(size - 1);
    for (int32_t capacity : capacities) {
      Output out(capacity);
      Scenario s;
      s.name = "ExpandItFromFile to " + std::to_string(size) + " bytes, capacity " + std::to_string(capacity);
      s.prepare = [&] { out.Reset(); };
      s.call = [&] { return ExpandItFromFile(path.c_str(), out.buffer.data(), &out.length); };
      s.untouched = [&] { return out.Untouched(); };
      const int32_t expectedCode = capacity >= size ? 0 : VUDO_DOES_NOT_FIT;
      s.normal = [&](int32_t code) { return out.Delivered(code, input, expectedCode); };
      s.failureCode = [&](long n, long) { return n <= nameAllocations ? VUDO_FILE_FAILED : VUDO_RUN_FAILED; };
      long count = FailEachAllocation(s);
      std::printf("%s: %ld allocations (%ld for the name)\n", s.name.c_str(), count, nameAllocations);
    }
  }
}

// ---- How much memory a call takes ----
//
// The caller's capacity is the only thing that may make a call take more
// memory: a header claiming 2 GB, or an input that compresses badly, must
// not. The fixed working memory is the decompressor's tables (about 15 KB),
// or the compressor's window, trie and block queue (about 480 KB).
constexpr int64_t kExpandWorkingMemory = 64 * 1024;
constexpr int64_t kCompressWorkingMemory = 512 * 1024;
// Capacities above this are not tried: the test's own buffer is that large.
constexpr int32_t kLargestCapacity = 64 << 20;

struct Peak {
  int32_t code;
  AllocationStats stats;
};

Peak ExpandPeak(const Bytes& stream, Bytes& out, int32_t capacity) {
  const int32_t inLength = static_cast<int32_t>(stream.size());
  int32_t outLength = capacity;
  Peak p;
  {
    AllocationWindow window;
    p.code = ExpandIt(stream.data(), out.data(), &inLength, &outLength);
    p.stats = window.Stats();
  }
  return p;
}

int32_t HeaderOf(const Bytes& stream) {
  if (stream.size() < 4) return 0;
  return static_cast<int32_t>(stream[0] | stream[1] << 8 | stream[2] << 16 | static_cast<uint32_t>(stream[3]) << 24);
}

void SetHeader(Bytes& stream, int32_t header) {
  for (int i = 0; i < 4; ++i) stream[static_cast<size_t>(i)] = static_cast<uint8_t>(static_cast<uint32_t>(header) >> (8 * i));
}

struct PeakCase {
  std::string name;
  Bytes stream;
  int32_t capacity;
  int32_t expected;  // the result code, or the size
};

// The hostile streams one by one, with the results they must give.
TEST(PeakMemory, HugeHeadersCostNoMoreThanTheCapacity) {
  const int32_t MB = 1 << 20;
  const Bytes bomb = vudo_fault::Bomb(INT32_MAX);
  Bytes cut = bomb;
  cut.resize(cut.size() / 2);
  Bytes garbage = vudo_test::RandomBytes(300, 9);
  SetHeader(garbage, INT32_MAX);
  const std::vector<PeakCase> cases = {
      {"bomb of 2^31-1, capacity 0", bomb, 0, VUDO_DOES_NOT_FIT},
      {"bomb of 2^31-1, capacity 1 MB", bomb, MB, VUDO_DOES_NOT_FIT},
      {"bomb of 64 MB, capacity 1 MB + 8 KB", vudo_fault::Bomb(64 * MB), MB + 8192, VUDO_DOES_NOT_FIT},
      {"bomb of 64 MB, capacity 3 MB - 1", vudo_fault::Bomb(64 * MB), 3 * MB - 1, VUDO_DOES_NOT_FIT},
      {"bomb of 32 MB, capacity 32 MB", vudo_fault::Bomb(32 * MB), 32 * MB, 32 * MB},
      {"bomb of 2^31-1 cut in half, capacity 1 MB", cut, MB, VUDO_RUN_FAILED},
      {"noise claiming 2^31-1, capacity 1 MB", garbage, MB, VUDO_RUN_FAILED},
  };
  Bytes out(static_cast<size_t>(32 * MB));
  for (const PeakCase& c : cases) {
    Peak p = ExpandPeak(c.stream, out, c.capacity);
    EXPECT_EQ(p.code, c.expected) << c.name;
    EXPECT_LE(p.stats.peakBytes, c.capacity + kExpandWorkingMemory) << c.name << ": more than the capacity";
    EXPECT_TRUE(Balanced(p.stats)) << c.name;
    std::printf("%s (%zu-byte stream): peak %lld bytes = capacity %+lld\n", c.name.c_str(), c.stream.size(),
                static_cast<long long>(p.stats.peakBytes), static_cast<long long>(p.stats.peakBytes - c.capacity));
  }
  EXPECT_LT(bomb.size(), 1024u) << "the bomb is meant to be small";
}

// Many damaged streams, each at several capacities: none may take more than
// its capacity and the working memory, whatever it decodes to.
TEST(PeakMemory, NoDamagedStreamOutgrowsItsCapacity) {
  const int32_t MB = 1 << 20;
  std::vector<Bytes> bases;
  for (const Bytes& input : Inputs()) bases.push_back(Compressed(input));
  for (int32_t header : {1, 8192, 8193, MB + 1, 20 * MB + 3}) bases.push_back(vudo_fault::Bomb(header, 'x'));
  bases.push_back(vudo_fault::SlowStream(40));

  std::mt19937 rng(77);
  Bytes out(static_cast<size_t>(kLargestCapacity));
  long runs = 0, failures = 0, overCapacity = 0;
  int64_t worstOver = INT64_MIN;
  std::string worst;
  for (const Bytes& base : bases) {
    for (int k = 0; k < 24; ++k) {
      Bytes s = base;
      switch (k % 4) {
        case 0:  // a flip in the first block's tables
          s[4 + rng() % std::min<size_t>(s.size() - 4, 100)] ^= static_cast<uint8_t>(1u << rng() % 8);
          break;
        case 1:  // a header far larger than the data
          SetHeader(s, static_cast<int32_t>(rng() % kLargestCapacity) + HeaderOf(s));
          break;
        case 2:  // cut short
          s.resize(4 + rng() % (s.size() - 3));
          break;
        default:  // a flip anywhere, and a larger header
          s[4 + rng() % (s.size() - 4)] ^= static_cast<uint8_t>(1u << rng() % 8);
          SetHeader(s, HeaderOf(s) + static_cast<int32_t>(rng() % (4 * MB)));
      }
      const int32_t header = std::max(HeaderOf(s), 0);
      for (int32_t capacity : {0, 4096, header / 2, header, MB}) {
        if (capacity > kLargestCapacity) continue;
        Peak p = ExpandPeak(s, out, capacity);
        ++runs;
        failures += p.code < 0;
        const int64_t over = p.stats.peakBytes - capacity;
        if (over > worstOver) {
          worstOver = over;
          worst = "header " + std::to_string(header) + ", capacity " + std::to_string(capacity) + ", result " +
                  std::to_string(p.code);
        }
        if (over > kExpandWorkingMemory && ++overCapacity <= 5)
          ADD_FAILURE() << "a stream of " << s.size() << " bytes with header " << header << ", capacity " << capacity
                        << ": peak " << p.stats.peakBytes << " bytes, result " << p.code;
        EXPECT_TRUE(Balanced(p.stats));
      }
    }
  }
  EXPECT_EQ(overCapacity, 0) << "runs that took more than their capacity and the working memory";
  std::printf("%ld runs (%ld failed), %ld over capacity; most above capacity: %lld bytes (%s)\n", runs, failures,
              overCapacity, static_cast<long long>(worstOver), worst.c_str());
}

// The compressed result grows as it is written, so it may hold an old and a
// new buffer at once; but neither may be larger than the capacity: a result
// that cannot be handed over is not worth keeping.
TEST(PeakMemory, CompressionGrowsNoFurtherThanTheCapacity) {
  const Bytes noise = vudo_test::RandomBytes(1 << 20, 31);
  const Bytes text = vudo_test::TextLike(1 << 20, 32);
  const int32_t noiseSize = static_cast<int32_t>(Compressed(noise).size());
  const int32_t textSize = static_cast<int32_t>(Compressed(text).size());
  struct Case {
    const char* what;
    const Bytes& input;
    int32_t capacity;
  };
  const Case cases[] = {
      {"noise, capacity 0", noise, 0},
      {"noise, capacity 300 KB", noise, 300 << 10},
      {"noise, capacity 700 KB", noise, 700 << 10},
      {"noise, capacity of its result", noise, noiseSize},
      {"noise, capacity one byte short", noise, noiseSize - 1},
      {"text, capacity of its result", text, textSize},
      {"text, capacity 3/4 of its result", text, textSize / 4 * 3},
  };
  for (const Case& c : cases) {
    Bytes out(static_cast<size_t>(std::max(c.capacity, 1)));
    const int32_t inLength = static_cast<int32_t>(c.input.size());
    int32_t outLength = c.capacity;
    int32_t code;
    AllocationStats st;
    {
      AllocationWindow window;
      code = CompressIt(c.input.data(), out.data(), &inLength, &outLength);
      st = window.Stats();
    }
    EXPECT_TRUE(Balanced(st)) << c.what;
    const int64_t bound = 2 * int64_t{c.capacity} + kCompressWorkingMemory;
    EXPECT_LE(st.peakBytes, bound) << c.what << " (result " << code << ")";
    std::printf("CompressIt of %s: result %d, peak %lld bytes = %.2f x capacity\n", c.what, code,
                static_cast<long long>(st.peakBytes), c.capacity > 0 ? double(st.peakBytes) / c.capacity : 0.0);
  }
}

// A capacity that holds the worst case is written into directly: the call
// takes its fixed working memory and nothing in proportion to the input.
TEST(PeakMemory, ABoundSizedBufferIsWrittenInPlace) {
  for (const Bytes& input : {vudo_test::RandomBytes(1 << 20, 33), vudo_test::TextLike(1 << 20, 34)}) {
    const int32_t inLength = static_cast<int32_t>(input.size());
    int32_t outLength = static_cast<int32_t>(VUDO_COMPRESS_BOUND(input.size()));
    Bytes out(static_cast<size_t>(outLength));
    int32_t code;
    AllocationStats st;
    {
      AllocationWindow window;
      code = CompressIt(input.data(), out.data(), &inLength, &outLength);
      st = window.Stats();
    }
    ASSERT_GT(code, 0);
    EXPECT_EQ(code, outLength);
    EXPECT_TRUE(Balanced(st));
    EXPECT_LE(st.peakBytes, kCompressWorkingMemory);
    out.resize(static_cast<size_t>(code));
    EXPECT_EQ(out, Compressed(input)) << "the same stream as through a smaller capacity";
  }
}

}  // namespace
