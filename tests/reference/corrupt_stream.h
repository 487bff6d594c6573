// The one failure of reading a stream.
#pragma once

#include <stdexcept>

namespace vudo::reference {

// Raised for any stream that does not decode; the exported functions map it
// to their result code.
class CorruptStream : public std::runtime_error {
 public:
  CorruptStream() : std::runtime_error("Compressed file is corrupt") {}
};

}  // namespace vudo::reference
