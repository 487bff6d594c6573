// Round trips of the hash-chain finder with greedy and lazy parses (levels 3 to 5) through both readers.
#include "level_roundtrip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static constexpr int kLevels[] = {3, 4, 5};
  return LevelRoundTrip(data, size, kLevels, sizeof kLevels / sizeof kLevels[0]);
}
