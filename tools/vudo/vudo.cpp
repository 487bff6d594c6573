// vudo: compresses and expands files with the library's own code, in the
// manner of gzip and zstd. Both directions stream in fixed memory: the
// input is read as the codec needs it and the output written as it comes
// (an input of unknown size to compress is first copied to a temporary
// file, whose size the header records). Testing and listing check a stream
// without keeping its bytes. Bytes after the end of a stream are reported,
// as gzip does, so that a join made elsewhere is noticed. Outputs go to a
// temporary file beside the target, renamed into place only once complete
// and synced; -r walks directories. Installed as unvudo it is vudo -d, as
// vudocat vudo -dc.
#include <dirent.h>
#include <fcntl.h>
#include <getopt.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <vudo.h>

#include "api/thread_setting.h"
#include "compress/compressor.h"
#include "expand/corrupt_stream.h"
#include "expand/stream_expander.h"
#include "platform/streams.h"

#ifndef VUDO_VERSION
#define VUDO_VERSION "unknown"
#endif

namespace {

constexpr const char* kSuffix = ".vudo";
constexpr size_t kSuffixLength = 5;
// Sizes of the format are signed 32-bit.
constexpr int64_t kLargestInput = INT32_MAX;
// Threads by default, at most: see main.
constexpr int kDefaultThreads = 6;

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
  int threads = 1;  // for compressing, as decided in main
  const char* output = nullptr;
};

Options g_options;
// A warning was given (trailing data): exit status 2 when nothing failed.
bool g_warned = false;
// A file was passed over (an existing output, a directory without -r, a
// FIFO...): as gzip, a warning, exit status 2 when nothing failed, -q or not.
bool g_skipped = false;
mode_t g_createMode = 0666;  // for outputs made from standard input, less the umask

// ---- Messages ----

void Report(const std::string& name, const std::string& reason) {
  std::fprintf(stderr, "vudo: %s: %s\n", name.c_str(), reason.c_str());
}

void Warn(const std::string& text) {
  if (!g_options.quiet) std::fprintf(stderr, "vudo: %s\n", text.c_str());
}

// A file left alone, unharmed: a warning, not a failure.
void Skip(const std::string& name, const std::string& reason) {
  if (!g_options.quiet) Report(name, reason);
  g_skipped = true;
}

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

// ---- Removing a named temporary output when a signal ends the run ----

// Where the file system allows it the output is made unnamed (O_TMPFILE)
// and linked into place only when complete, so that no way of dying, not
// even SIGKILL, leaves anything behind. Elsewhere it has a hidden name
// beside the target, which these handlers remove: every signal whose
// default action ends the process, but the faults (a crash is a bug; the
// sanitizers report those themselves).
constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM, SIGPIPE, SIGXFSZ, SIGXCPU, SIGALRM,
                                  SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR,  SIGABRT};

char g_tempPath[PATH_MAX + 1];
volatile sig_atomic_t g_tempActive = 0;

extern "C" void RemoveTempAndDie(int sig) {
  if (g_tempActive) ::unlink(g_tempPath);
  // The handler was reset on entry; the signal, re-raised, ends the
  // process as soon as the handler returns.
  ::raise(sig);
}

void InstallSignalHandlers() {
  struct sigaction action {};
  action.sa_handler = RemoveTempAndDie;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (int sig : kEndingSignals) {
    struct sigaction old {};
    // A signal that was ignored when we started (nohup, background jobs,
    // SIGPIPE under some shells) stays ignored.
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(sig, &action, nullptr);
  }
}

// Blocks those signals while the temporary file's name and existence
// change together, so the handler never sees one without the other.
class SignalsBlocked {
 public:
  SignalsBlocked() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kEndingSignals) sigaddset(&set, sig);
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t old_;
};

// ---- Files ----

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

bool EndsWithSuffix(const std::string& name) {
  return name.size() >= kSuffixLength && name.compare(name.size() - kSuffixLength, kSuffixLength, kSuffix) == 0;
}

// The output file of one input. Normally a temporary file beside the
// target that becomes the target only through Commit, and is removed in
// every other case. A target that exists and is not a regular file (a
// device, a FIFO) is instead written into in place: replacing it by a
// regular file would destroy it (as root, /dev/null), and it holds nothing
// that a partial write could spoil the way it would a file's contents.
class OutputFile {
 public:
  ~OutputFile() { Discard(); }

  // Returns false (errno set) when the file cannot be created.
  bool Create(const std::string& target) {
    target_ = target;
    std::string base = BaseOf(target);
    // Room for the dot and the mkstemp suffix within a file name's limit.
    if (base.size() > 200) base.resize(200);
    pattern_ = DirectoryOf(target) + "/." + base + ".XXXXXX";
    if (pattern_.size() > PATH_MAX) {
      errno = ENAMETOOLONG;
      return false;
    }
    fd_ = ::open(DirectoryOf(target).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
      // Linking it needs either the privilege to link by descriptor or
      // /proc to name it by; with neither it is made named after all.
      if (::geteuid() == 0 || ::access(ProcName().c_str(), F_OK) == 0) {
        unnamed_ = true;
        return true;
      }
      ::close(fd_);
      fd_ = -1;
    } else if (errno == EACCES || errno == ENOENT || errno == ENOTDIR || errno == EROFS || errno == ENOSPC ||
               errno == EDQUOT) {
      return false;  // a named file would fail the same way
    }
    SignalsBlocked blocked;
    std::memcpy(g_tempPath, pattern_.c_str(), pattern_.size() + 1);
    fd_ = ::mkostemp(g_tempPath, O_CLOEXEC);
    if (fd_ < 0) return false;
    path_ = g_tempPath;
    g_tempActive = 1;
    return true;
  }

  // Opens the existing non-regular target for writing into it as it is:
  // no temporary file, nothing truncated, renamed, synced or given a mode.
  // A FIFO's open waits for a reader, as a shell's redirection does.
  // Returns false (errno set) on failure; EEXIST when it turned into a
  // regular file meanwhile, which is then not written.
  bool OpenInPlace(const std::string& target) {
    target_ = target;
    inPlace_ = true;
    fd_ = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd_ < 0) return false;
    struct stat info {};
    if (::fstat(fd_, &info) != 0 || S_ISREG(info.st_mode)) {
      const int error = S_ISREG(info.st_mode) ? EEXIST : errno;
      ::close(fd_);
      fd_ = -1;
      errno = error;
      return false;
    }
    return true;
  }

  // Where the output is written before Commit.
  int Fd() const { return fd_; }
  bool InPlace() const { return inPlace_; }

  // Gives the written file its mode (and the input file's owner, group and
  // times when there is one), syncs it (--synchronous) and puts it in place
  // as the target; an
  // existing target is replaced only when allowed. Returns false (errno
  // set) on any failure, and the target is then untouched. In place, it
  // only closes the target, which reports a late write error.
  bool Commit(mode_t mode, const struct stat* source, bool replace) {
    if (inPlace_) {
      int fd = fd_;
      fd_ = -1;
      return ::close(fd) == 0;
    }
    if (source != nullptr) {
      // Before the mode, which a change of owner could clear bits of. Only
      // root may give a file away; others keep the group where they belong
      // to it. Either is a nicety: a failure keeps the output.
      if (::geteuid() == 0) {
        (void)!::fchown(fd_, source->st_uid, source->st_gid);
      } else {
        (void)!::fchown(fd_, static_cast<uid_t>(-1), source->st_gid);
      }
    }
    if (::fchmod(fd_, mode) != 0) return false;
    if (source != nullptr) {
      struct timespec stamps[2] = {source->st_atim, source->st_mtim};
      ::futimens(fd_, stamps);  // only a nicety: a failure keeps the output
    }
    // As gzip and zstd, the data reach the disk when the system sees fit:
    // syncing every file made -r over thousands of small files several
    // times slower than gzip. With --synchronous the file and then its
    // name are synced before it counts as written.
    const bool sync = g_options.synchronous;
    if (sync && ::fsync(fd_) != 0) return false;
    if (unnamed_) {
      if (!LinkIntoPlace(replace)) return false;
    } else {
      int fd = fd_;
      fd_ = -1;
      if (::close(fd) != 0) return false;
      SignalsBlocked blocked;
      if (!MoveIntoPlace(replace)) return false;
      g_tempActive = 0;
      path_.clear();
    }
    if (sync) {
      int dir = ::open(DirectoryOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (dir < 0) return false;
      const bool synced = ::fsync(dir) == 0;
      ::close(dir);
      if (!synced) return false;
    }
    return true;
  }

  void Discard() {
    if (fd_ >= 0) ::close(fd_), fd_ = -1;
    if (!path_.empty()) {
      SignalsBlocked blocked;
      ::unlink(path_.c_str());
      g_tempActive = 0;
      path_.clear();
    }
  }

 private:
  // Six letters or digits from the clock, the process and the attempt.
  static void FillSuffix(char* at, int attempt) {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    uint64_t v = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) * 2654435761u ^
                 static_cast<uint64_t>(::getpid()) << 20 ^ static_cast<uint64_t>(attempt);
    for (int i = 0; i < 6; ++i, v /= 62) at[i] = kLetters[v % 62];
  }

  // The unnamed file under the name /proc gives its descriptor.
  std::string ProcName() const { return "/proc/self/fd/" + std::to_string(fd_); }

  // Gives the unnamed file a name: linkat by descriptor where permitted,
  // else through /proc.
  bool LinkAs(const char* name) {
    if (::linkat(fd_, "", AT_FDCWD, name, AT_EMPTY_PATH) == 0) return true;
    if (errno != ENOENT && errno != EPERM) return false;
    return ::linkat(AT_FDCWD, ProcName().c_str(), AT_FDCWD, name, AT_SYMLINK_FOLLOW) == 0;
  }

  // Links the unnamed file in as the target. A link fails on an existing
  // name, just as a refusal to replace needs; to replace, it is linked
  // under a hidden name first and renamed over the target, with the
  // signals held off so that nothing ends the run in between.
  bool LinkIntoPlace(bool replace) {
    if (!replace) {
      if (!LinkAs(target_.c_str())) return false;
    } else {
      SignalsBlocked blocked;
      bool linked = false;
      for (int attempt = 0; attempt < 100 && !linked; ++attempt) {
        // A made-up name; the link is what claims it, and fails if the
        // name is taken.
        std::memcpy(g_tempPath, pattern_.c_str(), pattern_.size() + 1);
        FillSuffix(g_tempPath + pattern_.size() - 6, attempt);
        linked = LinkAs(g_tempPath);
        if (!linked && errno != EEXIST) return false;
      }
      if (!linked) return false;
      g_tempActive = 1;
      if (::rename(g_tempPath, target_.c_str()) != 0) {
        const int error = errno;
        ::unlink(g_tempPath);
        g_tempActive = 0;
        errno = error;
        return false;
      }
      g_tempActive = 0;
    }
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

  bool MoveIntoPlace(bool replace) {
    if (replace) return ::rename(path_.c_str(), target_.c_str()) == 0;
    // Without -f, a target that appeared meanwhile is still not replaced.
    if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // File systems without RENAME_NOREPLACE: a hard link fails just as well
    // on an existing name.
    if (::link(path_.c_str(), target_.c_str()) != 0) return false;
    ::unlink(path_.c_str());
    return true;
  }

  std::string target_;
  std::string pattern_;  // of a hidden name beside the target
  std::string path_;     // the named temporary file, until renamed
  int fd_ = -1;
  bool unnamed_ = false;  // made with O_TMPFILE: no name until linked
  bool inPlace_ = false;
};

// ---- One input ----

// The ratio as the benchmark prints it, one meaning wherever it shows: the
// expanded size over the compressed one (3.000: a third of the size).
std::string Ratio(int64_t compressed, int64_t expanded) {
  if (compressed <= 0) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", static_cast<double>(expanded) / static_cast<double>(compressed));
  return text;
}

std::string Speed(int64_t bytes, double seconds) {
  if (seconds <= 0) return "- MB/s";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB/s", static_cast<double>(bytes) / seconds / 1e6);
  return text;
}

struct ListTotals {
  int files = 0;
  int64_t compressed = 0;
  int64_t expanded = 0;
};
ListTotals g_listTotals;

void PrintListLine(int64_t compressed, int64_t expanded, const std::string& name) {
  if (g_listTotals.files == 0) std::printf("%12s %12s %7s  %s\n", "compressed", "expanded", "ratio", "name");
  std::printf("%12lld %12lld %7s  %s\n", static_cast<long long>(compressed), static_cast<long long>(expanded),
              Ratio(compressed, expanded).c_str(), name.c_str());
}

// Progress on a terminal, zstd's way: for work that takes over a second,
// one line on standard error rewritten in place, cleared when done, with
// the share done when the input's size is known. Its state belongs to the
// thread that reads the input.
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

// The file being compressed or expanded, read as the codec needs it,
// reporting progress on the way. On several threads the output's count is
// another thread's, which it publishes for this one.
class ProgressInput final : public vudo::ByteInput {
 public:
  ProgressInput(vudo::FileInput& file, const vudo::FileOutput& out, Progress& progress)
      : file_(file), out_(out), progress_(progress) {}
  size_t Read(uint8_t* to, size_t n) override {
    const size_t got = file_.Read(to, n);
    if (progress_.Due()) progress_.Show(file_.Taken(), out_.Total());
    return got;
  }
  size_t Remaining() const override { return file_.Remaining(); }

 private:
  vudo::FileInput& file_;
  const vudo::FileOutput& out_;
  Progress& progress_;
};

// The file an expansion is written to, reporting progress on the way: a
// stream may expand far more than it is read.
class ProgressOutput final : public vudo::ByteSink {
 public:
  ProgressOutput(vudo::FileOutput& out, const vudo::FileInput& file, Progress& progress)
      : out_(out), file_(file), progress_(progress) {}
  void Write(const uint8_t* data, size_t n) override {
    out_.Write(data, n);
    if (progress_.Due()) progress_.Show(file_.Taken(), out_.Total());
  }

 private:
  vudo::FileOutput& out_;
  const vudo::FileInput& file_;
  Progress& progress_;
};

// An input of unknown size (a pipe, a terminal) copied to an unnamed
// temporary file, whose size the stream's header then records. Returns the
// file (or -1, errno set; EFBIG past the format's limit).
int SpoolToTemporaryFile(int in, int64_t& size) {
  const char* dir = std::getenv("TMPDIR");
  std::string folder = dir != nullptr && *dir != '\0' ? dir : "/tmp";
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::string pattern = folder + "/vudo-spool-XXXXXX";
    fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return -1;
    ::unlink(pattern.c_str());
  }
  std::vector<unsigned char> chunk(1 << 16);
  size = 0;
  int error = 0;
  for (;;) {
    const ssize_t got = ::read(in, chunk.data(), chunk.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    if (got == 0) {
      if (::lseek(fd, 0, SEEK_SET) == 0) return fd;
      error = errno;
      break;
    }
    if (size + got > kLargestInput) {
      error = EFBIG;
      break;
    }
    if (!WriteAll(fd, chunk.data(), static_cast<size_t>(got))) {
      error = errno;
      break;
    }
    size += got;
  }
  ::close(fd);
  errno = error;
  return -1;
}

// Compresses the input into out as it is read: fixed memory whatever the
// size. Reports its own failures.
bool CompressFile(const std::string& name, int in, const struct stat& inInfo, int out, const std::string& outName,
                  int64_t& inSize,
                  int64_t& outSize, double& seconds) {
  int source = in;
  // What is left of it: standard input may come part read.
  const off_t at = ::lseek(in, 0, SEEK_CUR);
  int64_t size = inInfo.st_size - (at > 0 ? at : 0);
  std::unique_ptr<int, void (*)(int*)> spoolCloser(nullptr, [](int* fd) { ::close(*fd); });
  if (!S_ISREG(inInfo.st_mode)) {
    source = SpoolToTemporaryFile(in, size);
    if (source < 0) {
      Report(name, errno == EFBIG ? TooLarge() : WithErrno("cannot read", errno));
      return false;
    }
    spoolCloser.reset(&source);
  }
  Progress progress(name, static_cast<uint64_t>(size), false);
  vudo::FileInput file(source, static_cast<uint64_t>(size));
  vudo::FileOutput dest(out);
  ProgressInput input(file, dest, progress);
  auto start = std::chrono::steady_clock::now();
  vudo::CompressOptions options;
  options.threads = g_options.threads;
  try {
    vudo::CompressStream(input, dest, options);
  } catch (const vudo::FileReadError& e) {
    Report(name, WithErrno("cannot read", e.error));
    return false;
  } catch (const vudo::FileWriteError& e) {
    Report(outName, WithErrno("cannot write", e.error));
    return false;
  } catch (...) {
    Report(name, CodecReason(VUDO_RUN_FAILED, Mode::Compress));
    return false;
  }
  seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The header already holds the size measured at the start.
  if (file.Taken() != static_cast<uint64_t>(size)) {
    Report(name, "changed size while being read");
    return false;
  }
  inSize = size;
  outSize = static_cast<int64_t>(dest.Total());
  return true;
}

// Counts the bytes of in not yet read, reading them only when in is not
// a regular file (where the size tells). Returns false (errno set) when a
// read fails.
bool CountRest(int in, int64_t& rest) {
  rest = 0;
  struct stat info {};
  const off_t at = ::lseek(in, 0, SEEK_CUR);
  if (at >= 0 && ::fstat(in, &info) == 0 && S_ISREG(info.st_mode)) {
    rest = std::max<int64_t>(info.st_size - at, 0);
    return true;
  }
  std::vector<unsigned char> chunk(1 << 16);
  for (;;) {
    const ssize_t got = ::read(in, chunk.data(), chunk.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) return true;
    rest += got;
  }
}

// What an expansion (or a check) of one input found.
struct Expansion {
  int64_t compressed = 0;  // the input's bytes, any after the stream included
  int64_t expanded = 0;
  int64_t trailing = 0;    // bytes after the end of the stream
  double seconds = 0;
};

// Expands the stream read from in to out as it comes, or with out -1
// checks it without keeping a byte: fixed memory whatever the size either
// way. Reports its own failures, naming the output outName.
bool ExpandFile(const std::string& name, int in, int out, const std::string& outName, Expansion& e) {
  // The share read of a file; a pipe's size is not known.
  struct stat info {};
  const off_t at = ::lseek(in, 0, SEEK_CUR);
  const uint64_t known = ::fstat(in, &info) == 0 && S_ISREG(info.st_mode) && at >= 0 && info.st_size > at
                             ? static_cast<uint64_t>(info.st_size - at)
                             : 0;
  Progress progress(name, known, true);
  // Read to its end, whatever its size: a pipe as well as a file.
  vudo::FileInput file(in, UINT64_MAX);
  vudo::FileOutput dest(out);
  ProgressInput input(file, dest, progress);
  ProgressOutput sink(dest, file, progress);
  const auto start = std::chrono::steady_clock::now();
  vudo::StreamExpansion r;
  try {
    r = vudo::ExpandFromInput(input, out >= 0 ? &sink : nullptr);
  } catch (const vudo::CorruptStream&) {
    Report(name, CodecReason(VUDO_RUN_FAILED, g_options.mode));
    return false;
  } catch (const vudo::FileReadError& error) {
    Report(name, WithErrno("cannot read", error.error));
    return false;
  } catch (const vudo::FileWriteError& error) {
    Report(outName, WithErrno("cannot write", error.error));
    return false;
  } catch (const std::bad_alloc&) {
    Report(name, "cannot expand (out of memory)");
    return false;
  }
  e.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  int64_t rest = 0;
  if (!CountRest(in, rest)) {
    Report(name, WithErrno("cannot read", errno));
    return false;
  }
  e.compressed = static_cast<int64_t>(r.readBytes) + rest;
  e.expanded = static_cast<int64_t>(r.size);
  e.trailing = static_cast<int64_t>(r.readBytes - r.streamBytes) + rest;
  return true;
}

bool WalkDirectory(const std::string& path, int fd, const struct stat& info);

// A FIFO opened without waiting reads as empty until a writer comes: wait
// for one (or for the end, when one came and went), as cat does. Returns
// false (errno set) when polling fails.
bool WaitForWriter(int fd) {
  struct pollfd p {};
  p.fd = fd;
  p.events = POLLIN;
  while (::poll(&p, 1, -1) < 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// Handles one operand ("-" is standard input). Returns true on success.
bool ProcessOne(const std::string& operand) {
  const Options& o = g_options;
  const bool fromStdin = operand == "-";
  const std::string name = fromStdin ? "stdin" : operand;
  const bool producesOutput = o.mode == Mode::Compress || o.mode == Mode::Expand;
  const bool toStdout = producesOutput && (o.toStdout || (fromStdin && o.output == nullptr));
  // As gzip: a symbolic link is followed only where no output file is made
  // from its name, or with -f; otherwise the link would be replaced by a
  // file (--rm) or a copy made beside it, neither likely meant.
  const bool refuseLinks = producesOutput && !toStdout && !o.force;

  // The input.
  int in = STDIN_FILENO;
  struct stat inInfo {};
  if (fromStdin) {
    if (o.mode != Mode::Compress && !o.force && ::isatty(STDIN_FILENO)) {
      Report(name, "compressed data not read from a terminal (use -f to force)");
      return false;
    }
  } else {
    // Not blocking in open: a FIFO that no one writes to would hold the
    // run there before its type could be seen.
    in = ::open(operand.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (refuseLinks ? O_NOFOLLOW : 0));
    if (in < 0) {
      int error = errno;
      struct stat linkInfo {};
      if (refuseLinks && error == ELOOP && ::lstat(operand.c_str(), &linkInfo) == 0 && S_ISLNK(linkInfo.st_mode)) {
        Report(name, "is a symbolic link; ignored (use -f to follow it)");
      } else {
        Report(name, WithErrno("cannot open", error));
      }
      return false;
    }
  }
  // Closes the input however this function ends.
  std::unique_ptr<int, void (*)(int*)> inCloser(fromStdin ? nullptr : &in, [](int* fd) { ::close(*fd); });
  if (::fstat(in, &inInfo) != 0) {
    Report(name, WithErrno("cannot open", errno));
    return false;
  }
  if (S_ISDIR(inInfo.st_mode)) {
    if (o.recursive) return WalkDirectory(operand, in, inInfo);
    Skip(name, "is a directory; ignored (use -r to compress or expand the files in it)");
    return true;
  }
  if (!fromStdin) {
    // As gzip: a device or a FIFO named as an input is most likely a slip
    // (and a FIFO would wait for a writer); with -f it is read as a
    // stream, as standard input is.
    if (!S_ISREG(inInfo.st_mode) && !o.force) {
      Skip(name, "is not a regular file or a directory; ignored (use -f to read it as a stream)");
      return true;
    }
    const int flags = ::fcntl(in, F_GETFL);
    if (flags < 0 || ::fcntl(in, F_SETFL, flags & ~O_NONBLOCK) != 0) {
      Report(name, WithErrno("cannot read", errno));
      return false;
    }
    if (S_ISFIFO(inInfo.st_mode) && !WaitForWriter(in)) {
      Report(name, WithErrno("cannot read", errno));
      return false;
    }
  }
  // Removing one name of a file that has others frees nothing and leaves
  // those names on the uncompressed data.
  if (o.removeInput && !fromStdin && !o.force && inInfo.st_nlink > 1) {
    unsigned long others = static_cast<unsigned long>(inInfo.st_nlink - 1);
    Skip(name, "has " + std::to_string(others) + (others == 1 ? " other link" : " other links") +
                   "; unchanged with --rm (use -f to remove this name anyway)");
    return true;
  }
  // A stream may be larger than what it expands to: only inputs to
  // compress are limited.
  if (o.mode == Mode::Compress && S_ISREG(inInfo.st_mode) && inInfo.st_size > kLargestInput) {
    Report(name, TooLarge());
    return false;
  }

  // Where the result goes.
  std::string target;
  bool inPlace = false;  // into an existing device or FIFO
  if (producesOutput && !toStdout) {
    if (o.output != nullptr) {
      target = o.output;
    } else if (o.mode == Mode::Compress) {
      if (EndsWithSuffix(operand) && !o.force) {
        Skip(name, "already has the .vudo suffix; unchanged (use -f to compress it again)");
        return true;
      }
      target = operand + kSuffix;
    } else {
      if (!EndsWithSuffix(operand)) {
        Skip(name, "name does not end in .vudo; ignored (use -o or -c)");
        return true;
      }
      target = operand.substr(0, operand.size() - kSuffixLength);
      if (BaseOf(target).empty()) {
        Skip(name, "no name left without the .vudo suffix (use -o or -c)");
        return true;
      }
    }
    struct stat outInfo {};
    if (::stat(target.c_str(), &outInfo) == 0) {
      if (!fromStdin && outInfo.st_dev == inInfo.st_dev && outInfo.st_ino == inInfo.st_ino) {
        Report(name, "input and output are the same file");
        return false;
      }
      if (!o.force) {
        Skip(target, "already exists; not overwritten (use -f to overwrite)");
        return true;
      }
      if (S_ISDIR(outInfo.st_mode)) {
        Report(target, "is a directory; not written");
        return false;
      }
      inPlace = !S_ISREG(outInfo.st_mode);
    }
  }
  if (toStdout && o.mode == Mode::Compress && !o.force && ::isatty(STDOUT_FILENO)) {
    Report(name, "compressed data not written to a terminal (use -f to force)");
    return false;
  }

  // The temporary output first: an unwritable directory shows before any
  // work, and an interrupt while reading leaves nothing behind either.
  OutputFile temp;
  if (!target.empty() && !(inPlace ? temp.OpenInPlace(target) : temp.Create(target))) {
    Report(target, errno == EEXIST ? std::string("changed into a regular file while being opened; not written")
                                   : WithErrno("cannot write", errno));
    return false;
  }

  int64_t expandedSize = 0;
  int64_t compressedSize = 0;
  int64_t trailing = 0;
  double seconds = 0;
  const int outFd = toStdout ? STDOUT_FILENO : temp.Fd();
  if (o.mode == Mode::Compress) {
    if (!CompressFile(name, in, inInfo, outFd, toStdout ? "stdout" : target, expandedSize, compressedSize, seconds)) {
      return false;
    }
  } else {
    // Streamed both ways: the result goes to the temporary output as it
    // comes, which a failure removes.
    Expansion e;
    if (!ExpandFile(name, in, o.mode == Mode::Expand ? outFd : -1, toStdout ? "stdout" : target, e)) return false;
    compressedSize = e.compressed;
    expandedSize = e.expanded;
    seconds = e.seconds;
    trailing = e.trailing;
    if (trailing > 0) {
      // As gzip: a warning, and exit status 2 unless -q.
      Warn(name + ": trailing data ignored: " + std::to_string(trailing) +
           (trailing == 1 ? " byte" : " bytes") + " after the end of the stream");
      if (!o.quiet) g_warned = true;
    }
    if (o.mode == Mode::List) {
      PrintListLine(compressedSize, expandedSize, name);
      ++g_listTotals.files;
      g_listTotals.compressed += compressedSize;
      g_listTotals.expanded += expandedSize;
      return true;
    }
    if (o.mode == Mode::Test) {
      if (o.verbose) {
        std::fprintf(stderr, "%s: OK, %lld bytes, %s\n", name.c_str(), static_cast<long long>(expandedSize),
                     Speed(expandedSize, seconds).c_str());
      }
      return true;
    }
  }

  if (!toStdout) {
    mode_t mode = fromStdin ? g_createMode : (inInfo.st_mode & 0777);
    if (!temp.Commit(mode, fromStdin ? nullptr : &inInfo, o.force)) {
      // One that appeared meanwhile is passed over as if it had been there.
      if (errno == EEXIST) {
        Skip(target, "already exists; not overwritten (use -f to overwrite)");
        return true;
      }
      Report(target, WithErrno("cannot write", errno));
      return false;
    }
  }

  if (o.verbose) {
    std::fprintf(stderr, "%s: %lld -> %lld bytes, ratio %s, %s%s%s\n", name.c_str(),
                 static_cast<long long>(o.mode == Mode::Compress ? expandedSize : compressedSize),
                 static_cast<long long>(o.mode == Mode::Compress ? compressedSize : expandedSize),
                 Ratio(compressedSize, expandedSize).c_str(), Speed(expandedSize, seconds).c_str(),
                 toStdout ? "" : " -> ", toStdout ? "" : target.c_str());
  }

  if (o.removeInput && !fromStdin && !toStdout) {
    // A device or a FIFO keeps nothing: the input is all there is of it.
    if (temp.InPlace()) {
      Skip(name, "kept, since the output is not a regular file (--rm)");
      return true;
    }
    // What follows the stream may be another one, joined on elsewhere.
    if (trailing > 0) {
      Warn(name + ": kept, since it holds more than the stream (--rm)");
      return true;
    }
    if (::unlink(operand.c_str()) != 0) {
      Report(name, WithErrno("cannot remove", errno));
      return false;
    }
  }
  return true;
}

// ---- Directories (-r) ----

// The directories being walked, from the operand down, so that a followed
// link to one of them (-f) is not walked again and again.
std::vector<std::pair<dev_t, ino_t>> g_walking;

std::string JoinPath(const std::string& directory, const std::string& name) {
  return !directory.empty() && directory.back() == '/' ? directory + name : directory + "/" + name;
}

// One entry met in a walk. Returns true on success or when it is skipped.
bool VisitEntry(const std::string& path) {
  const Options& o = g_options;
  struct stat info {};
  // A link's target decides what it is; a dangling link, or one refused,
  // is reported by ProcessOne.
  if (::stat(path.c_str(), &info) != 0) return ProcessOne(path);
  if (S_ISDIR(info.st_mode)) return ProcessOne(path);
  if (!S_ISREG(info.st_mode)) {
    // Not even with -f: a walk that met a FIFO would wait on it.
    Skip(path, "is not a regular file or a directory; ignored");
    return true;
  }
  // As gzip -r: compressing takes the files not yet compressed, expanding
  // (and -t, -l) the compressed ones; the others are passed over quietly.
  if (EndsWithSuffix(path) == (o.mode == Mode::Compress)) {
    if (o.verbose) {
      std::fprintf(stderr, "%s: %s\n", path.c_str(),
                   o.mode == Mode::Compress ? "already has the .vudo suffix; skipped"
                                            : "name does not end in .vudo; skipped");
    }
    return true;
  }
  return ProcessOne(path);
}

// Processes every entry of the directory open at fd, in name order.
bool WalkDirectory(const std::string& path, int fd, const struct stat& info) {
  for (const auto& [device, inode] : g_walking) {
    if (device == info.st_dev && inode == info.st_ino) {
      Report(path, "is a link to a directory being walked; not walked again");
      return false;
    }
  }
  int listFd = ::dup(fd);
  DIR* dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
  if (dir == nullptr) {
    Report(path, WithErrno("cannot read the directory", errno));
    if (listFd >= 0) ::close(listFd);
    return false;
  }
  // All names first: the outputs made while walking are not inputs.
  std::vector<std::string> names;
  bool good = true;
  for (;;) {
    errno = 0;
    struct dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) {
        Report(path, WithErrno("cannot read the directory", errno));
        good = false;
      }
      break;
    }
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      names.emplace_back(entry->d_name);
    }
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  g_walking.emplace_back(info.st_dev, info.st_ino);
  for (const std::string& name : names) good = VisitEntry(JoinPath(path, name)) && good;
  g_walking.pop_back();
  return good;
}

// ---- Command line ----

void PrintHelp() {
  std::printf(
      "Usage: vudo [OPTION]... [FILE]...\n"
      "Compress FILEs to FILE.vudo (by default), or expand them back.\n"
      "With no FILE, or when FILE is -, read standard input and write standard output.\n"
      "Inputs are kept unless --rm is given; an existing output is never replaced without -f.\n"
      "unvudo is vudo -d, and vudocat is vudo -dc.\n"
      "\n"
      "  -z, --compress     compress (the default)\n"
      "  -d, --decompress   expand FILE.vudo to FILE\n"
      "  -t, --test         check that each FILE decodes completely and consistently;\n"
      "                     write nothing. The format has no checksum: damage that\n"
      "                     still decodes is not found\n"
      "  -l, --list         list compressed size, expanded size, ratio (expanded\n"
      "                     / compressed) and name; expands each stream to check it\n"
      "  -c, --stdout       write to standard output, keep inputs\n"
      "  -o FILE, --output=FILE\n"
      "                     write the result to FILE (one input only); a device or\n"
      "                     FIFO is written into as it is\n"
      "  -r, --recursive    compress the files in each directory FILE and below it,\n"
      "                     except FILE.vudo ones; with -d, -t, -l only those\n"
      "  -f, --force        overwrite existing outputs; write compressed data to a\n"
      "                     terminal; read it from one; compress FILE.vudo again;\n"
      "                     follow symbolic links; read a device or FIFO named as\n"
      "                     FILE; --rm a file with other links\n"
      "  -T N, --threads=N  compress with N threads, 0 for one per core, at most %d\n"
      "                     (more than 24 work as 24); the default is VUDO_THREADS\n"
      "                     when set, else one per core up to %d. The output is\n"
      "                     the same for any N\n"
      "  -k, --keep         keep the input files (the default)\n"
      "      --rm           remove each input file once its output is in place\n"
      "      --synchronous  sync each output file and its folder to the disk before\n"
      "                     counting it as written (and removing the input)\n"
      "      --no-progress  no progress line (shown on a terminal for work that\n"
      "                     takes over a second)\n"
      "  -v, --verbose      report sizes, ratio and speed for each file\n"
      "  -q, --quiet        suppress warnings\n"
      "  -h, --help         show this help and exit\n"
      "  -V, --version      show the version and exit\n"
      "  -1 ... -9, --fast[=N], --best\n"
      "                     accepted and ignored: vudo has one way of compressing,\n"
      "                     so they change nothing\n"
      "\n"
      "Compressing puts one input into one stream: several inputs into one output\n"
      "(-c or -o) are refused, since a stream has no boundary to join them at.\n"
      "Inputs to compress are limited to 2147483647 bytes, the format's limit.\n"
      "Bytes after the end of a stream are reported as trailing data and ignored.\n"
      "Exit status, as gzip's: 0 when every file succeeded; 1 when any failed, or for\n"
      "a wrong command line; 2 for a warning when none failed: a file passed over\n"
      "unharmed (an existing output, a directory without -r...), even with -q, or\n"
      "trailing data, unless -q.\n",
      vudo::MaxThreads, kDefaultThreads);
}

// Standard output's buffer written out; false, reported, when it could
// not be (a full device, a closed pipe).
bool FlushStdout() {
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
  Report("stdout", WithErrno("cannot write", errno));
  return false;
}

[[noreturn]] void UsageError(const std::string& text) {
  std::fprintf(stderr, "vudo: %s\nTry 'vudo --help' for more information.\n", text.c_str());
  std::exit(1);  // as gzip and zstd: an error
}

// The count of -T/--threads: a number from 0 to the cap a compression
// has whoever asks (VUDO_THREADS alike).
constexpr int kMaxThreads = vudo::MaxThreads;
int ThreadCount(const char* text) {
  const char* p = text;
  long n = 0;
  while (*p >= '0' && *p <= '9' && n <= kMaxThreads) n = n * 10 + (*p++ - '0');
  if (p == text || *p != '\0' || n > kMaxThreads) {
    UsageError(std::string("-T needs a number of threads from 0 (one per core) to ") + std::to_string(kMaxThreads) +
               ", not '" + text + "'");
  }
  return static_cast<int>(n);
}

}  // namespace

int main(int argc, char** argv) {
  enum { kRm = 256, kFast, kBest, kNoProgress, kSynchronous };
  static const struct option kLong[] = {
      {"compress", no_argument, nullptr, 'z'}, {"decompress", no_argument, nullptr, 'd'},
      {"test", no_argument, nullptr, 't'},     {"list", no_argument, nullptr, 'l'},
      {"stdout", no_argument, nullptr, 'c'},   {"output", required_argument, nullptr, 'o'},
      {"force", no_argument, nullptr, 'f'},    {"keep", no_argument, nullptr, 'k'},
      {"rm", no_argument, nullptr, kRm},       {"verbose", no_argument, nullptr, 'v'},
      {"quiet", no_argument, nullptr, 'q'},    {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},  {"recursive", no_argument, nullptr, 'r'},
      {"fast", optional_argument, nullptr, kFast}, {"best", no_argument, nullptr, kBest},
      {"no-progress", no_argument, nullptr, kNoProgress}, {"synchronous", no_argument, nullptr, kSynchronous},
      {"threads", required_argument, nullptr, 'T'}, {nullptr, 0, nullptr, 0}};

  Options& o = g_options;
  bool compressFlag = false, expandFlag = false, testFlag = false, listFlag = false;
  const char* threadsText = nullptr;  // the last -T
  // The names gzip users know for expanding: unvudo is vudo -d, vudocat
  // vudo -dc (installed as links to vudo).
  const std::string self = argc > 0 ? BaseOf(argv[0]) : "vudo";
  if (self == "unvudo" || self == "vudocat") expandFlag = true;
  if (self == "vudocat") o.toStdout = true;
  opterr = 0;
  int c;
  while ((c = getopt_long(argc, argv, ":zdtlco:fkvqhVrT:123456789", kLong, nullptr)) != -1) {
    switch (c) {
      case 'z': compressFlag = true; break;
      case 'd': expandFlag = true; break;
      case 't': testFlag = true; break;
      case 'l': listFlag = true; break;
      case 'c': o.toStdout = true; break;
      case 'o': o.output = optarg; break;
      case 'f': o.force = true; break;
      case 'k': o.removeInput = false; break;
      case kRm: o.removeInput = true; break;
      case 'v': o.verbose = true, o.quiet = false; break;
      case 'q': o.quiet = true, o.verbose = false; break;
      case 'r': o.recursive = true; break;
      case 'T': threadsText = optarg; break;
      // Levels, for scripts written for gzip or zstd: there is one way of
      // compressing, fixed by the format's exactness.
      case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
      case kBest: break;
      // zstd's --fast=N, a number of 1 or more.
      case kFast:
        if (optarg != nullptr && (*optarg < '1' || *optarg > '9' || optarg[std::strspn(optarg, "0123456789")] != '\0')) {
          UsageError(std::string("--fast= needs a number from 1 on, not '") + optarg + "'");
        }
        break;
      case kNoProgress: o.progress = false; break;
      case kSynchronous: o.synchronous = true; break;
      case 'h': PrintHelp(); return FlushStdout() ? 0 : 1;
      case 'V': std::printf("vudo %s\n", VUDO_VERSION); return FlushStdout() ? 0 : 1;
      case ':':
        UsageError(std::string("option '") + argv[optind - 1] + "' needs " +
                   (optopt == 'T' || std::strncmp(argv[optind - 1], "--threads", 9) == 0 ? "a number" : "a file name"));
      default:
        if (optopt != 0) UsageError(std::string("unknown option '-") + static_cast<char>(optopt) + "'");
        UsageError(std::string("unknown option '") + argv[optind - 1] + "'");
    }
  }
  // -T decides; without it VUDO_THREADS, read as the library reads it for
  // its callers; without either, one per core up to a few (measured:
  // past that, more cores cost more time than they save on a busy
  // machine). The stream is the same for any count.
  const char* setting = std::getenv("VUDO_THREADS");
  if (threadsText != nullptr) {
    o.threads = ThreadCount(threadsText);
  } else if (setting != nullptr && *setting != '\0') {
    o.threads = vudo::ThreadsFromSetting(setting);
  } else {
    o.threads = std::min(kDefaultThreads, static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
  }
  if (o.threads == 0) o.threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  o.threads = std::min(o.threads, kMaxThreads);
  if (testFlag && listFlag) UsageError("-t and -l cannot be used together");
  if (compressFlag && (expandFlag || testFlag || listFlag)) UsageError("-z cannot be used with -d, -t or -l");
  o.mode = listFlag ? Mode::List : testFlag ? Mode::Test : expandFlag ? Mode::Expand : Mode::Compress;

  std::vector<std::string> operands(argv + optind, argv + argc);
  if (operands.empty()) operands.push_back("-");
  // gzip and zstd join members in one output; a vudo stream has no member
  // boundary, so a joined stream would expand to its first input alone.
  if (o.mode == Mode::Compress && (o.toStdout || o.output != nullptr) && (operands.size() > 1 || o.recursive)) {
    UsageError(std::string(o.toStdout ? "-c" : "-o") + " with " +
               (o.recursive ? "-r" : "several inputs") +
               " refused: a stream has no boundary between inputs, so expanding it would give back "
               "only the first (compress each file on its own, or tar them first)");
  }
  if (o.output != nullptr && o.recursive) UsageError("-o cannot be used with -r");
  if (o.output != nullptr) {
    if (o.toStdout) UsageError("-o and -c cannot be used together");
    if (o.mode == Mode::Test || o.mode == Mode::List) UsageError("-o cannot be used with -t or -l");
    if (operands.size() > 1) UsageError("-o takes one input only");
    if (*o.output == '\0') UsageError("-o needs a file name");
  }
  if (o.removeInput && (o.toStdout || o.mode == Mode::Test || o.mode == Mode::List)) {
    Warn("--rm ignored: it applies only where an output file is written");
    o.removeInput = false;
  }

  mode_t mask = ::umask(0);
  ::umask(mask);
  g_createMode = 0666 & ~mask;
  InstallSignalHandlers();

  bool allGood = true;
  for (const std::string& operand : operands) allGood = ProcessOne(operand) && allGood;
  if (o.mode == Mode::List && g_listTotals.files > 1) {
    std::printf("%12lld %12lld %7s  (totals)\n", static_cast<long long>(g_listTotals.compressed),
                static_cast<long long>(g_listTotals.expanded),
                Ratio(g_listTotals.compressed, g_listTotals.expanded).c_str());
  }
  if (!FlushStdout()) allGood = false;
  return !allGood ? 1 : g_warned || g_skipped ? 2 : 0;
}
