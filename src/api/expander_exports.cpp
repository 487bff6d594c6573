// The expander object's exports: argument checks around PieceExpander, and
// a failure that stays until the next reset.
#include <new>

#include "api/piece_buffers.h"
#include "expand/piece_expander.h"
#include "vudo.h"

struct VudoExpander {
  vudo::PieceExpander impl;
  int32_t failure = 0;  // the sticky result of a failed call, else 0
};

extern "C" {

VUDO_API VudoExpander* VudoExpanderCreate(void) { return new (std::nothrow) VudoExpander; }

VUDO_API void VudoExpanderFree(VudoExpander* expander) { delete expander; }

VUDO_API void VudoExpanderReset(VudoExpander* expander) {
  if (expander == nullptr) return;
  expander->impl.Reset();
  expander->failure = 0;
}

VUDO_API int32_t VudoExpand(VudoExpander* expander, VudoInBuffer* in, VudoOutBuffer* out, int last) {
  if (expander == nullptr) return VUDO_RUN_FAILED;
  if (expander->failure != 0) return expander->failure;
  if (!vudo::api::Usable(in) || !vudo::api::Usable(out)) return expander->failure = VUDO_RUN_FAILED;
  try {
    const auto result = expander->impl.Run(static_cast<const uint8_t*>(in->data), in->size, in->pos,
                                           static_cast<uint8_t*>(out->data), out->size, out->pos, last != 0);
    return result == vudo::PieceExpander::Result::End ? VUDO_STREAM_END : VUDO_STREAM_GOES_ON;
  } catch (...) {
    return expander->failure = VUDO_RUN_FAILED;
  }
}

VUDO_API int64_t VudoExpanderSize(const VudoExpander* expander) {
  return expander != nullptr ? expander->impl.Size() : -1;
}

}  // extern "C"
