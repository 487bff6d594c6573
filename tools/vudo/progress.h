// Progress on a terminal while one file is compressed or expanded.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "cli.h"

namespace vudo_cli {

// Progress on a terminal, zstd's way: for work that takes over a second,
// one line on standard error rewritten in place, cleared when done, with
// the share done when the input's size is known. The counts shown are the
// tool's own, of what it fed the library and was given back; its state
// belongs to the thread that handles the files.
class Progress {
 public:
  // inputSize: the bytes the input holds, or 0 when not known.
  Progress(const std::string& name, uint64_t inputSize, bool expanding)
      : name_(name),
        inputSize_(inputSize),
        expanding_(expanding),
        enabled_(g_options.progress && !g_options.quiet && ::isatty(STDERR_FILENO)),
        start_(Clock::now()) {}
  ~Progress() {
    if (shown_) std::fprintf(stderr, "\r\033[K");
  }
  // Whether a new line is due: the counts are read only then.
  bool Due() {
    if (!enabled_) return false;
    const auto now = Clock::now();
    if (now - start_ < std::chrono::seconds(1) || now - last_ < std::chrono::milliseconds(200)) return false;
    last_ = now;
    return true;
  }
  // in: bytes read so far, out: bytes written.
  void Show(uint64_t in, uint64_t out) {
    shown_ = true;
    const double elapsed = std::chrono::duration<double>(Clock::now() - start_).count();
    char share[32] = "";
    if (inputSize_ > 0) {
      std::snprintf(share, sizeof share, "%3.0f%% of %.1f MB, ",
                    100.0 * static_cast<double>(std::min(in, inputSize_)) / static_cast<double>(inputSize_),
                    static_cast<double>(inputSize_) / 1e6);
    }
    const uint64_t compressed = expanding_ ? in : out;
    const uint64_t expanded = expanding_ ? out : in;
    std::fprintf(stderr, "\r\033[K%s: %s%.1f MB -> %.1f MB, ratio %s, %s", name_.c_str(), share,
                 static_cast<double>(in) / 1e6, static_cast<double>(out) / 1e6,
                 Ratio(static_cast<int64_t>(compressed), static_cast<int64_t>(expanded)).c_str(),
                 Speed(static_cast<int64_t>(expanded), elapsed).c_str());
  }

 private:
  using Clock = std::chrono::steady_clock;
  std::string name_;
  uint64_t inputSize_;
  bool expanding_;
  bool enabled_;
  bool shown_ = false;
  Clock::time_point start_;
  Clock::time_point last_{};
};

}  // namespace vudo_cli
