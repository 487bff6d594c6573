// The streaming compressor's exports: argument checks, the thread count of
// each stream, and the result codes; the work is the PieceCompressor's. No
// exception crosses into the caller.
#include <algorithm>
#include <new>

#include "api/piece_buffers.h"
#include "api/thread_setting.h"
#include "compress/levels/level_params.h"
#include "compress/piece_compressor.h"
#include "vudo.h"

// The object behind the C handle.
struct VudoCompressor {
  VudoCompressor(int32_t level, int32_t threadSetting) : pieces(level), threads(threadSetting) {}
  vudo::PieceCompressor pieces;
  int32_t threads;  // as given to Create: a count, 0, or VUDO_THREADS_FROM_ENV
};

namespace {

using Step = vudo::PieceCompressor::Step;

int32_t CodeOf(Step step) {
  switch (step) {
    case Step::GoesOn:
      return VUDO_STREAM_GOES_ON;
    case Step::End:
      return VUDO_STREAM_END;
    case Step::WrongSize:
      return VUDO_WRONG_SIZE;
    case Step::RunFailed:
      break;
  }
  return VUDO_RUN_FAILED;
}

// The threads of a stream starting now.
int ThreadsOf(int32_t setting) {
  if (setting == VUDO_THREADS_FROM_ENV) return vudo::ThreadsFromEnvironment();
  if (setting == 0) return vudo::ThreadsFromSetting("0");
  return std::min<int32_t>(setting, vudo::MaxThreads);
}

}  // namespace

extern "C" {

VUDO_API VudoCompressor* VudoCompressorCreate(int32_t level, int32_t threads) {
  if (level < vudo::levels::FastestLevel || level > vudo::levels::SmallestLevel) return nullptr;
  if (threads < VUDO_THREADS_FROM_ENV) return nullptr;
  try {
    return new VudoCompressor(level, threads);
  } catch (...) {
    return nullptr;
  }
}

VUDO_API void VudoCompressorFree(VudoCompressor* compressor) { delete compressor; }

VUDO_API int32_t VudoCompressorStart(VudoCompressor* compressor, int64_t size) {
  if (compressor == nullptr) return VUDO_RUN_FAILED;
  try {
    return CodeOf(compressor->pieces.Start(size, ThreadsOf(compressor->threads)));
  } catch (...) {
    return VUDO_RUN_FAILED;
  }
}

VUDO_API int32_t VudoCompress(VudoCompressor* compressor, VudoInBuffer* in, VudoOutBuffer* out, int last) {
  if (compressor == nullptr) return VUDO_RUN_FAILED;
  if (!vudo::api::Usable(in) || !vudo::api::Usable(out)) {
    // A failure like any other: the stream cannot go on as the caller meant.
    try {
      compressor->pieces.FailStream();
    } catch (...) {
    }
    return VUDO_RUN_FAILED;
  }
  const uint8_t* from = in->data != nullptr ? static_cast<const uint8_t*>(in->data) + in->pos : nullptr;
  uint8_t* to = out->data != nullptr ? static_cast<uint8_t*>(out->data) + out->pos : nullptr;
  size_t taken = 0;
  size_t given = 0;
  try {
    const Step step =
        compressor->pieces.Compress(from, in->size - in->pos, taken, to, out->size - out->pos, given, last != 0);
    in->pos += taken;
    out->pos += given;
    return CodeOf(step);
  } catch (...) {
    return VUDO_RUN_FAILED;
  }
}

}  // extern "C"
