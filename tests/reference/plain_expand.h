// The plain decoder: the expansion as it was before the fast loop, kept
// apart in its own namespace as the oracle the optimised one is compared
// with (tests/test_decode_loop.cpp, fuzz/decode_diff_fuzzer.cpp). Its logic
// is meant to stay as it is; a change here weakens every comparison.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vudo::reference {

// Expands a whole stream (header included) into out and returns its size,
// or -1 for a stream that does not decode (out is then unspecified).
int64_t PlainExpand(const uint8_t* stream, size_t size, std::vector<uint8_t>& out);

}  // namespace vudo::reference
