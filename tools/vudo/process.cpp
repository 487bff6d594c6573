// One input of the vudo tool, compressed, expanded, tested or listed, and
// the walk of a directory (-r).
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <vudo.h>

#include "cli.h"
#include "output_file.h"
#include "progress.h"

namespace vudo_cli {
namespace {

// Reads and writes go in pieces of this size: past 128 KiB a larger piece
// bought nothing measurable (the codec's work dominates), and it keeps the
// tool's own buffers at half a MiB.
constexpr size_t kPiece = 256 * 1024;

// The library's streaming objects, made on first use and kept for the run:
// a compressor keeps its thread from one stream to the next, and either is
// ready for the next file after a Start or a Reset. They belong to the
// thread that handles the files, the tool's only one.
class Codecs {
 public:
  Codecs() = default;
  Codecs(const Codecs&) = delete;
  Codecs& operator=(const Codecs&) = delete;
  ~Codecs() {
    VudoExpanderFree(expander_);
    VudoCompressorFree(compressor_);
  }
  // Null when memory is short.
  VudoExpander* Expander() {
    if (expander_ == nullptr) expander_ = VudoExpanderCreate();
    return expander_;
  }
  VudoCompressor* Compressor() {
    if (compressor_ == nullptr) compressor_ = VudoCompressorCreate(g_options.level, g_options.threads);
    return compressor_;
  }

 private:
  VudoExpander* expander_ = nullptr;
  VudoCompressor* compressor_ = nullptr;
};

Codecs& TheCodecs() {
  static Codecs codecs;
  return codecs;
}

// Reads up to n bytes (fewer only at the end). Returns the count, or -1
// with errno set.
ssize_t ReadPiece(int fd, unsigned char* to, size_t n) {
  size_t got = 0;
  while (got < n) {
    const ssize_t r = ::read(fd, to + got, n - got);
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return static_cast<ssize_t>(got);
}

void PrintListLine(int64_t compressed, int64_t expanded, const std::string& name) {
  if (g_listTotals.files == 0) std::printf("%12s %12s %7s  %s\n", "compressed", "expanded", "ratio", "name");
  std::printf("%12lld %12lld %7s  %s\n", static_cast<long long>(compressed), static_cast<long long>(expanded),
              Ratio(compressed, expanded).c_str(), name.c_str());
}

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
                  int64_t& inSize, int64_t& outSize, double& seconds) {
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
  VudoCompressor* compressor = TheCodecs().Compressor();
  if (compressor == nullptr || VudoCompressorStart(compressor, size) < 0) {
    Report(name, CodecReason(VUDO_RUN_FAILED, Mode::Compress));
    return false;
  }
  Progress progress(name, static_cast<uint64_t>(size), false);
  std::vector<unsigned char> input(kPiece);
  std::vector<unsigned char> output(kPiece);
  VudoInBuffer from{input.data(), 0, 0};
  VudoOutBuffer to{output.data(), output.size(), 0};
  // The header holds the size measured at the start, so no more is read,
  // and the end of the stream's input is there.
  int64_t read = 0;
  int64_t written = 0;
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    if (from.pos == from.size && read < size) {
      const ssize_t got = ReadPiece(source, input.data(), static_cast<size_t>(std::min<int64_t>(kPiece, size - read)));
      if (got < 0) {
        Report(name, WithErrno("cannot read", errno));
        return false;
      }
      if (got == 0) {
        Report(name, "changed size while being read");
        return false;
      }
      from.size = static_cast<size_t>(got);
      from.pos = 0;
      read += got;
    }
    const int32_t result = VudoCompress(compressor, &from, &to, read == size);
    if (result < 0) {
      Report(name, CodecReason(VUDO_RUN_FAILED, Mode::Compress));
      return false;
    }
    if (to.pos > 0) {
      if (!WriteAll(out, output.data(), to.pos)) {
        Report(outName, WithErrno("cannot write", errno));
        return false;
      }
      written += static_cast<int64_t>(to.pos);
      to.pos = 0;
    }
    if (result == VUDO_STREAM_END) break;
    if (progress.Due()) progress.Show(static_cast<uint64_t>(read - static_cast<int64_t>(from.size - from.pos)),
                                      static_cast<uint64_t>(written));
  }
  seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  inSize = size;
  outSize = written;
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
  VudoExpander* expander = TheCodecs().Expander();
  if (expander == nullptr) {
    Report(name, "cannot expand (out of memory)");
    return false;
  }
  VudoExpanderReset(expander);
  Progress progress(name, known, true);
  std::vector<unsigned char> input(kPiece);
  std::vector<unsigned char> output(kPiece);
  VudoInBuffer from{input.data(), 0, 0};
  VudoOutBuffer to{output.data(), output.size(), 0};
  // Read to its end, whatever its size: a pipe as well as a file.
  int64_t read = 0;
  int64_t expanded = 0;
  bool ended = false;
  const auto start = std::chrono::steady_clock::now();
  bool stalled = false;  // the last call took nothing, with room to give
  for (;;) {
    // More input when all was taken, or when the expander left the end of
    // a piece for the bytes after it: what it left goes first.
    if ((from.pos == from.size || stalled) && !ended && from.size - from.pos < input.size()) {
      const size_t rest = from.size - from.pos;
      std::memmove(input.data(), input.data() + from.pos, rest);
      const ssize_t got = ReadPiece(in, input.data() + rest, input.size() - rest);
      if (got < 0) {
        Report(name, WithErrno("cannot read", errno));
        return false;
      }
      from.size = rest + static_cast<size_t>(got);
      from.pos = 0;
      read += got;
      ended = got == 0;
    }
    const size_t before = from.pos;
    const int32_t result = VudoExpand(expander, &from, &to, ended);
    stalled = from.pos == before && to.pos < to.size;
    if (result < 0) {
      Report(name, CodecReason(VUDO_RUN_FAILED, g_options.mode));
      return false;
    }
    // Out when the room is full or the stream complete: a stream may
    // expand far more than it is read.
    if (to.pos == to.size || (result == VUDO_STREAM_END && to.pos > 0)) {
      if (out >= 0 && !WriteAll(out, output.data(), to.pos)) {
        Report(outName, WithErrno("cannot write", errno));
        return false;
      }
      expanded += static_cast<int64_t>(to.pos);
      to.pos = 0;
    }
    if (result == VUDO_STREAM_END) break;
    if (progress.Due()) {
      progress.Show(static_cast<uint64_t>(read - static_cast<int64_t>(from.size - from.pos)),
                    static_cast<uint64_t>(expanded));
    }
  }
  e.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  int64_t rest = 0;
  if (!CountRest(in, rest)) {
    Report(name, WithErrno("cannot read", errno));
    return false;
  }
  // What the expander did not take lies after the stream, as does the rest.
  e.trailing = static_cast<int64_t>(from.size - from.pos) + rest;
  e.compressed = read + rest;
  e.expanded = expanded;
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

}  // namespace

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

namespace {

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

}  // namespace
}  // namespace vudo_cli
