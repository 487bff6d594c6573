/*
 * Replaces the global new and delete operators with versions built on malloc and free, which also
 * keep a tally while a window is open. The new forms go through Allocate, which first asks
 * FailsNow whether this request must fail, then gets the memory and records it; the delete forms
 * go through Free. An AllocationWindow object switches the tally on and off. The tally is a single
 * state for the whole program, guarded by one mutex, so only one window should exist at a time.
 */
#include "fault/counting_allocator.h"

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <new>

namespace vudo_fault {

namespace {

struct WindowState {
  bool open = false;
  long attempts = 0;
  long failAt = 0;
  AllocationStats stats;
};

WindowState window;
// Constant-initialised, so usable by the first allocation of the program.
std::mutex windowLock;

// Counts requests, not successes, and only while a window is open. With failAt 3, attempts 1 and 2
// pass, the third fails and the fourth passes again; failAt 0 never matches, since the count is
// raised before it is compared.
bool FailsNow() {
  std::lock_guard<std::mutex> hold(windowLock);
  if (!window.open || ++window.attempts != window.failAt) return false;
  window.stats.injected = true;
  return true;
}

void* Allocate(std::size_t n, std::size_t align, bool nothrow) {
  if (FailsNow()) {
    if (nothrow) return nullptr;
    throw std::bad_alloc();
  }
  // malloc(0) may return null, which would be taken for exhaustion below.
  if (n == 0) n = 1;
  void* p = nullptr;
  // The plain forms pass 0 and so use malloc; memory from either branch can go to std::free.
  if (align > alignof(std::max_align_t)) {
    if (posix_memalign(&p, std::max(align, sizeof(void*)), n) != 0) p = nullptr;
  } else {
    p = std::malloc(n);
  }
  if (p == nullptr) {
    if (nothrow) return nullptr;
    throw std::bad_alloc();
  }
  std::lock_guard<std::mutex> hold(windowLock);
  if (window.open) {
    // Usable sizes on both sides, so that the balance is exact.
    ++window.stats.allocations;
    window.stats.liveBytes += static_cast<int64_t>(malloc_usable_size(p));
    window.stats.peakBytes = std::max(window.stats.peakBytes, window.stats.liveBytes);
  }
  return p;
}

void Free(void* p) noexcept {
  if (p == nullptr) return;
  std::unique_lock<std::mutex> hold(windowLock);
  if (window.open) {
    // Blocks taken before the window opened count too, so liveBytes can drop below zero.
    ++window.stats.frees;
    // The size must be read before std::free gives the block back.
    window.stats.liveBytes -= static_cast<int64_t>(malloc_usable_size(p));
  }
  hold.unlock();
  std::free(p);
}

}  // namespace

AllocationWindow::AllocationWindow(long failAt) {
  std::lock_guard<std::mutex> hold(windowLock);
  // Each window starts from zero, including the attempt number.
  window = WindowState();
  window.failAt = failAt;
  window.open = true;
}

AllocationWindow::~AllocationWindow() {
  std::lock_guard<std::mutex> hold(windowLock);
  window.open = false;
}

AllocationStats AllocationWindow::Stats() const {
  std::lock_guard<std::mutex> hold(windowLock);
  return window.stats;
}

}  // namespace vudo_fault

using vudo_fault::Allocate;
using vudo_fault::Free;

void* operator new(std::size_t n) { return Allocate(n, 0, false); }
void* operator new[](std::size_t n) { return Allocate(n, 0, false); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n, 0, true); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n, 0, true); }
void* operator new(std::size_t n, std::align_val_t a) { return Allocate(n, static_cast<std::size_t>(a), false); }
void* operator new[](std::size_t n, std::align_val_t a) { return Allocate(n, static_cast<std::size_t>(a), false); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return Allocate(n, static_cast<std::size_t>(a), true);
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return Allocate(n, static_cast<std::size_t>(a), true);
}

// Size and alignment arguments are ignored throughout, because Free asks malloc for the block's
// size.
void operator delete(void* p) noexcept { Free(p); }
void operator delete[](void* p) noexcept { Free(p); }
void operator delete(void* p, std::size_t) noexcept { Free(p); }
void operator delete[](void* p, std::size_t) noexcept { Free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Free(p); }
void operator delete(void* p, std::align_val_t) noexcept { Free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { Free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { Free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { Free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { Free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { Free(p); }
