// Placeholder until the compression path lands; every call fails.
#include "codec/codec_state.h"
