// The check both streaming objects make of the buffers a call hands them.
#pragma once

namespace vudo::api {

// A buffer a call may use: its position within its size, and bytes where
// it has room.
template <typename Buffer>
bool Usable(const Buffer* b) {
  return b != nullptr && b->pos <= b->size && (b->data != nullptr || b->pos == b->size);
}

}  // namespace vudo::api
