// One compression: the header, then the parser's codes through the block
// writer into the sink. On one thread it owns the window, the match finder
// and the block writer (about 480 KB together), on the heap, one per call;
// on several, see parallel/parallel_compressor.h.
#pragma once

#include <cstddef>

#include "compress/options.h"
#include "platform/streams.h"

namespace vudo {

// Writes the stream for the rest of source (its remaining bytes) to dest.
void CompressStream(ByteInput& source, ByteSink& dest, const CompressOptions& options = {});

}  // namespace vudo
