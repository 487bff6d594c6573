#include "platform/streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
  uint64_t held = total_;
  total_ += n;
  if (!Keeps(total_)) {
    // Past the limit nothing more is kept; give back what was held.
    bytes_.reset();
    capacity_ = 0;
    return;
  }
  if (total_ > capacity_) Reserve(std::max<size_t>(total_, capacity_ * 2), held);
  if (n > 0) std::memcpy(bytes_.get() + held, data, n);
}

uint8_t* MemorySink::ResultInPlace(uint64_t total, size_t slack) {
  if (!Keeps(total) || total_ != 0) return nullptr;
  if (total + slack > capacity_) Reserve(total + slack, 0);
  total_ = total;
  return bytes_.get();
}

void MemorySink::Reserve(size_t capacity, size_t keep) {
  auto bigger = std::unique_ptr<uint8_t[]>(new uint8_t[capacity]);
  if (keep > 0) std::memcpy(bigger.get(), bytes_.get(), keep);
  bytes_ = std::move(bigger);
  capacity_ = capacity;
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
