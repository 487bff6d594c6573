// The small platform layer under the codec: an in-memory source (a read-only
// view of bytes the caller owns), a destination interface with a growable
// in-memory implementation, and whole-file reading and writing over POSIX.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace vudo {

// The input of a compression, read front to back.
class ByteInput {
 public:
  virtual ~ByteInput() = default;
  // Copies up to n bytes on; fewer only at the end. Returns how many.
  virtual size_t Read(uint8_t* to, size_t n) = 0;
  // Bytes still to come (the size the stream's header records).
  virtual size_t Remaining() const = 0;
  // The bytes still to come where they already lie in memory, for a reader
  // that wants them all without a copy (null: read them); Skip then moves
  // past what it used.
  virtual const uint8_t* InMemory() const { return nullptr; }
  virtual void Skip(size_t n);
};

// Read-only view of the input of a run; the bytes stay the caller's.
class ByteSource final : public ByteInput {
 public:
  ByteSource(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  void SetPosition(size_t position) { position_ = position < size_ ? position : size_; }
  size_t Remaining() const override { return size_ - position_; }
  const uint8_t* Cursor() const { return data_ + position_; }

  size_t Read(uint8_t* to, size_t n) override;
  const uint8_t* InMemory() const override { return Cursor(); }
  void Skip(size_t n) override { SetPosition(position_ + (n < Remaining() ? n : Remaining())); }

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
};

// Growable in-memory destination. It keeps bytes only while the total stays
// within keepLimit; past that it counts them and drops what it held, so a
// result that cannot be handed over never costs more memory than the caller
// could have received.
//
// Written bytes go into pieces that grow from 16 KiB to 1 MiB and are never
// moved, so holding a result costs its size plus at most one piece, with no
// reallocation copies.
class MemorySink final : public ByteSink {
 public:
  explicit MemorySink(int64_t keepLimit = INT64_MAX) : keepLimit_(keepLimit) {}

  void Write(const uint8_t* data, size_t n) override;

  uint64_t Total() const { return total_; }
  // Copies the Total() bytes held to out.
  void CopyTo(uint8_t* out) const;
  // Calls f(data, size) for each stretch of the result, in order; stops and
  // returns false when f does.
  template <typename F>
  bool ForEachPiece(F&& f) const {
    uint64_t left = total_;
    for (const Piece& piece : pieces_) {
      size_t n = left < piece.size ? static_cast<size_t>(left) : piece.size;
      if (n > 0 && !f(piece.bytes.get(), n)) return false;
      left -= n;
    }
    return true;
  }

 private:
  struct Piece {
    std::unique_ptr<uint8_t[]> bytes;  // not a vector: no zeroing first
    size_t size;
  };
  static constexpr size_t FirstPieceSize = 16 * 1024;
  static constexpr size_t LargestPieceSize = 1024 * 1024;

  bool Keeps(uint64_t total) const { return keepLimit_ >= 0 && total <= static_cast<uint64_t>(keepLimit_); }
  void AddPiece();

  int64_t keepLimit_;
  uint64_t total_ = 0;
  uint64_t held_ = 0;  // room in all pieces together
  std::vector<Piece> pieces_;
};

// Writes straight into a buffer the caller provides, for a result known to
// fit; a write past its end is an error (std::length_error).
class BufferSink final : public ByteSink {
 public:
  BufferSink(uint8_t* buffer, size_t capacity) : buffer_(buffer), capacity_(capacity) {}
  void Write(const uint8_t* data, size_t n) override;
  size_t Total() const { return total_; }

 private:
  uint8_t* buffer_;
  size_t capacity_;
  size_t total_ = 0;
};

// A failed read or write of an open file, with the errno that said why.
struct FileReadError : std::runtime_error {
  explicit FileReadError(int e) : std::runtime_error("read failed"), error(e) {}
  int error;
};
struct FileWriteError : std::runtime_error {
  explicit FileWriteError(int e) : std::runtime_error("write failed"), error(e) {}
  int error;
};

// An open file read as the input of a compression, up to the size it had
// when it was measured. A read error raises FileReadError; Taken() tells
// afterwards whether the file delivered all it promised.
class FileInput final : public ByteInput {
 public:
  FileInput(int fd, uint64_t size) : fd_(fd), size_(size) {}
  size_t Read(uint8_t* to, size_t n) override;
  size_t Remaining() const override { return static_cast<size_t>(size_ - taken_); }
  uint64_t Taken() const { return taken_; }

 private:
  int fd_;
  uint64_t size_;
  uint64_t taken_ = 0;
  bool ended_ = false;
};

// Writes to an open file as the bytes come; a failed write raises
// FileWriteError.
//
// The count of bytes written belongs to whichever thread writes (on
// several threads, a block-writing worker, one at a time); it is published
// atomically so that another thread, such as the one that reads the input
// and shows progress, may read it at any time. The value read is a recent
// one, never a torn one.
class FileOutput final : public ByteSink {
 public:
  explicit FileOutput(int fd) : fd_(fd) {}
  void Write(const uint8_t* data, size_t n) override;
  uint64_t Total() const { return total_.load(std::memory_order_relaxed); }

 private:
  int fd_;
  std::atomic<uint64_t> total_{0};
};

// Reads a whole file: CannotOpen (errno set) when it cannot be opened or is
// a directory, ReadFailed when a read fails. Memory exhausted while holding
// the bytes raises std::bad_alloc.
enum class FileRead { Done, CannotOpen, ReadFailed };
FileRead ReadWholeFile(const std::string& name, std::vector<uint8_t>& bytes);

// Creates or truncates a file and writes all of bytes to it. Returns false
// when the file cannot be created, a write is short, or closing reports an
// error (a full device shows only there on some file systems).
bool WriteWholeFile(const std::string& name, const MemorySink& content);

}  // namespace vudo
