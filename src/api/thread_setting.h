// VUDO_THREADS: how many threads one compression may use, read when a call
// starts. Only a plain decimal number counts; 0 asks for every core. Any
// other text (a sign, a space, a suffix) is treated as if the variable were
// unset, which is one thread: a typo must never change how a call runs, and
// the stream is the same either way.
#pragma once

#include <cstdlib>
#include <thread>

namespace vudo {

// More threads than this buy nothing on any machine this library meets, and
// a huge number must not turn into a huge allocation of worker state.
inline constexpr int MaxThreads = 256;

// The thread count a setting asks for: 1 for null, empty or malformed text.
inline int ThreadsFromSetting(const char* text) {
  if (text == nullptr || *text == '\0') return 1;
  long long value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return 1;
    // Past the cap the exact value no longer matters; stopping here keeps
    // a long string of digits from overflowing.
    if (value <= MaxThreads) value = value * 10 + (*p - '0');
  }
  if (value == 0) {
    const unsigned cores = std::thread::hardware_concurrency();
    value = cores > 0 ? cores : 1;
  }
  return value > MaxThreads ? MaxThreads : static_cast<int>(value);
}

// The thread count of a call starting now.
inline int ThreadsFromEnvironment() { return ThreadsFromSetting(std::getenv("VUDO_THREADS")); }

}  // namespace vudo
