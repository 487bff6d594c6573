// C++20 interface to libvudo, header-only over the four C functions of
// vudo.h (it adds no exports): whole buffers in, std::vector<std::byte> out,
// the capacity chosen here, failures thrown as vudo::error.
//
//   std::vector<std::byte> packed = vudo::compress(std::as_bytes(std::span(text)));
//   std::vector<std::byte> back = vudo::expand(packed);
//
// Memory the wrapper itself cannot get shows as std::bad_alloc.
#ifndef VUDO_HPP
#define VUDO_HPP

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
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

// Sizes and results of the format are signed 32-bit.
inline constexpr std::int32_t largest = INT32_MAX;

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

// The expanded size that a stream's 4-byte little-endian header announces;
// 0 when it announces nothing (0 or less) or is cut short.
inline std::int32_t header_size(const std::byte* header, std::size_t available) {
  if (available < 4) return 0;
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | std::to_integer<std::uint32_t>(header[i]);
  auto size = static_cast<std::int32_t>(v);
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

// Compresses data into one complete stream.
inline std::vector<std::byte> compress(std::span<const std::byte> data) {
  std::int32_t inLength = detail::input_length(data);
  std::int64_t bound = VUDO_COMPRESS_BOUND(inLength);
  std::int32_t capacity = bound < detail::largest ? static_cast<std::int32_t>(bound) : detail::largest;
  for (;;) {
    auto out = detail::room(capacity);
    std::int32_t outLength = capacity;
    std::int32_t code = CompressIt(data.data(), out.get(), &inLength, &outLength);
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
inline std::vector<std::byte> expand(std::span<const std::byte> stream) {
  std::int32_t inLength = detail::input_length(stream);
  std::int32_t capacity = detail::header_size(stream.data(), stream.size());
  auto out = detail::room(capacity);
  std::int32_t outLength = capacity;
  std::int32_t code = ExpandIt(stream.data(), out.get(), &inLength, &outLength);
  if (code < 0) detail::fail(code, "expand", "corrupt or truncated data");
  return detail::copy_out(out.get(), code);
}

// Compresses data into the file at path, created or replaced; returns the
// number of bytes written.
inline std::size_t compress_to_file(std::span<const std::byte> data, const std::string& path) {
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
