#include "output_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

#include "cli.h"

namespace vudo_cli {
namespace {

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

}  // namespace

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

namespace {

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

}  // namespace

bool OutputFile::Create(const std::string& target) {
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

bool OutputFile::OpenInPlace(const std::string& target) {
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

bool OutputFile::Commit(mode_t mode, const struct stat* source, bool replace) {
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

void OutputFile::Discard() {
  if (fd_ >= 0) ::close(fd_), fd_ = -1;
  if (!path_.empty()) {
    SignalsBlocked blocked;
    ::unlink(path_.c_str());
    g_tempActive = 0;
    path_.clear();
  }
}

void OutputFile::FillSuffix(char* at, int attempt) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  uint64_t v = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) * 2654435761u ^
               static_cast<uint64_t>(::getpid()) << 20 ^ static_cast<uint64_t>(attempt);
  for (int i = 0; i < 6; ++i, v /= 62) at[i] = kLetters[v % 62];
}

bool OutputFile::LinkAs(const char* name) {
  if (::linkat(fd_, "", AT_FDCWD, name, AT_EMPTY_PATH) == 0) return true;
  if (errno != ENOENT && errno != EPERM) return false;
  return ::linkat(AT_FDCWD, ProcName().c_str(), AT_FDCWD, name, AT_SYMLINK_FOLLOW) == 0;
}

bool OutputFile::LinkIntoPlace(bool replace) {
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

bool OutputFile::MoveIntoPlace(bool replace) {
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

}  // namespace vudo_cli
