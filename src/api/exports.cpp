// The four exported functions: argument checks, the guarded codec run, the
// capacity check and the copy-out. Each call builds its own codec state.
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "codec/codec_state.h"
#include "platform/streams.h"
#include "vudo.h"

namespace {

using vudo::ByteSource;
using vudo::CodecState;
using vudo::MemorySink;

enum class Direction { Compress, Expand };

// Null pointers where data is required are a failed run, not a crash.
bool ValidInput(const void* buffer, const int32_t* length) {
  return length != nullptr && (buffer != nullptr || *length <= 0);
}

ByteSource SourceOver(const void* buffer, int32_t length) {
  // A length of 0 or less is the empty input. The source is a view of the
  // caller's bytes: nothing is copied.
  return ByteSource(static_cast<const uint8_t*>(buffer), length > 0 ? static_cast<size_t>(length) : 0);
}

void RunCodec(Direction direction, ByteSource& source, MemorySink& dest) {
  auto state = std::make_unique<CodecState>();
  if (direction == Direction::Compress) {
    state->CompressStream(source, dest);
  } else {
    state->ExpandStream(source, dest);
  }
}

// Runs the codec into a sink bounded by the capacity, then hands the result
// over. Failures of the run give -1; a result larger than the capacity -2.
int32_t RunIntoBuffer(Direction direction, ByteSource& source, void* outBuffer, int32_t* outLength) {
  int32_t capacity = *outLength;
  try {
    MemorySink dest(capacity);
    RunCodec(direction, source, dest);
    if (static_cast<int64_t>(capacity) < static_cast<int64_t>(dest.Total())) return VUDO_DOES_NOT_FIT;
    int32_t size = static_cast<int32_t>(dest.Total());
    if (size > 0 && outBuffer == nullptr) return VUDO_RUN_FAILED;
    if (size > 0) dest.CopyTo(static_cast<uint8_t*>(outBuffer));
    *outLength = size;
    return size;
  } catch (...) {
    return VUDO_RUN_FAILED;
  }
}

}  // namespace

extern "C" {

VUDO_API int32_t CompressIt(const void* inBuffer, void* outBuffer, const int32_t* inLength,
                            int32_t* outLength) {
  if (!ValidInput(inBuffer, inLength) || outLength == nullptr) return VUDO_RUN_FAILED;
  ByteSource source = SourceOver(inBuffer, *inLength);
  return RunIntoBuffer(Direction::Compress, source, outBuffer, outLength);
}

VUDO_API int32_t ExpandIt(const void* inBuffer, void* outBuffer, const int32_t* inLength,
                          int32_t* outLength) {
  if (!ValidInput(inBuffer, inLength) || outLength == nullptr) return VUDO_RUN_FAILED;
  ByteSource source = SourceOver(inBuffer, *inLength);
  return RunIntoBuffer(Direction::Expand, source, outBuffer, outLength);
}

VUDO_API int32_t CompressItToFile(const void* inBuffer, const char* fileName, const int32_t* inLength) {
  if (!ValidInput(inBuffer, inLength)) return VUDO_RUN_FAILED;
  ByteSource source = SourceOver(inBuffer, *inLength);
  try {
    MemorySink dest;
    RunCodec(Direction::Compress, source, dest);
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
  return RunIntoBuffer(Direction::Expand, source, outBuffer, outLength);
}

}  // extern "C"
