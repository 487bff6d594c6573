// One expansion: the header, then the codes of block after block until the
// header's count of bytes is out.
#pragma once

#include <cstdint>

#include "expand/match_copy.h"
#include "platform/streams.h"

namespace vudo {

// Bytes a result buffer needs after the expanded size.
size_t ExpansionSlack();

// The expanded size that the stream's header states (0 for a header of 0
// or less); throws CorruptStream when the source cannot hold a header.
int32_t ExpandedSize(const ByteSource& source);

// Expands the stream in source (header included) into result, which has
// room for ExpandedSize() + ExpansionSlack() bytes; or, with result null,
// checks the stream without storing a byte. Throws CorruptStream for a
// stream that does not decode or runs out before the last byte.
void ExpandStream(const ByteSource& source, uint8_t* result);

// As ExpandStream, and returns the length of the stream in source: the
// header and the body up to the byte that holds the last bit read; for a
// header of 0 or less, the header and the empty body that a writer puts
// after it when they follow (stream_end.h). Bytes of source past it are
// not part of the stream.
size_t ExpandStreamLength(const ByteSource& source, uint8_t* result);
// The same with the fast loops' copies of `path`, or the portable ones on
// a machine that cannot take it: for tests of each.
size_t ExpandStreamLength(const ByteSource& source, uint8_t* result, CopyPath path);

}  // namespace vudo
