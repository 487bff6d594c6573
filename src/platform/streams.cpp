#include "platform/streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vudo {

size_t ByteSource::Read(uint8_t* to, size_t n) {
  size_t take = n < Remaining() ? n : Remaining();
  if (take > 0) std::memcpy(to, data_ + position_, take);
  position_ += take;
  return take;
}

void MemorySink::Write(const uint8_t* data, size_t n) {
  total_ += n;
  if (!Kept()) {
    // Past the limit nothing more is kept; give back what was held.
    std::vector<uint8_t>().swap(bytes_);
    return;
  }
  bytes_.insert(bytes_.end(), data, data + n);
}

void MemorySink::ExpectTotal(uint64_t total) {
  if (keepLimit_ >= 0 && total <= static_cast<uint64_t>(keepLimit_)) bytes_.reserve(total);
}

namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  // Closes now and reports whether the close succeeded.
  bool Close() {
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

}  // namespace

bool ReadWholeFile(const std::string& name, std::vector<uint8_t>& bytes) {
  if (name.empty()) {
    errno = ENOENT;
    return false;
  }
  FileDescriptor file(::open(name.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return false;
  struct stat info;
  if (::fstat(file.get(), &info) != 0) return false;
  if (S_ISDIR(info.st_mode)) {
    errno = EISDIR;
    return false;
  }
  bytes.clear();
  if (S_ISREG(info.st_mode) && info.st_size > 0) bytes.reserve(static_cast<size_t>(info.st_size));
  uint8_t chunk[8192];
  for (;;) {
    ssize_t got = ::read(file.get(), chunk, sizeof chunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  return true;
}

bool WriteWholeFile(const std::string& name, const uint8_t* bytes, size_t n) {
  if (name.empty()) {
    errno = ENOENT;
    return false;
  }
  FileDescriptor file(::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (file.get() < 0) return false;
  while (n > 0) {
    ssize_t put = ::write(file.get(), bytes, n);
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += put;
    n -= static_cast<size_t>(put);
  }
  return file.Close();
}

}  // namespace vudo
