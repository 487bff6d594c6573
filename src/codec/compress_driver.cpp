// Placeholder until the compression path lands; every call fails.
#include "codec/codec_state.h"
namespace vudo {
void CodecState::CompressBody() { throw std::logic_error("compression is not built yet"); }
}  // namespace vudo
