// What the parts of the vudo tool share: the options of the run, the
// counts of its outcome, its messages and the names of files. Each part has
// its file, in the manner of zstd's programs/: options.cpp reads the
// command line, process.cpp handles one input (and walks directories),
// output_file.{h,cpp} makes outputs safely (temporary files, devices,
// signals), progress.h shows the work on a terminal.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace vudo_cli {

inline constexpr const char* kSuffix = ".vudo";
inline constexpr size_t kSuffixLength = 5;
// Sizes of the format are signed 32-bit.
inline constexpr int64_t kLargestInput = INT32_MAX;
// Threads by default, at most: see options.cpp.
inline constexpr int kDefaultThreads = 6;
// The most a compressor takes (VudoCompressorCreate).
inline constexpr int kMaxThreads = 256;

enum class Mode { Compress, Expand, Test, List };

struct Options {
  Mode mode = Mode::Compress;
  bool toStdout = false;
  bool force = false;
  bool removeInput = false;
  bool verbose = false;
  bool quiet = false;
  bool recursive = false;
  bool progress = true;  // on a terminal; --no-progress
  bool synchronous = false;  // --synchronous: outputs synced before they count as written
  // For the compressor: a count, 0 for one per core, or
  // VUDO_THREADS_FROM_ENV; as decided in main.
  int threads = 1;
  // -1 ... -9: 6, the default, is the exact stream; any other level a
  // valid stream that is not the exact one.
  int level = 6;
  const char* output = nullptr;
};

// Set by main before any file is handled, read by the rest.
extern Options g_options;
// A warning was given (trailing data): exit status 2 when nothing failed.
extern bool g_warned;
// A file was passed over (an existing output, a directory without -r, a
// FIFO...): as gzip, a warning, exit status 2 when nothing failed, -q or not.
extern bool g_skipped;
extern mode_t g_createMode;  // for outputs made from standard input, less the umask

// The sums of -l over every file, for its totals line.
struct ListTotals {
  int files = 0;
  int64_t compressed = 0;
  int64_t expanded = 0;
};
extern ListTotals g_listTotals;

// ---- Messages ----

void Report(const std::string& name, const std::string& reason);
void Warn(const std::string& text);
// A file left alone, unharmed: a warning, not a failure.
void Skip(const std::string& name, const std::string& reason);
std::string WithErrno(const char* what, int error);
const char* CodecReason(int32_t code, Mode mode);
std::string TooLarge();
// The ratio as the benchmark prints it, one meaning wherever it shows: the
// expanded size over the compressed one (3.000: a third of the size).
std::string Ratio(int64_t compressed, int64_t expanded);
std::string Speed(int64_t bytes, double seconds);

// ---- Names and writes ----

bool WriteAll(int fd, const unsigned char* data, size_t n);
std::string DirectoryOf(const std::string& path);
std::string BaseOf(const std::string& path);
bool EndsWithSuffix(const std::string& name);

// Handles one operand ("-" is standard input), walking it with -r when it
// is a directory. Returns true on success, or when it was passed over with
// a warning.
bool ProcessOne(const std::string& operand);

}  // namespace vudo_cli
