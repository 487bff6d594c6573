#include "codec/codec_state.h"

#include "codec/bit_io.h"

namespace vudo {

void CodecState::ResetCodecState() {
  // A fresh record: every table, count and cursor starts at zero. The record
  // is one per run, so nothing from an earlier run can leak into this one.
  CodeTraceFn trace = CodeTrace;
  void* traceContext = CodeTraceContext;
  *this = CodecState();
  CodeTrace = trace;
  CodeTraceContext = traceContext;
}

void CodecState::CompressStream(ByteSource& source, ByteSink& dest) {
  ResetCodecState();
  Source = &source;
  Dest = &dest;
  UncompressedSize = static_cast<int32_t>(static_cast<uint32_t>(source.Remaining()));
  uint8_t header[HeaderBytes];
  for (int i = 0; i < HeaderBytes; ++i) {
    header[i] = static_cast<uint8_t>(static_cast<uint32_t>(UncompressedSize) >> (8 * i));
  }
  dest.Write(header, HeaderBytes);
  CompressBody();
}

void CodecState::ExpandStream(ByteSource& source, ByteSink& dest) {
  ResetCodecState();
  Source = &source;
  Dest = &dest;
  // A source too short to hold the header is not a stream.
  if (source.Remaining() < HeaderBytes) throw CorruptStream();
  uint8_t header[HeaderBytes];
  source.Read(header, HeaderBytes);
  uint32_t size = 0;
  for (int i = 0; i < HeaderBytes; ++i) size |= static_cast<uint32_t>(header[i]) << (8 * i);
  UncompressedSize = static_cast<int32_t>(size);
  ExpandBody();
}

}  // namespace vudo
