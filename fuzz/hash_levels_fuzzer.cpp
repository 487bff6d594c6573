// Round trips of the hash-table finder (levels 1 and 2) through both readers.
#include "level_roundtrip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static constexpr int kLevels[] = {1, 2};
  return LevelRoundTrip(data, size, kLevels, sizeof kLevels / sizeof kLevels[0]);
}
