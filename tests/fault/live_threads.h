// The threads of this process as the kernel counts them: a call that uses
// several threads must have none of them left when it returns.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace vudo_fault {

// The "Threads:" line of /proc/self/status, or -1 where it cannot be read.
// Through stdio, which allocates with malloc, so that a counting operator
// new does not see it.
inline int LiveThreads() {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return -1;
  char line[256];
  int n = -1;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, "Threads:", 8) == 0) {
      std::sscanf(line + 8, "%d", &n);
      break;
    }
  }
  std::fclose(f);
  return n;
}

// The count once it has come down to `expected`, or what it still is after
// two seconds: a thread that has been joined can stay counted for a moment
// while the kernel takes it down, but not for long.
inline int SettledThreads(int expected) {
  int n = LiveThreads();
  for (int i = 0; i < 2000 && n > expected; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    n = LiveThreads();
  }
  return n;
}

// The count with no call running: first a thread is started and joined, so
// that a helper thread a runtime starts with the first one (ThreadSanitizer
// has one) is already there, then the count must hold still for a moment.
inline int ThreadsAtRest() {
  std::thread([] {}).join();
  int n = LiveThreads();
  for (int steady = 0, i = 0; steady < 20 && i < 2000; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const int now = LiveThreads();
    steady = now == n ? steady + 1 : 0;
    n = now;
  }
  return n;
}

}  // namespace vudo_fault
