// The one-shot exports and the version: argument checks, the guarded codec run, the
// capacity check and the copy-out. Each call builds its own compressor or
// decompressor, so calls share nothing; a compression reads VUDO_THREADS as
// it starts, so a host may change it between calls.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "api/thread_setting.h"
#include "compress/compressor.h"
#include "compress/levels/level_compressor.h"
#include "expand/decompressor.h"
#include "platform/streams.h"
#include "vudo.h"

namespace {

using vudo::ByteSource;
using vudo::MemorySink;

// Null pointers where data is required are a failed run, not a crash.
bool ValidInput(const void* buffer, const int32_t* length) {
  return length != nullptr && (buffer != nullptr || *length <= 0);
}

vudo::CompressOptions OptionsOfThisCall() {
  vudo::CompressOptions options;
  options.threads = vudo::ThreadsFromEnvironment();
  return options;
}

ByteSource SourceOver(const void* buffer, int32_t length) {
  // A length of 0 or less is the empty input. The source is a view of the
  // caller's bytes: nothing is copied.
  return ByteSource(static_cast<const uint8_t*>(buffer), length > 0 ? static_cast<size_t>(length) : 0);
}

// Hands a finished result of size bytes over: -2 when it is larger than
// the capacity, -1 when there is nowhere to put it.
int32_t HandOver(int64_t size, void* outBuffer, int32_t* outLength, const auto& copyTo) {
  if (static_cast<int64_t>(*outLength) < size) return VUDO_DOES_NOT_FIT;
  if (size > 0 && outBuffer == nullptr) return VUDO_RUN_FAILED;
  if (size > 0) copyTo(static_cast<uint8_t*>(outBuffer));
  *outLength = static_cast<int32_t>(size);
  return static_cast<int32_t>(size);
}

// A capacity that holds the worst case gets the stream written straight
// into it; otherwise the stream is collected first, so that a result that
// does not fit leaves the caller's buffer alone. compress(dest) writes the
// stream of inputSize bytes.
template <typename Compress>
int32_t CompressIntoBuffer(size_t inputSize, void* outBuffer, int32_t* outLength, const Compress& compress) {
  const int64_t bound = std::min<int64_t>(VUDO_COMPRESS_BOUND(static_cast<int64_t>(inputSize)), INT32_MAX);
  if (outBuffer != nullptr && *outLength >= bound) {
    try {
      vudo::BufferSink dest(static_cast<uint8_t*>(outBuffer), static_cast<size_t>(*outLength));
      compress(dest);
      *outLength = static_cast<int32_t>(dest.Total());
      return *outLength;
    } catch (...) {
      return VUDO_RUN_FAILED;
    }
  }
  try {
    // Bytes past the capacity are counted, not kept.
    MemorySink dest(*outLength);
    compress(dest);
    return HandOver(static_cast<int64_t>(dest.Total()), outBuffer, outLength,
                    [&dest](uint8_t* out) { dest.CopyTo(out); });
  } catch (...) {
    return VUDO_RUN_FAILED;
  }
}

// The result is expanded into a buffer of its own and copied out only once
// the whole stream has decoded, so a failure leaves the caller's buffer as
// it was. A result larger than the capacity is only checked, in fixed
// memory, since a damaged stream must still give -1.
int32_t ExpandIntoBuffer(const ByteSource& source, void* outBuffer, int32_t* outLength) {
  try {
    const int32_t size = vudo::ExpandedSize(source);
    if (size > *outLength) {
      vudo::ExpandStream(source, nullptr);
      return VUDO_DOES_NOT_FIT;
    }
    std::unique_ptr<uint8_t[]> result(new uint8_t[static_cast<size_t>(size) + vudo::ExpansionSlack()]);
    vudo::ExpandStream(source, result.get());
    return HandOver(size, outBuffer, outLength,
                    [&](uint8_t* out) { std::memcpy(out, result.get(), static_cast<size_t>(size)); });
  } catch (...) {
    return VUDO_RUN_FAILED;
  }
}

}  // namespace

extern "C" {

VUDO_API const char* VudoVersion(void) { return VUDO_VERSION_STRING; }

VUDO_API int32_t CompressIt(const void* inBuffer, void* outBuffer, const int32_t* inLength,
                            int32_t* outLength) {
  if (!ValidInput(inBuffer, inLength) || outLength == nullptr) return VUDO_RUN_FAILED;
  ByteSource source = SourceOver(inBuffer, *inLength);
  const vudo::CompressOptions options = OptionsOfThisCall();
  return CompressIntoBuffer(source.Remaining(), outBuffer, outLength,
                            [&](vudo::ByteSink& dest) { vudo::CompressStream(source, dest, options); });
}

VUDO_API int32_t CompressItAtLevel(const void* inBuffer, void* outBuffer, const int32_t* inLength,
                                   int32_t* outLength, int32_t level) {
  // Level 6 is CompressIt itself: the exact stream, its threads included.
  if (level == vudo::levels::ExactLevel) return CompressIt(inBuffer, outBuffer, inLength, outLength);
  if (level < vudo::levels::FastestLevel || level > vudo::levels::SmallestLevel) return VUDO_RUN_FAILED;
  if (!ValidInput(inBuffer, inLength) || outLength == nullptr) return VUDO_RUN_FAILED;
  const uint8_t* data = static_cast<const uint8_t*>(inBuffer);
  const size_t size = *inLength > 0 ? static_cast<size_t>(*inLength) : 0;
  const int threads = vudo::ThreadsFromEnvironment();
  return CompressIntoBuffer(size, outBuffer, outLength, [&](vudo::ByteSink& dest) {
    vudo::levels::CompressAtLevel(data, size, dest, level, threads);
  });
}

VUDO_API int32_t ExpandIt(const void* inBuffer, void* outBuffer, const int32_t* inLength,
                          int32_t* outLength) {
  if (!ValidInput(inBuffer, inLength) || outLength == nullptr) return VUDO_RUN_FAILED;
  ByteSource source = SourceOver(inBuffer, *inLength);
  return ExpandIntoBuffer(source, outBuffer, outLength);
}

VUDO_API int32_t CompressItToFile(const void* inBuffer, const char* fileName, const int32_t* inLength) {
  if (!ValidInput(inBuffer, inLength)) return VUDO_RUN_FAILED;
  ByteSource source = SourceOver(inBuffer, *inLength);
  const vudo::CompressOptions options = OptionsOfThisCall();
  try {
    MemorySink dest;
    vudo::CompressStream(source, dest, options);
    // Only a finished compression touches the file system.
    try {
      std::string name = fileName != nullptr ? fileName : "";
      if (!vudo::WriteWholeFile(name, dest)) return VUDO_FILE_FAILED;
    } catch (...) {
      return VUDO_FILE_FAILED;
    }
    return static_cast<int32_t>(dest.Total());
  } catch (...) {
    return VUDO_RUN_FAILED;
  }
}

VUDO_API int32_t ExpandItFromFile(const char* fileName, void* outBuffer, int32_t* outLength) {
  if (outLength == nullptr) return VUDO_RUN_FAILED;
  // Taking the name and opening the file are the file's part (-3); reading
  // its bytes belongs to the expansion, as a stream read would (-1).
  std::string name;
  try {
    name = fileName != nullptr ? fileName : "";
  } catch (...) {
    return VUDO_FILE_FAILED;
  }
  std::vector<uint8_t> bytes;
  try {
    switch (vudo::ReadWholeFile(name, bytes)) {
      case vudo::FileRead::Done:
        break;
      case vudo::FileRead::CannotOpen:
        return VUDO_FILE_FAILED;
      case vudo::FileRead::ReadFailed:
        return VUDO_RUN_FAILED;
    }
  } catch (...) {
    return VUDO_RUN_FAILED;
  }
  // Sizes and counts of the format are signed 32-bit.
  if (bytes.size() > static_cast<size_t>(INT32_MAX)) return VUDO_RUN_FAILED;
  ByteSource source(bytes.data(), bytes.size());
  return ExpandIntoBuffer(source, outBuffer, outLength);
}

}  // extern "C"
