// Drives the bit layer of a CodecState directly, for tests of the layers
// below the exported functions.
#pragma once

#include <cstdint>
#include <vector>

#include "codec/bit_io.h"
#include "platform/streams.h"

namespace vudo_test {

// A sink that records each write, to see how output is staged.
class RecordingSink final : public vudo::ByteSink {
 public:
  void Write(const uint8_t* data, size_t n) override {
    writes.push_back(n);
    bytes.insert(bytes.end(), data, data + n);
  }
  std::vector<size_t> writes;
  std::vector<uint8_t> bytes;
};

// Points the reader of state at body (the bytes after the header) and starts it.
inline void StartReadingBody(vudo::CodecState& state, const std::vector<uint8_t>& body) {
  state.Reader.Start(body.data(), body.data() + body.size());
}

// Places 16 bits in the reader's window, as the decoders see them.
inline void SetBitBuffer(vudo::CodecState& state, uint16_t bits) {
  state.Reader.Start(nullptr, nullptr);
  state.Reader.bits = static_cast<uint64_t>(bits) << 48;
  state.Reader.held = 16;
}

}  // namespace vudo_test
