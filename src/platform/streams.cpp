#include "platform/streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace vudo {

void ByteInput::Skip(size_t n) {
  uint8_t scratch[4096];
  while (n > 0) {
    const size_t got = Read(scratch, n < sizeof scratch ? n : sizeof scratch);
    if (got == 0) return;
    n -= got;
  }
}

size_t ByteSource::Read(uint8_t* to, size_t n) {
  size_t take = n < Remaining() ? n : Remaining();
  if (take > 0) std::memcpy(to, data_ + position_, take);
  position_ += take;
  return take;
}

void MemorySink::Write(const uint8_t* data, size_t n) {
  uint64_t at = total_;
  total_ += n;
  if (!Keeps(total_)) {
    // Past the limit nothing more is kept; give back what was held.
    pieces_.clear();
    held_ = 0;
    return;
  }
  while (n > 0) {
    if (at == held_) AddPiece();
    // The last piece has room from at on: fill it.
    Piece& last = pieces_.back();
    size_t offset = static_cast<size_t>(at - (held_ - last.size));
    size_t take = std::min(n, last.size - offset);
    std::memcpy(last.bytes.get() + offset, data, take);
    data += take;
    n -= take;
    at += take;
  }
}

void BufferSink::Write(const uint8_t* data, size_t n) {
  if (n > capacity_ - total_) throw std::length_error("result larger than its buffer");
  std::memcpy(buffer_ + total_, data, n);
  total_ += n;
}

void MemorySink::AddPiece() {
  size_t size = pieces_.empty() ? FirstPieceSize : std::min(pieces_.back().size * 2, LargestPieceSize);
  // Never more room than the limit allows.
  if (keepLimit_ != INT64_MAX) size = static_cast<size_t>(std::min<uint64_t>(size, static_cast<uint64_t>(keepLimit_) - held_));
  pieces_.push_back(Piece{std::unique_ptr<uint8_t[]>(new uint8_t[size]), size});
  held_ += size;
}

void MemorySink::CopyTo(uint8_t* out) const {
  ForEachPiece([&out](const uint8_t* data, size_t n) {
    std::memcpy(out, data, n);
    out += n;
    return true;
  });
}

size_t FileInput::Read(uint8_t* to, size_t n) {
  size_t got = 0;
  while (got < n && !ended_ && taken_ < size_) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(n - got, size_ - taken_));
    const ssize_t r = ::read(fd_, to + got, want);
    if (r < 0) {
      if (errno == EINTR) continue;
      throw FileReadError(errno);
    }
    if (r == 0) ended_ = true;  // shorter than it was: Taken() shows it
    got += static_cast<size_t>(r);
    taken_ += static_cast<uint64_t>(r);
  }
  return got;
}

void FileOutput::Write(const uint8_t* data, size_t n) {
  while (n > 0) {
    const ssize_t put = ::write(fd_, data, n);
    if (put < 0) {
      if (errno == EINTR) continue;
      throw FileWriteError(errno);
    }
    data += put;
    n -= static_cast<size_t>(put);
    // Once per write, not per byte: the atomic costs nothing measurable.
    total_.fetch_add(static_cast<uint64_t>(put), std::memory_order_relaxed);
  }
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

FileRead ReadWholeFile(const std::string& name, std::vector<uint8_t>& bytes) {
  if (name.empty()) {
    errno = ENOENT;
    return FileRead::CannotOpen;
  }
  // Not blocking in open: a FIFO that no one writes to would otherwise hold
  // the call there forever. Reads block again as usual.
  FileDescriptor file(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.get() < 0) return FileRead::CannotOpen;
  struct stat info;
  if (::fstat(file.get(), &info) != 0) return FileRead::CannotOpen;
  if (S_ISDIR(info.st_mode)) {
    errno = EISDIR;
    return FileRead::CannotOpen;
  }
  int flags = ::fcntl(file.get(), F_GETFL);
  if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return FileRead::ReadFailed;
  bytes.clear();
  if (S_ISREG(info.st_mode) && info.st_size > 0) bytes.reserve(static_cast<size_t>(info.st_size));
  uint8_t chunk[8192];
  for (;;) {
    ssize_t got = ::read(file.get(), chunk, sizeof chunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      return FileRead::ReadFailed;
    }
    if (got == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  return FileRead::Done;
}

bool WriteWholeFile(const std::string& name, const MemorySink& content) {
  if (name.empty()) {
    errno = ENOENT;
    return false;
  }
  // Not blocking in open, as for reading: a FIFO without a reader fails
  // here (ENXIO) instead of holding the call. Writes block again as usual.
  FileDescriptor file(::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666));
  if (file.get() < 0) return false;
  int flags = ::fcntl(file.get(), F_GETFL);
  if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return false;
  bool written = content.ForEachPiece([&file](const uint8_t* bytes, size_t n) {
    while (n > 0) {
      ssize_t put = ::write(file.get(), bytes, n);
      if (put < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      bytes += put;
      n -= static_cast<size_t>(put);
    }
    return true;
  });
  // Closed in any case; a full device may show only here.
  bool closed = file.Close();
  return written && closed;
}

}  // namespace vudo
