// One compression: the header, then the parser's codes through the block
// writer into the sink. Owns the window, the match finder and the block
// writer (about 190 KB together), so it lives on the heap, one per call.
#pragma once

#include "platform/streams.h"

namespace vudo {

// Writes the stream for the rest of source (its remaining bytes) to dest.
void CompressStream(ByteInput& source, ByteSink& dest);

}  // namespace vudo
