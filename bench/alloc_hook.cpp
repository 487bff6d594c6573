/*
 * Defines malloc and its relatives on top of glibc's internal entry points and keeps running
 * totals of the usable bytes handed out and taken back. The helpers taken() and given_back(), and
 * realloc's own bookkeeping, feed two independent sets of figures: thread-local ones switched by
 * begin() and end(), and process-wide atomics switched by begin_all_threads() and
 * end_all_threads(). The counting path must not allocate, or it would re-enter these functions.
 */
#include "alloc_hook.h"

#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

#if defined(VUDO_BENCH_ALLOC_HOOK) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define HOOKED 1
#else
#define HOOKED 0
#endif

namespace {

// Plain constant-initialised TLS: usable from the very first malloc, before
// any constructor has run.
struct Counts {
  bool on;
  long long held;
  long long peak;
  long long count;
};
// The initial-exec model reaches the variable at a fixed offset from the thread pointer; dynamic
// TLS could call malloc on first access and recurse.
__thread Counts tally __attribute__((tls_model("initial-exec"))) = {false, 0, 0, 0};

// The process-wide window: lock-free, constant-initialised.
std::atomic<bool> all_on{false};
std::atomic<long long> all_held{0}, all_peak{0}, all_count{0};

void all_add(long long bytes, bool counted) {
  if (counted) all_count.fetch_add(1, std::memory_order_relaxed);
  long long now = all_held.fetch_add(bytes, std::memory_order_relaxed) + bytes;
  long long peak = all_peak.load(std::memory_order_relaxed);
  // A failed exchange reloads peak, so the loop retries only while now is still higher: with now
  // 400 and peak 350 it stores 400, but stops if another thread has meanwhile stored 450.
  while (now > peak && !all_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}

}  // namespace

namespace bench::alloc {

bool available() { return HOOKED; }

void begin() {
  tally.held = 0;
  tally.peak = 0;
  tally.count = 0;
  tally.on = true;
}

Tally end() {
  tally.on = false;
  return {static_cast<std::size_t>(tally.peak), static_cast<std::size_t>(tally.count)};
}

void begin_all_threads() {
  all_held.store(0);
  all_peak.store(0);
  all_count.store(0);
  all_on.store(true);
}

Tally end_all_threads() {
  all_on.store(false);
  return {static_cast<std::size_t>(all_peak.load()), static_cast<std::size_t>(all_count.load())};
}

}  // namespace bench::alloc

#if HOOKED

// glibc's own allocator, under its exported internal names.
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace {

inline void taken(void* p) {
  if (p && tally.on) {
    ++tally.count;
    tally.held += static_cast<long long>(malloc_usable_size(p));
    if (tally.held > tally.peak) tally.peak = tally.held;
  }
  if (p && all_on.load(std::memory_order_relaxed)) all_add(static_cast<long long>(malloc_usable_size(p)), true);
}

inline void given_back(void* p) {
  // A block allocated before begin() may be freed inside the window, so the
  // held figure can dip below zero; the peak still only grows from what the
  // window itself took.
  if (p && tally.on) tally.held -= static_cast<long long>(malloc_usable_size(p));
  if (p && all_on.load(std::memory_order_relaxed)) all_add(-static_cast<long long>(malloc_usable_size(p)), false);
}

bool valid_alignment(size_t a) { return a != 0 && (a & (a - 1)) == 0; }

}  // namespace

extern "C" {

void* malloc(size_t n) {
  void* p = __libc_malloc(n);
  taken(p);
  return p;
}

void* calloc(size_t n, size_t size) {
  void* p = __libc_calloc(n, size);
  taken(p);
  return p;
}

void* realloc(void* old, size_t n) {
  // Read once, so that before and the later update agree even if another thread opens the window
  // during the call.
  const bool all = all_on.load(std::memory_order_relaxed);
  // The old size must be taken now, since the block may be gone after the call. Growing from 104
  // to 200 usable bytes then adds 96 to held and one to count.
  long long before = old && (tally.on || all) ? static_cast<long long>(malloc_usable_size(old)) : 0;
  void* p = __libc_realloc(old, n);
  if (all) {
    if (p) all_add(static_cast<long long>(malloc_usable_size(p)) - before, true);
    else if (n == 0 && old) all_add(-before, false);
  }
  if (tally.on) {
    if (p) {
      ++tally.count;
      tally.held += static_cast<long long>(malloc_usable_size(p)) - before;
      if (tally.held > tally.peak) tally.peak = tally.held;
    } else if (n == 0 && old) {
      tally.held -= before;  // realloc(p, 0) freed it
    }
  }
  return p;
}

void* reallocarray(void* old, size_t n, size_t size) {
  size_t total;
  if (__builtin_mul_overflow(n, size, &total)) {
    errno = ENOMEM;
    return nullptr;
  }
  return realloc(old, total);
}

void free(void* p) {
  // Must come before the real free, because the usable size is read from the live block.
  given_back(p);
  __libc_free(p);
}

void* memalign(size_t alignment, size_t n) {
  void* p = __libc_memalign(alignment, n);
  taken(p);
  return p;
}

void* aligned_alloc(size_t alignment, size_t n) { return memalign(alignment, n); }

int posix_memalign(void** out, size_t alignment, size_t n) {
  // A power of two is not enough: 4 passes valid_alignment() but is no multiple of an 8-byte
  // pointer.
  if (!valid_alignment(alignment) || alignment % sizeof(void*) != 0) return EINVAL;
  void* p = __libc_memalign(alignment, n);
  if (!p) return ENOMEM;
  taken(p);
  *out = p;
  return 0;
}

void* valloc(size_t n) { return memalign(4096, n); }

// Rounds up to whole 4096-byte pages: 5000 becomes 8192.
void* pvalloc(size_t n) { return memalign(4096, (n + 4095) & ~size_t(4095)); }

}  // extern "C"

#endif
