/*
 * Measures how CompressIt speeds up on one input when VUDO_THREADS rises, and what that costs in
 * heap and threads. run_one_call drives the work: for an input it makes a 1-thread stream and
 * expands it back, then takes timed rounds through timed_call, then the optional memory calls
 * beside a sampler thread, and prints the rows last. The reference stream has to come first,
 * because spoil fills the output buffer from it and check_stream compares with it. The thread
 * count travels through the process environment, so the calls run one after another and
 * RestoreThreads puts the old value back at the end.
 */
#include "one_call.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "alloc_hook.h"
#include "codec.h"
#include "report.h"
#include "threads.h"
#include "vudo.h"

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kGeneratedSize = 8u << 20;

// The process's thread count from /proc/self/status, read with plain system
// calls: the sampler must not allocate while the heap is being counted.
int live_threads() {
  int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char buf[8192];
  ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return -1;
  // The read left one byte of buf free, so the terminator strstr relies on fits even after a full
  // read.
  buf[n] = '\0';
  // The leading newline ties the match to the start of a line. The pattern is 9 characters long,
  // so line + 9 is just past the colon, and atoi skips the blanks before the number. A missing
  // line gives -1, as a failed open or read does.
  const char* line = std::strstr(buf, "\nThreads:");
  return line ? std::atoi(line + 9) : -1;
}

// Changes the environment of the whole process, replacing any earlier value. Both callers do this
// before CompressIt starts, not while it runs.
void set_threads(int n) {
  const std::string value = std::to_string(n);
  ::setenv("VUDO_THREADS", value.c_str(), 1);
}

// Puts VUDO_THREADS back as it was when the mode started.
class RestoreThreads {
 public:
  RestoreThreads() {
    // Copied into a string, because a later setenv may invalidate the pointer getenv returned.
    if (const char* v = std::getenv("VUDO_THREADS")) old_ = v;
  }
  ~RestoreThreads() {
    if (old_) ::setenv("VUDO_THREADS", old_->c_str(), 1);
    else ::unsetenv("VUDO_THREADS");
  }

 private:
  // Empty when the variable was not set at all. That differs from being set to an empty string:
  // the destructor then unsets the variable instead of writing a value.
  std::optional<std::string> old_;
};

// One random number serves 64 bytes, one bit for each letter, lowest bit first. The fixed seed
// gives the same bytes in every run, so results can be compared. With size 100 the second number
// fills bytes 64 to 99 and its other 28 bits go unused.
std::vector<std::uint8_t> two_letters(std::size_t size) {
  std::mt19937_64 rng(8);
  std::vector<std::uint8_t> out(size);
  for (std::size_t i = 0; i < size; i += 64) {
    std::uint64_t bits = rng();
    for (std::size_t k = i; k < std::min(size, i + 64); ++k, bits >>= 1) out[k] = (bits & 1) ? 'a' : 'b';
  }
  return out;
}

// A 300-byte record repeated, one to three bytes changed in each copy.
std::vector<std::uint8_t> edited_records(std::size_t size) {
  std::mt19937_64 rng(300);
  std::vector<std::uint8_t> record(300);
  for (auto& b : record) b = static_cast<std::uint8_t>(rng());
  std::vector<std::uint8_t> out;
  out.reserve(size);
  while (out.size() < size) {
    // The edits go into record itself, so they add up: a copy differs from the one before it by at
    // most three bytes, but drifts ever further from the first.
    for (int edits = 1 + static_cast<int>(rng() % 3); edits > 0; --edits)
      record[rng() % record.size()] = static_cast<std::uint8_t>(rng());
    // The last copy is cut to land exactly on size. For 8388608 bytes, 27962 whole records make
    // 8388600 and the last one gives 8 bytes.
    out.insert(out.end(), record.begin(), record.begin() + std::min(record.size(), size - out.size()));
  }
  return out;
}

// Describes a mismatch for the error text. got may be longer than got_size, so the size is passed
// separately. If one stream is the start of the other, the offset is the shorter length: 100
// matching bytes against 120 reports byte 100.
std::string first_difference(const std::vector<std::uint8_t>& got, std::size_t got_size,
                             const std::vector<std::uint8_t>& ref) {
  std::size_t common = std::min(got_size, ref.size()), at = 0;
  while (at < common && got[at] == ref[at]) ++at;
  return std::to_string(got_size) + " bytes against " + std::to_string(ref.size()) +
         ", first difference at byte " + std::to_string(at);
}

// What one thread count gave on one input; the rows run parallel to the counts. mbs gets one entry
// per round, in round order, so entry r of two rows comes from the same round.
struct Row {
  std::vector<double> mbs;
  std::size_t heap = 0, allocations = 0;
  int threads_seen = 0;
  bool measured_mem = false;
};

// One CompressIt call with VUDO_THREADS = threads into out; its seconds.
double timed_call(const Input& in, int threads, std::vector<std::uint8_t>& out, std::int32_t& result) {
  // The environment is changed before the clock starts, so its cost stays out of the figure. The
  // casts below need sizes that fit 32 bits, which run_one_call ensures.
  set_threads(threads);
  const std::int32_t in_length = static_cast<std::int32_t>(in.data.size());
  std::int32_t out_length = static_cast<std::int32_t>(out.size());
  auto t0 = Clock::now();
  result = CompressIt(in.data.data(), out.data(), &in_length, &out_length);
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

void check_stream(const Input& in, int threads, std::int32_t result, const std::vector<std::uint8_t>& out,
                  const std::vector<std::uint8_t>& ref, std::FILE* report) {
  // The length is compared first, so memcmp reads just the bytes that both streams have. A
  // negative result can't equal a length and falls through to the error text.
  if (result == static_cast<std::int32_t>(ref.size()) && std::memcmp(out.data(), ref.data(), ref.size()) == 0)
    return;
  const std::string what =
      result < 0 ? "CompressIt returned " + std::to_string(result)
                 : "the stream differs from the 1-thread stream: " +
                       first_difference(out, static_cast<std::size_t>(result), ref);
  std::fprintf(report, "\n*** %s, VUDO_THREADS=%d: %s ***\n", in.label.c_str(), threads, what.c_str());
  // Flushed before the throw, so the message and the rows printed so far get out even if the
  // exception ends the program.
  std::fflush(report);
  throw RoundTripError("one-call: " + in.label + ", VUDO_THREADS=" + std::to_string(threads) + ": " + what);
}

// Stale bytes from an earlier call must not pass for a correct stream.
void spoil(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& ref) {
  // A complement differs from its byte in every position, so a call that skips any part of the
  // stream can't match ref by luck. out must hold at least ref.size() bytes; it does, as ref was
  // cut from the same buffer.
  for (std::size_t i = 0; i < ref.size(); ++i) out[i] = static_cast<std::uint8_t>(~ref[i]);
}

std::string cell(const Stat& s, const char* f) {
  if (!s.valid) return "-";
  char buf[96];
  char fmt[64];
  // Two steps: this one repeats the number format f inside a new format, so "%.1f" becomes "%.1f
  // (%.1f-%.1f)", and the next call fills in median, minimum and maximum.
  std::snprintf(fmt, sizeof fmt, "%s (%s-%s)", f, f, f);
  std::snprintf(buf, sizeof buf, fmt, s.median, s.min, s.max);
  return buf;
}

}  // namespace

std::vector<int> default_one_call_counts() {
  std::vector<int> counts = {1, 2, 4, 8, usable_cpus()};
  // unique removes equal neighbours only, hence the sort. With 4 usable CPUs the list 1, 2, 4, 8,
  // 4 ends as 1, 2, 4, 8; with 6 it is 1, 2, 4, 6, 8.
  std::sort(counts.begin(), counts.end());
  counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
  return counts;
}

std::vector<Input> one_call_inputs(const std::string& corpus, bool generated) {
  std::vector<Input> out;
  if (!corpus.empty() && std::filesystem::is_directory(corpus)) {
    std::vector<Input> files = load_corpus(corpus);
    Input all{"corpus joined (" + std::to_string(files.size()) + " files)", false, {}};
    // The joined input is built before the sort and the moves below: it keeps the order
    // load_corpus gave, and files that are moved from no longer hold their data.
    for (const Input& f : files) all.data.insert(all.data.end(), f.data.begin(), f.data.end());
    std::stable_sort(files.begin(), files.end(),
                     [](const Input& a, const Input& b) { return a.data.size() > b.data.size(); });
    for (std::size_t i = 0; i < files.size() && i < 3; ++i) out.push_back(std::move(files[i]));
    out.push_back(std::move(all));
  }
  if (generated) {
    out.push_back({"gen/two-letters-8MB", true, two_letters(kGeneratedSize)});
    out.push_back({"gen/records300-edited-8MB", true, edited_records(kGeneratedSize)});
  }
  return out;
}

void run_one_call(std::FILE* out, const std::vector<Input>& inputs, const OneCallOptions& opt) {
  RestoreThreads restore;
  std::vector<int> counts = opt.counts.empty() ? default_one_call_counts() : opt.counts;
  // A 1 is put in if the caller left it out, since the speed-up needs a 1-thread row to divide by.
  // The search for base further down relies on it.
  if (std::find(counts.begin(), counts.end(), 1) == counts.end()) counts.insert(counts.begin(), 1);
  const bool mem = opt.mem && alloc::available();
  const int cpus = usable_cpus();

  if (opt.csv) {
    std::fprintf(out,
                 "input,bytes,stream_bytes,vudo_threads,cpus,mbs_median,mbs_min,mbs_max,speedup_median,"
                 "speedup_min,speedup_max,heap_bytes,allocations,threads_seen,same_stream,runs\n");
  } else {
    std::fprintf(out,
                 "\none call on several threads: one CompressIt call per input and VUDO_THREADS value (set "
                 "before the call), into a buffer of VUDO_COMPRESS_BOUND bytes; %d CPUs usable, load average "
                 "%.2f at start\n"
                 "  MB/s = 1e6 uncompressed bytes per second of one call, median (min-max) of %d runs; "
                 "speed-up = MB/s over the VUDO_THREADS=1 MB/s of the same run\n"
                 "  heap = most bytes held at once by all threads of the process during the call, and its "
                 "allocations (%s); threads = most threads seen at once during the call, the caller's "
                 "included (1: it ran on its caller's thread alone)\n"
                 "  every stream is compared byte for byte with the VUDO_THREADS=1 stream; a difference "
                 "stops the run with exit status 3\n",
                 cpus, load_average(), opt.runs, mem ? "sampled in a separate call" : "not measured");
  }

  for (const Input& in : inputs) {
    // CompressIt takes its lengths as 32-bit signed integers, so larger inputs are passed over
    // without a row, and so are empty ones.
    if (in.data.empty() || in.data.size() > 0x7FFFFFFFu) continue;
    // The bound is computed in 64 bits and then capped, because the buffer's size must fit a
    // 32-bit length too.
    const std::size_t bound = static_cast<std::size_t>(
        std::min<std::int64_t>(VUDO_COMPRESS_BOUND(static_cast<std::int64_t>(in.data.size())), INT32_MAX));
    std::vector<std::uint8_t> buf(bound);

    // The reference: one thread, and it must expand back.
    std::int32_t result = 0;
    // This call's time is thrown away; it serves to get the stream, and it runs before any timed
    // call on the input.
    timed_call(in, 1, buf, result);
    if (result < 0) throw CodecError("one-call: " + in.label + ": CompressIt returned " + std::to_string(result));
    // A copy of its own, because buf is overwritten by every later call.
    std::vector<std::uint8_t> ref(buf.begin(), buf.begin() + result);
    {
      std::vector<std::uint8_t> back(in.data.size());
      const std::int32_t stream_length = result;
      std::int32_t back_length = static_cast<std::int32_t>(back.size());
      if (ExpandIt(ref.data(), back.data(), &stream_length, &back_length) != static_cast<std::int32_t>(back.size()) ||
          back != in.data)
        throw RoundTripError("one-call: " + in.label + ": the 1-thread stream does not expand back");
    }

    std::vector<Row> rows(counts.size());
    for (int run = 0; run < opt.runs; ++run) {
      for (std::size_t k = 0; k < counts.size(); ++k) {
        // Each round starts one count later, so no count always runs first or last. With four
        // counts, round 1 runs indexes 1, 2, 3, 0. Results are stored by i, not k, so they stay
        // with their count.
        const std::size_t i = (k + static_cast<std::size_t>(run)) % counts.size();
        spoil(buf, ref);
        const double secs = timed_call(in, counts[i], buf, result);
        check_stream(in, counts[i], result, buf, ref, out);
        rows[i].mbs.push_back(double(in.data.size()) / secs / 1e6);
      }
    }

    if (mem) {
      for (std::size_t i = 0; i < counts.size(); ++i) {
        spoil(buf, ref);
        set_threads(counts[i]);
        // Taken before the sampler exists, so it covers the caller and whatever other threads were
        // already running.
        const int before = live_threads();
        std::atomic<bool> done{false};
        // Starts with the sampler counted in, so a call that adds no threads still gives before +
        // 1, even if no sample falls within it.
        std::atomic<int> peak{before + 1};
        std::thread sampler([&] {
          while (!done.load(std::memory_order_relaxed)) {
            const int n = live_threads();
            // A failed reading is -1 and can't raise the peak. Threads that live for less than the
            // 200 microsecond pause can be missed.
            if (n > peak.load()) peak.store(n);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
          }
        });
        const std::int32_t in_length = static_cast<std::int32_t>(in.data.size());
        std::int32_t out_length = static_cast<std::int32_t>(buf.size());
        // Counting starts after the sampler has been constructed, so what std::thread allocates
        // there is not charged to the call.
        alloc::begin_all_threads();
        result = CompressIt(in.data.data(), buf.data(), &in_length, &out_length);
        const alloc::Tally t = alloc::end_all_threads();
        // The sampler is stopped and joined before check_stream, which may throw: destroying a
        // std::thread that is still joinable ends the program.
        done = true;
        sampler.join();
        check_stream(in, counts[i], result, buf, ref, out);
        rows[i].heap = t.peak;
        rows[i].allocations = t.count;
        // With before = 1 and three helper threads, the peak is 5 (caller, sampler, three helpers)
        // and 5 - 1 = 4 is the caller plus its helpers. An unreadable count gives -1.
        rows[i].threads_seen = before > 0 ? peak.load() - before : -1;  // less the sampler, plus the caller
        rows[i].measured_mem = true;
      }
    }

    const std::size_t base = static_cast<std::size_t>(std::find(counts.begin(), counts.end(), 1) - counts.begin());
    if (!opt.csv)
      std::fprintf(out, "\n%s  (%zu bytes, stream %zu bytes)\n  %12s  %-22s %-20s %14s %8s  %s\n", in.label.c_str(),
                   in.data.size(), ref.size(), "VUDO_THREADS", "MB/s (min-max)", "speed-up (min-max)",
                   "heap KiB/n", "threads", "stream");
    for (std::size_t i = 0; i < counts.size(); ++i) {
      std::vector<double> speedup;
      // Divides round by round and takes the median afterwards, so a slow spell of the machine
      // weighs on both sides. Rounds of 300 and 500 MB/s over 100 and 200 give 3.0 and 2.5.
      for (std::size_t r = 0; r < rows[i].mbs.size(); ++r) speedup.push_back(rows[i].mbs[r] / rows[base].mbs[r]);
      const Stat s = stat_of(rows[i].mbs), u = stat_of(speedup);
      if (opt.csv) {
        // same_stream can be a fixed "yes", because check_stream has thrown before this point if
        // any stream differed. Memory fields stay empty when nothing was measured.
        std::fprintf(out, "\"%s\",%zu,%zu,%d,%d,%.3f,%.3f,%.3f,%.3f,%.3f,%.3f,%s,%s,%s,yes,%d\n", in.label.c_str(),
                     in.data.size(), ref.size(), counts[i], cpus, s.median, s.min, s.max, u.median, u.min, u.max,
                     rows[i].measured_mem ? std::to_string(rows[i].heap).c_str() : "",
                     rows[i].measured_mem ? std::to_string(rows[i].allocations).c_str() : "",
                     rows[i].measured_mem ? std::to_string(rows[i].threads_seen).c_str() : "", opt.runs);
      } else {
        char heap[48] = "-";
        if (rows[i].measured_mem)
          std::snprintf(heap, sizeof heap, "%.1f/%zu", double(rows[i].heap) / 1024, rows[i].allocations);
        const std::string seen = rows[i].measured_mem ? std::to_string(rows[i].threads_seen) : "-";
        std::fprintf(out, "  %12d  %-22s %-20s %14s %8s  %s\n", counts[i], cell(s, "%.1f").c_str(),
                     cell(u, "%.2f").c_str(), heap, seen.c_str(),
                     counts[i] == 1 ? "the reference" : "identical to 1 thread");
      }
    }
    // Finished inputs reach the reader at once and are kept if a later input throws.
    std::fflush(out);
  }
}

}  // namespace bench
