// The tool's shared state, messages and names of files.
#include "cli.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <vudo.h>

namespace vudo_cli {

Options g_options;
bool g_warned = false;
bool g_skipped = false;
// Holds until main takes the umask off: with a umask of 022 it becomes 0644.
mode_t g_createMode = 0666;
ListTotals g_listTotals;

void Report(const std::string& name, const std::string& reason) {
  std::fprintf(stderr, "vudo: %s: %s\n", name.c_str(), reason.c_str());
}

// Leaves g_warned alone, so a warning given through here does not by itself change the exit
// status.
void Warn(const std::string& text) {
  if (!g_options.quiet) std::fprintf(stderr, "vudo: %s\n", text.c_str());
}

void Skip(const std::string& name, const std::string& reason) {
  if (!g_options.quiet) Report(name, reason);
  g_skipped = true;
}

// error is the errno value as the caller read it, before the string work here could change it.
std::string WithErrno(const char* what, int error) {
  return std::string(what) + ": " + std::strerror(error);
}

const char* CodecReason(int32_t code, Mode mode) {
  switch (code) {
    case VUDO_RUN_FAILED:
      // Compressing cannot meet bad data; only memory can fail it.
      return mode == Mode::Compress ? "cannot compress (out of memory)" : "corrupt or truncated data";
    case VUDO_DOES_NOT_FIT:
      return "does not fit";
    case VUDO_FILE_FAILED:
      return "cannot open";
    default:
      return "failed";
  }
}

std::string TooLarge() {
  return "too large: the format holds at most " + std::to_string(kLargestInput) + " bytes (2 GiB - 1)";
}

// write may take fewer bytes than asked, so the loop goes on from where it stopped, and tries
// again when a signal interrupted it. On false, part of the data may already be written, and errno
// tells why.
bool WriteAll(int fd, const unsigned char* data, size_t n) {
  while (n > 0) {
    ssize_t put = ::write(fd, data, n);
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += put;
    n -= static_cast<size_t>(put);
  }
  return true;
}

// "a/b" gives "a", "/x" gives "/" rather than an empty name, and a bare "x" gives ".".
std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The size is compared first, since the unsigned subtraction would wrap for a name shorter than
// the suffix.
bool EndsWithSuffix(const std::string& name) {
  return name.size() >= kSuffixLength && name.compare(name.size() - kSuffixLength, kSuffixLength, kSuffix) == 0;
}

std::string Ratio(int64_t compressed, int64_t expanded) {
  if (compressed <= 0) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", static_cast<double>(expanded) / static_cast<double>(compressed));
  return text;
}

// Counts in millions: 50000000 bytes in 2 seconds give "25.0 MB/s".
std::string Speed(int64_t bytes, double seconds) {
  if (seconds <= 0) return "- MB/s";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB/s", static_cast<double>(bytes) / seconds / 1e6);
  return text;
}

}  // namespace vudo_cli
