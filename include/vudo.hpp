// C++20 interface to libvudo, header-only over the C functions of vudo.h
// (it adds no exports): any contiguous range of bytes in (std::string,
// std::string_view, std::vector<std::uint8_t>, std::span<const std::byte>,
// ...), std::vector<std::byte> out or the caller's buffer filled, the
// capacity chosen here, failures thrown as vudo::error; and the streaming
// objects, vudo::expander and vudo::compressor, fed and emptied in pieces.
//
//   std::vector<std::byte> packed = vudo::compress(std::string_view("text, text, text"));
//   std::vector<std::byte> back = vudo::expand(packed);
//   std::size_t n = vudo::expand_into(packed, buffer);  // buffer: room for vudo::expanded_size(packed)
//
// Memory the wrapper itself cannot get shows as std::bad_alloc.
#ifndef VUDO_HPP
#define VUDO_HPP

#if !defined(__cplusplus) || (__cplusplus < 202002L && (!defined(_MSVC_LANG) || _MSVC_LANG < 202002L))
#error "vudo.hpp needs C++20 (std::span, concepts): compile with -std=c++20, or use the C functions of vudo.h"
#endif

#include <cerrno>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <ranges>
#include <span>
#include <stdexcept>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include "vudo.h"

namespace vudo {

// A failed call. code() is the library's result code (VUDO_RUN_FAILED,
// VUDO_DOES_NOT_FIT, VUDO_FILE_FAILED or VUDO_WRONG_SIZE). A file that could
// not be opened, read or written also keeps the system's reason:
// system_error() is its errno as a std::error_code (empty when the system
// gave none), and what() ends with its text ("...: cannot open: No such
// file or directory").
class error : public std::runtime_error {
 public:
  error(int code, const std::string& message, int errnum = 0)
      : std::runtime_error(errnum != 0 ? message + ": " + std::generic_category().message(errnum) : message),
        code_(code),
        system_(errnum != 0 ? std::error_code(errnum, std::generic_category()) : std::error_code()) {}
  int code() const noexcept { return code_; }
  std::error_code system_error() const noexcept { return system_; }

 private:
  int code_;
  std::error_code system_;
};

namespace detail {

template <class T>
concept byte_like = sizeof(T) == 1 && !std::same_as<std::remove_cv_t<T>, bool> &&
                    (std::integral<std::remove_cv_t<T>> || std::same_as<std::remove_cv_t<T>, std::byte>);

}  // namespace detail

// A contiguous, sized range of one-byte elements (char, unsigned char,
// std::uint8_t, char8_t, std::byte...). Built-in arrays are left out, so that
// a string literal's terminating zero is never taken in by mistake; pass
// std::string_view or std::span instead.
template <class R>
concept byte_range = std::ranges::contiguous_range<R> && std::ranges::sized_range<R> &&
                     detail::byte_like<std::remove_reference_t<std::ranges::range_reference_t<R>>> &&
                     !std::is_array_v<std::remove_cvref_t<R>>;

// The same, writable: room for expand_into.
template <class R>
concept writable_byte_range =
    byte_range<R> && !std::is_const_v<std::remove_reference_t<std::ranges::range_reference_t<R>>>;

namespace detail {

// Sizes and results of the format are signed 32-bit.
inline constexpr std::int32_t largest = INT32_MAX;

template <byte_range R>
std::span<const std::byte> bytes_of(const R& range) {
  return {reinterpret_cast<const std::byte*>(std::ranges::data(range)), std::ranges::size(range)};
}

template <writable_byte_range R>
std::span<std::byte> writable_bytes_of(R& range) {
  return {reinterpret_cast<std::byte*>(std::ranges::data(range)), std::ranges::size(range)};
}

// "vudo: WHAT: REASON", the reason chosen by the result code; runFailed is
// what a failed run means for this call.
[[noreturn]] inline void fail(std::int32_t code, const std::string& what, const char* runFailed) {
  const char* reason = code == VUDO_RUN_FAILED     ? runFailed
                       : code == VUDO_DOES_NOT_FIT ? "the result does not fit"
                       : code == VUDO_FILE_FAILED  ? "cannot open"
                                                   : "failed";
  throw error(code, "vudo: " + what + ": " + reason);
}

inline std::int32_t input_length(std::span<const std::byte> data) {
  if (data.size() > static_cast<std::size_t>(largest)) {
    throw error(VUDO_RUN_FAILED, "vudo: an input of " + std::to_string(data.size()) +
                                     " bytes is larger than the format's limit of 2147483647 bytes");
  }
  return static_cast<std::int32_t>(data.size());
}

// The expanded size that a stream's header announces; 0 when it announces
// nothing (0 or less) or is cut short, which ExpandIt then reports.
inline std::int32_t header_size(const std::byte* header, std::size_t available) {
  std::int32_t size = VudoExpandedSize(header, available < 4 ? 0 : 4);
  return size > 0 ? size : 0;
}

// Room for a result, left uninitialised: the header of a damaged stream may
// announce up to 2 GiB, and pages never written then cost nothing.
inline std::unique_ptr<std::byte[]> room(std::int32_t capacity) {
  return std::make_unique_for_overwrite<std::byte[]>(static_cast<std::size_t>(capacity) + 1);
}

inline std::vector<std::byte> copy_out(const std::byte* bytes, std::int32_t size) {
  return std::vector<std::byte>(bytes, bytes + size);
}

}  // namespace detail

// The expanded size that the stream's 4-byte header announces (0 for the
// empty result), which is the room that expand_into needs. Throws
// vudo::error (VUDO_RUN_FAILED) for fewer than 4 bytes. A damaged stream may
// announce more than it expands to.
template <byte_range R>
std::size_t expanded_size(const R& stream) {
  std::span<const std::byte> bytes = detail::bytes_of(stream);
  std::int32_t size = VudoExpandedSize(bytes.data(), bytes.size() < 4 ? 0 : 4);
  if (size < 0) detail::fail(size, "expanded_size", "shorter than the 4-byte header");
  return static_cast<std::size_t>(size);
}

// The exact stream's level, which compress writes when given none.
inline constexpr int exact_level = 6;

// Compresses data into one complete stream, at a level from 1 (fastest) to
// 9 (smallest). Level 6, the default, is the exact stream; every other
// level writes a valid stream that is not the exact one (see
// CompressItAtLevel). A level outside 1 to 9 throws vudo::error
// (VUDO_RUN_FAILED).
template <byte_range R>
std::vector<std::byte> compress(const R& input, int level = exact_level) {
  if (level < 1 || level > 9) {
    throw error(VUDO_RUN_FAILED, "vudo: compress: level " + std::to_string(level) + " is outside 1 to 9");
  }
  std::span<const std::byte> data = detail::bytes_of(input);
  std::int32_t inLength = detail::input_length(data);
  std::int64_t bound = VUDO_COMPRESS_BOUND(inLength);
  std::int32_t capacity = bound < detail::largest ? static_cast<std::int32_t>(bound) : detail::largest;
  for (;;) {
    auto out = detail::room(capacity);
    std::int32_t outLength = capacity;
    std::int32_t code = level == exact_level ? CompressIt(data.data(), out.get(), &inLength, &outLength)
                                             : CompressItAtLevel(data.data(), out.get(), &inLength, &outLength, level);
    if (code >= 0) return detail::copy_out(out.get(), code);
    // The bound is safe; the one retry, with the most any result can hold,
    // only guards against it being wrong.
    if (code != VUDO_DOES_NOT_FIT || capacity == detail::largest) {
      detail::fail(code, "compress", "cannot compress (out of memory)");
    }
    capacity = detail::largest;
  }
}

// Expands one complete stream; bytes after its end are ignored.
template <byte_range R>
std::vector<std::byte> expand(const R& input) {
  std::span<const std::byte> stream = detail::bytes_of(input);
  std::int32_t inLength = detail::input_length(stream);
  std::int32_t capacity = detail::header_size(stream.data(), stream.size());
  auto out = detail::room(capacity);
  std::int32_t outLength = capacity;
  std::int32_t code = ExpandIt(stream.data(), out.get(), &inLength, &outLength);
  if (code < 0) detail::fail(code, "expand", "corrupt or truncated data");
  return detail::copy_out(out.get(), code);
}

// Expands one complete stream into the caller's room (any writable byte
// range), with no allocation of the wrapper's own; returns the number of
// bytes written at its start. Throws vudo::error, VUDO_DOES_NOT_FIT when
// the result is larger than the room; on any failure the room is left as
// it was.
template <byte_range R, writable_byte_range Out>
std::size_t expand_into(const R& input, Out&& room) {
  std::span<const std::byte> stream = detail::bytes_of(input);
  std::span<std::byte> out = detail::writable_bytes_of(room);
  std::int32_t inLength = detail::input_length(stream);
  // No result is longer than the format's limit, so more room is never used.
  std::int32_t outLength =
      out.size() < static_cast<std::size_t>(detail::largest) ? static_cast<std::int32_t>(out.size()) : detail::largest;
  std::int32_t code = ExpandIt(stream.data(), out.data(), &inLength, &outLength);
  if (code < 0) detail::fail(code, "expand", "corrupt or truncated data");
  return static_cast<std::size_t>(code);
}

// Compresses data into the file at path, created or replaced; returns the
// number of bytes written.
template <byte_range R>
std::size_t compress_to_file(const R& input, const std::string& path) {
  std::span<const std::byte> data = detail::bytes_of(input);
  std::int32_t inLength = detail::input_length(data);
  errno = 0;
  std::int32_t code = CompressItToFile(data.data(), path.c_str(), &inLength);
  if (code == VUDO_FILE_FAILED) throw error(code, "vudo: " + path + ": cannot write", errno);
  if (code < 0) detail::fail(code, path, "cannot compress (out of memory)");
  return static_cast<std::size_t>(code);
}

// Expands the compressed file at path.
inline std::vector<std::byte> expand_from_file(const std::string& path) {
  // The header sizes the room; the library then reads the whole file itself.
  std::byte header[4] = {};
  std::size_t got = 0;
  errno = 0;
  if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
    got = std::fread(header, 1, sizeof header, file);
    std::fclose(file);
  } else {
    throw error(VUDO_FILE_FAILED, "vudo: " + path + ": cannot open", errno);
  }
  std::int32_t capacity = detail::header_size(header, got);
  auto out = detail::room(capacity);
  std::int32_t outLength = capacity;
  errno = 0;
  std::int32_t code = ExpandItFromFile(path.c_str(), out.get(), &outLength);
  if (code == VUDO_FILE_FAILED) throw error(code, "vudo: " + path + ": cannot open", errno);
  if (code < 0) detail::fail(code, path, "corrupt or truncated data");
  return detail::copy_out(out.get(), code);
}

// ---- Streams in pieces ----
//
// The objects of vudo.h's streaming functions, owned: move-only, freed by
// the destructor. Each is used by one thread at a time; separate objects are
// independent. A moved-from object may only be assigned to or destroyed.

// What one call took from its input and gave into its output, and whether
// the stream is complete (all of it out).
struct step {
  std::size_t taken = 0;
  std::size_t given = 0;
  bool ended = false;
};

namespace detail {

// One call of a streaming function on spans: it moves the buffers' pos on.
template <class Object, class Call>
step run_step(Object* object, Call call, std::span<const std::byte> in, std::span<std::byte> out, bool last,
              const char* what, const char* runFailed) {
  VudoInBuffer inBuffer{in.data(), in.size(), 0};
  VudoOutBuffer outBuffer{out.data(), out.size(), 0};
  std::int32_t code = call(object, &inBuffer, &outBuffer, last ? 1 : 0);
  if (code < 0) {
    if (code == VUDO_WRONG_SIZE) throw error(code, std::string("vudo: ") + what + ": the input is not the size declared");
    fail(code, what, runFailed);
  }
  return {inBuffer.pos, outBuffer.pos, code == VUDO_STREAM_END};
}

}  // namespace detail

// Expands a stream given in pieces of any size, in fixed memory:
//
//   vudo::expander x;
//   vudo::step s = x.expand(piece, room, /*last=*/false);  // s.taken, s.given, s.ended
//
// Input not taken is to be presented again, with what follows it. When
// s.ended, s.taken stops just past the stream: the rest is trailing data.
class expander {
 public:
  // Throws std::bad_alloc when the expander's memory cannot be had.
  expander() : object_(VudoExpanderCreate()) {
    if (object_ == nullptr) throw std::bad_alloc();
  }
  expander(expander&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  expander& operator=(expander&& other) noexcept {
    if (this != &other) {
      VudoExpanderFree(object_);
      object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
  }
  expander(const expander&) = delete;
  expander& operator=(const expander&) = delete;
  ~expander() { VudoExpanderFree(object_); }

  // Takes what it can of input and gives what it can into output. last:
  // input holds the end of all there is (only then is a stream cut short
  // told from one that goes on). Throws vudo::error (VUDO_RUN_FAILED) for a
  // damaged stream, or one cut short with last; the bytes given before
  // are the caller's to discard. After that, and after the end, reset().
  template <byte_range In, writable_byte_range Out>
  step expand(const In& input, Out&& output, bool last = false) {
    return detail::run_step(object_, VudoExpand, detail::bytes_of(input), detail::writable_bytes_of(output), last,
                            "expand", "corrupt or truncated data");
  }
  // Ready for a new stream.
  void reset() noexcept { VudoExpanderReset(object_); }
  // The size the stream's header announced (0 for empty data), or -1 before
  // the header has come.
  std::int64_t announced_size() const noexcept { return VudoExpanderSize(object_); }
  VudoExpander* get() const noexcept { return object_; }

 private:
  VudoExpander* object_;
};

// Compresses a stream given in pieces; the stream's header holds its size,
// so each stream starts with the number of bytes it will be given:
//
//   vudo::compressor c(6, 4);  // level, threads (0: one per core)
//   c.start(total);
//   vudo::step s = c.compress(piece, room, /*last=*/piece_is_the_end);
//
// At level 6 the stream is CompressIt's, bit for bit, however it is cut.
class compressor {
 public:
  // level 1 to 9; threads 1 or more, 0 for one per core, or
  // VUDO_THREADS_FROM_ENV to read VUDO_THREADS as CompressIt does. Throws
  // vudo::error (VUDO_RUN_FAILED) for a level outside 1 to 9, and
  // std::bad_alloc when the compressor cannot be made.
  explicit compressor(int level = exact_level, int threads = 1) {
    if (level < 1 || level > 9) {
      throw error(VUDO_RUN_FAILED, "vudo: compressor: level " + std::to_string(level) + " is outside 1 to 9");
    }
    object_ = VudoCompressorCreate(level, threads);
    if (object_ == nullptr) throw std::bad_alloc();
  }
  compressor(compressor&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  compressor& operator=(compressor&& other) noexcept {
    if (this != &other) {
      VudoCompressorFree(object_);
      object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
  }
  compressor(const compressor&) = delete;
  compressor& operator=(const compressor&) = delete;
  ~compressor() { VudoCompressorFree(object_); }

  // Begins a stream of size bytes (0 to 2^31 - 1), abandoning any other.
  // Throws vudo::error (VUDO_WRONG_SIZE) for any other size.
  void start(std::int64_t size) {
    std::int32_t code = VudoCompressorStart(object_, size);
    if (code == VUDO_WRONG_SIZE) {
      throw error(code, "vudo: compressor: a stream of " + std::to_string(size) +
                            " bytes is outside 0 to 2147483647");
    }
    if (code < 0) detail::fail(code, "compressor", "cannot start (out of memory)");
  }
  // Takes what it can of input and gives what it can of the stream into
  // output. last: input holds the end of the stream's input. Throws
  // vudo::error: VUDO_WRONG_SIZE for more input than declared, or last
  // before all of it (nothing of input taken); VUDO_RUN_FAILED when memory
  // or a thread could not be had, or no stream was started.
  template <byte_range In, writable_byte_range Out>
  step compress(const In& input, Out&& output, bool last = false) {
    return detail::run_step(object_, VudoCompress, detail::bytes_of(input), detail::writable_bytes_of(output), last,
                            "compress", "cannot compress (out of memory, or no stream started)");
  }
  VudoCompressor* get() const noexcept { return object_; }

 private:
  VudoCompressor* object_ = nullptr;
};

}  // namespace vudo

#endif  // VUDO_HPP
