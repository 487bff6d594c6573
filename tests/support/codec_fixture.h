// A sink that records each write, for tests of the layers below the
// exported functions.
#pragma once

#include <cstdint>
#include <vector>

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

}  // namespace vudo_test
