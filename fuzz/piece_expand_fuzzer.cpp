// The expander object against ExpandIt, with the input and the output room
// cut into pieces the fuzz input chooses. The first byte picks the stream:
// bit 0 clear, the rest of the input is the stream as it stands (its claim
// kept modest); set, the synthesizer makes a valid stream (bits 1-4 zero)
// or one with a defect, steered by the rest. Bytes 1-8 seed the cuts. The
// expander must give exactly ExpandIt's bytes, fail exactly where it
// fails, and take exactly the stream's bytes.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "expand/corrupt_stream.h"
#include "expand/decompressor.h"
#include "platform/streams.h"
#include "support/piece_support.h"
#include "support/stream_synth.h"
#include "vudo.h"

namespace {

std::optional<size_t> InMemoryLength(const std::vector<uint8_t>& stream) {
  try {
    return vudo::ExpandStreamLength(vudo::ByteSource(stream.data(), stream.size()), nullptr);
  } catch (const vudo::CorruptStream&) {
    return std::nullopt;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 9 || size > (1u << 20)) return 0;
  uint64_t seed;
  std::memcpy(&seed, data + 1, 8);
  std::vector<uint8_t> stream;
  if (data[0] & 1) {
    vudo_synth::Chooser chooser(seed, data + 9, size - 9);
    vudo_synth::Limits limits;
    limits.maxOutput = 1 << 17;
    const unsigned kind = (data[0] >> 1) % (vudo_synth::kDefectKinds + 1);
    stream = kind == 0 ? vudo_synth::SynthesizeValid(chooser, limits).stream
                       : vudo_synth::SynthesizeDamaged(chooser, static_cast<vudo_synth::Defect>(kind), limits).stream;
  } else {
    stream.assign(data + 9, data + size);
    // Past 16 MiB a claim only slows the search down.
    if (stream.size() >= 4 && stream[3] != 0 && stream[3] < 0x80) stream[3] = 0;
  }
  const int32_t claim = VudoExpandedSize(stream.data(), static_cast<int32_t>(stream.size()));
  const int32_t inLength = static_cast<int32_t>(stream.size());
  std::vector<uint8_t> whole(static_cast<size_t>(std::max(claim, 0)) + 1);
  int32_t outLength = std::max(claim, 0);
  const int32_t code = ExpandIt(stream.data(), whole.data(), &inLength, &outLength);
  whole.resize(code > 0 ? static_cast<size_t>(code) : 0);
  const std::optional<size_t> length = InMemoryLength(stream);
  if ((code >= 0) != length.has_value()) __builtin_trap();

  VudoExpander* e = VudoExpanderCreate();
  if (e == nullptr) __builtin_trap();
  vudo_test::MixedCuts inCuts(seed), outCuts(seed * 0x9E3779B97F4A7C15ull);
  const vudo_test::Expanded x = vudo_test::ExpandWithCuts(e, stream, inCuts, outCuts, (data[0] & 0x40) != 0);
  VudoExpanderFree(e);
  if (x.stalled) __builtin_trap();
  if (code < 0) {
    if (x.result != VUDO_RUN_FAILED) __builtin_trap();
  } else {
    if (x.result != VUDO_STREAM_END || x.bytes != whole || x.taken != *length) __builtin_trap();
  }
  return 0;
}
