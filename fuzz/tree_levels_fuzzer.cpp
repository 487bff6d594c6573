// Round trips of the binary-tree finder and the near-optimal parse (levels 7 to 9) through both readers.
#include "level_roundtrip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static constexpr int kLevels[] = {7, 8, 9};
  return LevelRoundTrip(data, size, kLevels, sizeof kLevels / sizeof kLevels[0]);
}
