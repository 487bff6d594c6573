#include "measure.h"

#include <pthread.h>
#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "alloc_hook.h"

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

[[noreturn]] void mismatch(const Codec& c, const Input& in, const std::string& what) {
  throw RoundTripError(c.id() + " on " + in.label + ": " + what);
}

// State of one codec on the current input.
struct Slot {
  Codec* codec = nullptr;
  CodecResult* result = nullptr;
  std::vector<std::uint8_t> ref;  // its compressed stream
  std::size_t cap = 0;            // output capacity that fits
  int comp_iters = 1;
  int exp_iters = 1;
};

int iterations_for(double single, double min_time) {
  if (min_time <= 0 || single <= 0) return 1;
  double n = std::ceil(min_time / single);
  return static_cast<int>(std::clamp(n, 1.0, double(1 << 20)));
}

// Output bytes are preset to the complement of the input, so stale bytes from
// an earlier call can never pass for a correct expansion.
void poison(std::vector<std::uint8_t>& out, const Input& in) {
  for (std::size_t i = 0; i < in.data.size(); ++i) out[i] = static_cast<std::uint8_t>(~in.data[i]);
}

void check_expanded(const Codec& c, const Input& in, std::size_t got,
                    const std::vector<std::uint8_t>& out) {
  if (got != in.data.size())
    mismatch(c, in, "expanded to " + std::to_string(got) + " bytes, expected " +
                        std::to_string(in.data.size()));
  if (!in.data.empty() && std::memcmp(out.data(), in.data.data(), in.data.size()) != 0)
    mismatch(c, in, "expanded bytes differ from the input");
}

// First calls: find a capacity that fits, keep the stream, verify the round
// trip, and size the repeat counts from the faster of two timed calls.
void calibrate(Slot& s, const Input& in, std::vector<std::uint8_t>& comp_buf,
               std::vector<std::uint8_t>& exp_buf, double min_time) {
  Codec& c = *s.codec;
  const std::size_t n = in.data.size();
  s.cap = c.bound(n);
  std::ptrdiff_t size = kTooSmall;
  double t_comp = 0;
  for (int grow = 0; grow < 8; ++grow) {
    if (comp_buf.size() < s.cap) comp_buf.resize(s.cap, 0x5A);
    auto t0 = Clock::now();
    size = c.compress(in.data.data(), n, comp_buf.data(), s.cap);
    t_comp = seconds_since(t0);
    if (size != kTooSmall) break;
    s.cap = s.cap * 2 + 4096;
  }
  if (size == kTooSmall) mismatch(c, in, "output did not fit even in " + std::to_string(s.cap) + " bytes");
  s.ref.assign(comp_buf.begin(), comp_buf.begin() + size);
  s.result->compressed = static_cast<std::size_t>(size);

  poison(exp_buf, in);
  auto t0 = Clock::now();
  std::size_t got = c.expand(s.ref.data(), s.ref.size(), exp_buf.data(), n);
  double t_exp = seconds_since(t0);
  check_expanded(c, in, got, exp_buf);

  if (min_time > 0) {
    // The first calls also paid for page faults and cold caches.
    t0 = Clock::now();
    c.compress(in.data.data(), n, comp_buf.data(), s.cap);
    t_comp = std::min(t_comp, seconds_since(t0));
    t0 = Clock::now();
    c.expand(s.ref.data(), s.ref.size(), exp_buf.data(), n);
    t_exp = std::min(t_exp, seconds_since(t0));
  }
  s.comp_iters = iterations_for(t_comp, min_time);
  s.exp_iters = iterations_for(t_exp, min_time);
}

void sample(Slot& s, const Input& in, std::vector<std::uint8_t>& comp_buf,
            std::vector<std::uint8_t>& exp_buf) {
  Codec& c = *s.codec;
  const std::size_t n = in.data.size();
  const auto ref_size = static_cast<std::ptrdiff_t>(s.ref.size());

  bool size_ok = true;
  auto t0 = Clock::now();
  for (int i = 0; i < s.comp_iters; ++i)
    size_ok &= c.compress(in.data.data(), n, comp_buf.data(), s.cap) == ref_size;
  double t = seconds_since(t0);
  // Every codec here is deterministic, so each call must give the same
  // stream; that also extends the round-trip check to these calls.
  if (!size_ok || std::memcmp(comp_buf.data(), s.ref.data(), s.ref.size()) != 0)
    mismatch(c, in, "a repeated compression gave a different stream");
  s.result->comp_s.push_back(t / s.comp_iters);

  poison(exp_buf, in);
  bool got_ok = true;
  t0 = Clock::now();
  for (int i = 0; i < s.exp_iters; ++i)
    got_ok &= c.expand(s.ref.data(), s.ref.size(), exp_buf.data(), n) == n;
  t = seconds_since(t0);
  if (!got_ok) mismatch(c, in, "a repeated expansion gave a different size");
  check_expanded(c, in, n, exp_buf);
  s.result->exp_s.push_back(t / s.exp_iters);
}

constexpr std::size_t kStackSize = 16u << 20;
constexpr std::uint64_t kPaint = 0xA5C3A5C3A5C3A5C3ull;

struct CallArgs {
  const std::function<void()>* call;
  MemUse use;
  bool threw;
};

void* call_thread(void* arg) {
  auto* a = static_cast<CallArgs*>(arg);
  alloc::begin();
  try {
    (*a->call)();
  } catch (...) {
    a->threw = true;
  }
  alloc::Tally t = alloc::end();
  a->use.heap = static_cast<long>(t.peak);
  a->use.allocs = static_cast<long>(t.count);
  return nullptr;
}

// Runs `call` on a thread whose stack is painted beforehand; the deepest
// overwritten word tells the stack used. The heap is counted by alloc_hook.
MemUse raw_use(const std::function<void()>& call) {
  MemUse failed;
  void* mem = ::mmap(nullptr, kStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mem == MAP_FAILED) return failed;
  // The lowest page stays unmapped-like so an overflow faults, not scribbles.
  const std::size_t guard = 4096;
  ::mprotect(mem, guard, PROT_NONE);
  auto* words = reinterpret_cast<std::uint64_t*>(static_cast<char*>(mem) + guard);
  const std::size_t nwords = (kStackSize - guard) / sizeof(std::uint64_t);
  for (std::size_t i = 0; i < nwords; ++i) words[i] = kPaint;

  CallArgs args{&call, {}, false};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstack(&attr, mem, kStackSize);
  pthread_t th;
  bool started = pthread_create(&th, &attr, call_thread, &args) == 0;
  pthread_attr_destroy(&attr);
  if (started) pthread_join(th, nullptr);

  std::size_t untouched = 0;
  while (untouched < nwords && words[untouched] == kPaint) ++untouched;
  ::munmap(mem, kStackSize);
  if (!started) return failed;
  if (args.threw) return MemUse{-2, -2, -2};
  args.use.stack = static_cast<long>((nwords - untouched) * sizeof(std::uint64_t));
  if (!alloc::available()) args.use.heap = args.use.allocs = -1;
  return args.use;
}

// What an empty call shows: thread control block, TLS and start-up frames
// at the top of the given stack.
long stack_baseline() {
  static long base = [] {
    MemUse u = raw_use([] {});
    return u.stack < 0 ? 0L : u.stack;
  }();
  return base;
}

}  // namespace

MemUse memory_use(const std::function<void()>& call) {
  long base = stack_baseline();
  MemUse u = raw_use(call);
  if (u.stack >= 0) u.stack = std::max(0L, u.stack - base);
  return u;
}

std::string memory_method() {
  std::string heap = alloc::available()
                         ? "heap KiB/n = most heap bytes held at once during one call / allocations it "
                           "made (malloc and friends replaced in this executable, so calls from the "
                           "libraries are counted; usable sizes, touched or not)"
                         : "heap = not measured in this build (sanitizers own malloc)";
  return heap + "; stack KiB c/e = deepest stack use of one compress / expand call on a fresh "
                "thread with a painted stack, net of an empty call's " +
         std::to_string(stack_baseline()) +
         " B; memory a library maps itself, and the caller's input and output buffers, are not counted";
}

std::vector<InputResult> run_benchmark(CodecList& codecs, const std::vector<Input>& inputs,
                                       const RunOptions& opt, std::vector<std::string>& dropped,
                                       const std::function<void(const std::string&)>& progress) {
  std::vector<bool> alive(codecs.size(), true);
  std::vector<InputResult> results;
  results.reserve(inputs.size());

  for (const Input& in : inputs) {
    if (progress) progress(in.label);
    InputResult r;
    r.label = in.label;
    r.bytes = in.data.size();
    r.generated = in.generated;
    r.codecs.resize(codecs.size());

    std::vector<std::uint8_t> comp_buf;
    std::vector<std::uint8_t> exp_buf(in.data.size() + 1);  // never empty: data() is never null
    std::vector<Slot> slots;

    for (std::size_t i = 0; i < codecs.size(); ++i) {
      if (!alive[i]) continue;
      Slot s;
      s.codec = codecs[i].get();
      s.result = &r.codecs[i];
      try {
        calibrate(s, in, comp_buf, exp_buf, opt.min_time);
      } catch (const CodecError& e) {
        std::string msg = codecs[i]->id() + " on " + in.label + ": " + e.what();
        if (!opt.keep_going) throw RoundTripError(msg);
        alive[i] = false;
        r.codecs[i].error = e.what();
        dropped.push_back(msg);
        continue;
      }
      slots.push_back(std::move(s));
    }

    // Interleaved: each repetition runs every codec once, starting one codec
    // later each time, so drift and noise spread evenly over all of them.
    for (int run = 0; run < opt.runs; ++run) {
      for (std::size_t k = 0; k < slots.size(); ++k) {
        Slot& s = slots[(k + run) % slots.size()];
        try {
          sample(s, in, comp_buf, exp_buf);
        } catch (const CodecError& e) {
          // A codec that worked in calibration and then failed is broken,
          // not unfinished: never keep going past that.
          throw RoundTripError(s.codec->id() + " on " + in.label + ": " + e.what());
        }
      }
    }

    if (opt.mem) {
      for (Slot& s : slots) {
        Codec* c = s.codec;
        const std::uint8_t* src = in.data.data();
        std::size_t n = in.data.size();
        std::uint8_t* cbuf = comp_buf.data();
        std::size_t cap = s.cap;
        s.result->comp_mem = memory_use([=] { c->compress(src, n, cbuf, cap); });
        std::uint8_t* ebuf = exp_buf.data();
        const std::vector<std::uint8_t>* ref = &s.ref;
        s.result->exp_mem = memory_use([=] { c->expand(ref->data(), ref->size(), ebuf, n); });
      }
    }
    for (Slot& s : slots) s.result->ok = true;
    results.push_back(std::move(r));
  }
  return results;
}

}  // namespace bench
