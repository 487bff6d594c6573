// The small platform layer under the codec: an in-memory source (a read-only
// view of bytes the caller owns), a destination interface with a growable
// in-memory implementation, and whole-file reading and writing over POSIX.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vudo {

// Read-only view of the input of a run; the bytes stay the caller's.
class ByteSource {
 public:
  ByteSource(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  size_t Size() const { return size_; }
  size_t Position() const { return position_; }
  void SetPosition(size_t position) { position_ = position < size_ ? position : size_; }
  size_t Remaining() const { return size_ - position_; }
  const uint8_t* Cursor() const { return data_ + position_; }

  // Copies up to n bytes from the position on; returns how many it copied.
  size_t Read(uint8_t* to, size_t n);

 private:
  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
};

// Where a run writes its result.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual void Write(const uint8_t* data, size_t n) = 0;
  // Room for the whole result of total bytes (plus slack bytes of scratch
  // after it) that the run fills in place instead of writing; null when the
  // sink cannot hold the result that way. Once granted, the result is those
  // total bytes and the run writes nothing else.
  virtual uint8_t* ResultInPlace(uint64_t total, size_t slack) {
    (void)total, (void)slack;
    return nullptr;
  }
};

// Growable in-memory destination. It keeps bytes only while the total stays
// within keepLimit; past that it counts them and drops what it held, so a
// result that cannot be handed over never costs more memory than the caller
// could have received.
class MemorySink final : public ByteSink {
 public:
  explicit MemorySink(int64_t keepLimit = INT64_MAX) : keepLimit_(keepLimit) {}

  void Write(const uint8_t* data, size_t n) override;
  uint8_t* ResultInPlace(uint64_t total, size_t slack) override;

  uint64_t Total() const { return total_; }
  const uint8_t* Data() const { return bytes_.get(); }

 private:
  bool Keeps(uint64_t total) const { return keepLimit_ >= 0 && total <= static_cast<uint64_t>(keepLimit_); }
  void Reserve(size_t capacity, size_t keep);  // keeps the first keep bytes

  int64_t keepLimit_;
  uint64_t total_ = 0;
  // Not a vector: a result filled in place needs no zeroing first.
  std::unique_ptr<uint8_t[]> bytes_;
  size_t capacity_ = 0;
};

// Reads a whole regular file. Returns false (errno set) when it cannot be
// opened, is not a regular file, or a read fails.
bool ReadWholeFile(const std::string& name, std::vector<uint8_t>& bytes);

// Creates or truncates a file and writes all of bytes to it. Returns false
// when the file cannot be created, a write is short, or closing reports an
// error (a full device shows only there on some file systems).
bool WriteWholeFile(const std::string& name, const uint8_t* bytes, size_t n);

}  // namespace vudo
