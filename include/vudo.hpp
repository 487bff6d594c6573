// C++20 interface to libvudo, header-only over the C functions of vudo.h
// (it adds no exports): any contiguous range of bytes in (std::string,
// std::string_view, std::vector<std::uint8_t>, std::span<const std::byte>,
// ...), std::vector<std::byte> out or the caller's buffer filled, the
// capacity chosen here, failures thrown as vudo::error.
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

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <memory>
#include <ranges>
#include <span>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "vudo.h"

namespace vudo {

// A failed call. code() is the library's result code (VUDO_RUN_FAILED,
// VUDO_DOES_NOT_FIT or VUDO_FILE_FAILED).
class error : public std::runtime_error {
 public:
  error(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
  int code() const noexcept { return code_; }

 private:
  int code_;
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
  std::int32_t code = CompressItToFile(data.data(), path.c_str(), &inLength);
  if (code == VUDO_FILE_FAILED) throw error(code, "vudo: " + path + ": cannot write");
  if (code < 0) detail::fail(code, path, "cannot compress (out of memory)");
  return static_cast<std::size_t>(code);
}

// Expands the compressed file at path.
inline std::vector<std::byte> expand_from_file(const std::string& path) {
  // The header sizes the room; the library then reads the whole file itself.
  std::byte header[4] = {};
  std::size_t got = 0;
  {
    std::ifstream file(path, std::ios::binary);
    if (!file.is_open()) detail::fail(VUDO_FILE_FAILED, path, "");
    file.read(reinterpret_cast<char*>(header), sizeof header);
    got = static_cast<std::size_t>(file.gcount());
  }
  std::int32_t capacity = detail::header_size(header, got);
  auto out = detail::room(capacity);
  std::int32_t outLength = capacity;
  std::int32_t code = ExpandItFromFile(path.c_str(), out.get(), &outLength);
  if (code < 0) detail::fail(code, path, "corrupt or truncated data");
  return detail::copy_out(out.get(), code);
}

}  // namespace vudo

#endif  // VUDO_HPP
