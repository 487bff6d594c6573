/*
 * Measures how a codec's total throughput grows when several threads each do the same fixed amount
 * of work. For each codec, run_threads has prepare make and check the reference streams, gives
 * every thread its own Worker, and lets passes_for choose the number of passes. measure then
 * releases the threads together, joins them, checks what they produced and returns MB/s for the
 * group. The buffers are private to a thread, but all threads call the same Codec object, so its
 * compress and expand must bear concurrent calls. An error or a wrong result surfaces as a
 * RoundTripError.
 */
#include "threads.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>

#include "report.h"

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

// One thread's private copy of the inputs, streams and output buffers.
struct Worker {
  // The four lists are parallel: index i is the same input in each. The thread writes its buffers,
  // times and error, and the main thread reads them after the join, so no lock is needed.
  std::vector<std::vector<std::uint8_t>> in, ref, comp, exp;
  Clock::time_point start, end;
  std::string error;
};

struct Plan {
  // Pointers into the caller's vector, which must stay alive and unchanged while the plan is used.
  std::vector<const Input*> inputs;
  std::vector<std::vector<std::uint8_t>> refs;
  // The capacity at which each input's compression succeeded, possibly larger than the codec's own
  // bound. Workers size their output buffers by it.
  std::vector<std::size_t> caps;
  std::size_t bytes = 0;  // one pass
};

[[noreturn]] void fail(const Codec& c, const std::string& what) {
  throw RoundTripError("threads: " + c.id() + ": " + what);
}

Plan prepare_unchecked(Codec& c, const std::vector<Input>& inputs);

// The reference streams and capacities, verified once on this thread.
Plan prepare(Codec& c, const std::vector<Input>& inputs) {
  // A codec error is reported like a failed check, with the codec's id in front, so the caller
  // sees one kind of exception for both.
  try {
    return prepare_unchecked(c, inputs);
  } catch (const CodecError& e) {
    fail(c, e.what());
  }
}

Plan prepare_unchecked(Codec& c, const std::vector<Input>& inputs) {
  Plan p;
  for (const Input& in : inputs) {
    std::size_t cap = c.bound(in.data.size());
    std::vector<std::uint8_t> buf;
    std::ptrdiff_t size = kTooSmall;
    // Up to 8 tries, growing the buffer after each one that was too small: 1000 becomes 6096, then
    // 16288. The added 4096 makes even a capacity of 0 grow. cap is left alone on success, so the
    // value stored below is the one that worked.
    for (int grow = 0; grow < 8 && size == kTooSmall; ++grow) {
      buf.assign(cap, 0);
      size = c.compress(in.data.data(), in.data.size(), buf.data(), cap);
      if (size == kTooSmall) cap = cap * 2 + 4096;
    }
    if (size == kTooSmall) fail(c, in.label + ": output does not fit");
    buf.resize(static_cast<std::size_t>(size));
    // The spare byte keeps the buffer from being empty for an empty input. expand is still told
    // the exact size.
    std::vector<std::uint8_t> back(in.data.size() + 1);
    std::size_t got = c.expand(buf.data(), buf.size(), back.data(), in.data.size());
    // The size is tested first, so memcmp never compares more than the input holds.
    if (got != in.data.size() || std::memcmp(back.data(), in.data.data(), got) != 0)
      fail(c, in.label + ": round trip failed");
    p.inputs.push_back(&in);
    p.refs.push_back(std::move(buf));
    p.caps.push_back(cap);
    p.bytes += in.data.size();
  }
  return p;
}

// Copies the inputs and streams instead of sharing them, so that no two threads work on the same
// buffers. The price is one full set of buffers per thread.
Worker make_worker(const Plan& p) {
  Worker w;
  for (std::size_t i = 0; i < p.inputs.size(); ++i) {
    w.in.push_back(p.inputs[i]->data);
    w.ref.push_back(p.refs[i]);
    w.comp.emplace_back(p.caps[i], 0);
    w.exp.emplace_back(p.inputs[i]->data.size() + 1, 0);
  }
  return w;
}

// Runs inside the timed span, so it checks just the sizes, which costs next to nothing. Contents
// are left to verify, which sees what the last pass wrote.
void work(Codec& c, Worker& w, bool compress, int passes) {
  for (int pass = 0; pass < passes; ++pass) {
    for (std::size_t i = 0; i < w.in.size(); ++i) {
      if (compress) {
        auto size = c.compress(w.in[i].data(), w.in[i].size(), w.comp[i].data(), w.comp[i].size());
        if (size != static_cast<std::ptrdiff_t>(w.ref[i].size()))
          throw std::runtime_error("compressed size differs from the single-thread stream");
      } else {
        std::size_t got = c.expand(w.ref[i].data(), w.ref[i].size(), w.exp[i].data(), w.in[i].size());
        if (got != w.in[i].size()) throw std::runtime_error("expanded size differs from the input");
      }
    }
  }
}

// Compares ref.size() or in.size() bytes without looking at the sizes the codec returned; work
// must have finished without an error first.
void verify(const Codec& c, const Worker& w, bool compress) {
  for (std::size_t i = 0; i < w.in.size(); ++i) {
    bool ok = compress ? std::memcmp(w.comp[i].data(), w.ref[i].data(), w.ref[i].size()) == 0
                       : std::memcmp(w.exp[i].data(), w.in[i].data(), w.in[i].size()) == 0;
    if (!ok)
      fail(c, std::string(compress ? "a concurrent compression gave a different stream"
                                   : "a concurrent expansion gave wrong bytes"));
  }
}

// Aggregate MB/s of `threads` threads each doing `passes` passes.
double measure(Codec& c, std::vector<Worker>& workers, int threads, bool compress, int passes,
               std::size_t pass_bytes) {
  // Together with go this forms a starting gate: the threads report in on the latch, then spin
  // until the flag is set. The cost of creating threads stays outside the measured time, and no
  // thread gets a head start.
  std::latch ready(threads);
  std::atomic<bool> go{false};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    Worker& w = workers[t];
    if (!compress)  // stale bytes must not pass for a correct expansion
      for (std::size_t i = 0; i < w.in.size(); ++i)
        for (std::size_t k = 0; k < w.in[i].size(); ++k) w.exp[i][k] = std::uint8_t(~w.in[i][k]);
    w.error.clear();
    // t is captured by value, because the loop changes it while the thread is starting; the other
    // captures outlive the threads, which are joined below.
    pool.emplace_back([&, t] {
      Worker& me = workers[t];
      ready.count_down();
      while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
      me.start = Clock::now();
      // An exception that left the thread function would end the program, so its text is kept and
      // raised again on the main thread after the join.
      try {
        work(c, me, compress, passes);
      } catch (const std::exception& e) {
        me.error = e.what();
      }
      me.end = Clock::now();
    });
  }
  ready.wait();
  go.store(true, std::memory_order_release);
  for (auto& th : pool) th.join();

  // The span runs from the earliest start to the latest end, so the slowest thread sets the
  // result.
  Clock::time_point first = workers[0].start, last = workers[0].end;
  for (int t = 0; t < threads; ++t) {
    // Errors come before verify, since buffers from a broken-off pass mean nothing.
    if (!workers[t].error.empty()) fail(c, "thread " + std::to_string(t) + ": " + workers[t].error);
    verify(c, workers[t], compress);
    first = std::min(first, workers[t].start);
    last = std::max(last, workers[t].end);
  }
  double secs = std::chrono::duration<double>(last - first).count();
  // 4 threads doing 3 passes of 10000000 bytes in 0.5 s give 240 MB/s.
  return double(threads) * passes * double(pass_bytes) / secs / 1e6;
}

// Times a single pass on the calling thread and works out how many fill target seconds. A target
// of zero or less, or a pass too short to time, gives one pass. The same number is used for every
// thread count, so the work per thread stays fixed.
int passes_for(Codec& c, Worker& w, bool compress, double target) {
  auto t0 = Clock::now();
  work(c, w, compress, 1);
  double one = std::chrono::duration<double>(Clock::now() - t0).count();
  if (target <= 0 || one <= 0) return 1;
  // A target of 0.5 s and a pass of 0.12 s give 4.17, rounded up to 5. Clamping while the value is
  // still a double keeps the conversion to int in range.
  return static_cast<int>(std::clamp(std::ceil(target / one), 1.0, 1e6));
}

std::string cell(const Stat& s, const char* f) {
  if (!s.valid) return "-";
  auto one = [f](double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, f, v);
    return std::string(buf);
  };
  return one(s.median) + " (" + one(s.min) + "-" + one(s.max) + ")";
}

}  // namespace

int usable_cpus() {
  cpu_set_t set;
  // The affinity mask counts the CPUs this process may run on, which can be fewer than are online,
  // for example under taskset. If it can't be read, the online count stands in.
  if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
  return online_cpus();
}

int online_cpus() {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf returns -1 on failure; 1 keeps later divisions by the CPU count valid.
  return n > 0 ? static_cast<int>(n) : 1;
}

double load_average() {
  std::FILE* f = std::fopen("/proc/loadavg", "r");
  if (!f) return -1;
  double v = -1;
  // The file's first number is the one-minute average. -1 stands for a file that can't be opened
  // or parsed.
  if (std::fscanf(f, "%lf", &v) != 1) v = -1;
  std::fclose(f);
  return v;
}

void run_threads(std::FILE* out, CodecList& codecs, const std::vector<Input>& inputs,
                 const ThreadOptions& opt) {
  // The counts must not be empty, as the result of max_element is dereferenced.
  int max_threads = *std::max_element(opt.counts.begin(), opt.counts.end());
  const int cpus = usable_cpus();
  if (opt.csv)
    std::fprintf(out,
                 "codec,level,threads,cpus,bytes_per_thread,comp_mbs_median,comp_mbs_min,comp_mbs_max,"
                 "comp_scaling,comp_scaling_min,comp_scaling_max,exp_mbs_median,exp_mbs_min,"
                 "exp_mbs_max,exp_scaling,exp_scaling_min,exp_scaling_max,runs\n");
  else
    std::fprintf(out,
                 "\n%d CPUs usable by this process (%d online), load average %.2f at start: "
                 "scaling cannot exceed min(threads, %d); efficiency = scaling / min(threads, %d)\n",
                 cpus, online_cpus(), load_average(), cpus, cpus);

  for (auto& codec : codecs) {
    Codec& c = *codec;
    Plan plan = prepare(c, inputs);
    std::vector<Worker> workers;
    // Made once for the largest count; a measurement with fewer threads uses the first ones.
    for (int t = 0; t < max_threads; ++t) workers.push_back(make_worker(plan));
    int comp_passes = passes_for(c, workers[0], true, opt.target);
    int exp_passes = passes_for(c, workers[0], false, opt.target);

    // Per thread count, the aggregate MB/s of each run; within a run the
    // counts take turns starting, like the codecs in the main mode.
    std::vector<std::vector<double>> comp(opt.counts.size()), exp(opt.counts.size());
    for (int run = 0; run < opt.runs; ++run) {
      for (std::size_t k = 0; k < opt.counts.size(); ++k) {
        // Index i keeps a figure with its count whatever the order: with three counts, run 1 goes
        // 1, 2, 0.
        std::size_t i = (k + run) % opt.counts.size();
        comp[i].push_back(measure(c, workers, opt.counts[i], true, comp_passes, plan.bytes));
        exp[i].push_back(measure(c, workers, opt.counts[i], false, exp_passes, plan.bytes));
      }
    }

    // Scaling against the 1-thread figure of the same run, when 1 is listed.
    auto base_it = std::find(opt.counts.begin(), opt.counts.end(), 1);
    auto scaling = [&](const std::vector<std::vector<double>>& v, std::size_t i) {
      std::vector<double> r;
      // Without a 1-thread count there is nothing to divide by, so the scaling is invalid and
      // prints as "-" or an empty field.
      if (base_it == opt.counts.end()) return Stat{};
      const auto& base = v[base_it - opt.counts.begin()];
      for (std::size_t k = 0; k < v[i].size() && k < base.size(); ++k) r.push_back(v[i][k] / base[k]);
      return stat_of(r);
    };

    if (!opt.csv) {
      std::fprintf(out,
                   "\n%s  (%zu inputs, %zu bytes a pass; fixed work per thread: %d pass%s "
                   "compressing, %d expanding)\n",
                   c.id().c_str(), plan.inputs.size(), plan.bytes, comp_passes,
                   comp_passes == 1 ? "" : "es", exp_passes);
      std::fprintf(out, "  %7s  %-24s %-18s %5s   %-24s %-18s %5s\n", "threads",
                   "comp MB/s all threads", "comp scaling", "eff", "exp MB/s all threads",
                   "exp scaling", "eff");
    }
    for (std::size_t i = 0; i < opt.counts.size(); ++i) {
      Stat cs = stat_of(comp[i]), xs = stat_of(exp[i]);
      Stat cr = scaling(comp, i), xr = scaling(exp, i);
      // More threads than CPUs can't scale past the CPUs: 8 threads on 4 CPUs with a scaling of
      // 3.6 give 3.6 / 4 = 90% efficiency.
      const double ideal = std::min(opt.counts[i], cpus);
      if (opt.csv) {
        auto n = [](const Stat& s, double Stat::*f) {
          if (!s.valid) return std::string();
          char buf[32];
          std::snprintf(buf, sizeof buf, "%.3f", s.*f);
          return std::string(buf);
        };
        std::fprintf(out, "%s,%s,%d,%d,%zu,%.3f,%.3f,%.3f,%s,%s,%s,%.3f,%.3f,%.3f,%s,%s,%s,%d\n",
                     c.name().c_str(), c.level().c_str(), opt.counts[i], cpus, plan.bytes, cs.median,
                     cs.min, cs.max, n(cr, &Stat::median).c_str(), n(cr, &Stat::min).c_str(),
                     n(cr, &Stat::max).c_str(), xs.median, xs.min, xs.max,
                     n(xr, &Stat::median).c_str(), n(xr, &Stat::min).c_str(),
                     n(xr, &Stat::max).c_str(), opt.runs);
      } else {
        auto eff = [&](const Stat& s) {
          if (!s.valid) return std::string("-");
          char buf[32];
          std::snprintf(buf, sizeof buf, "%.0f%%", 100.0 * s.median / ideal);
          return std::string(buf);
        };
        std::fprintf(out, "  %7d  %-24s %-18s %5s   %-24s %-18s %5s\n", opt.counts[i],
                     cell(cs, "%.1f").c_str(), cell(cr, "%.2f").c_str(), eff(cr).c_str(),
                     cell(xs, "%.1f").c_str(), cell(xr, "%.2f").c_str(), eff(xr).c_str());
      }
    }
  }
}

}  // namespace bench
