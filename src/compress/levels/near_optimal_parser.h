// Levels 7 to 9: every useful match of each position from the tree finder,
// then the cheapest parse by the bit costs of the codes, found backwards
// over a segment of the input; the costs come from the code lengths that
// the parse before gave, so each pass is priced by the codes it will get.
// Block ends are chosen by cost: the segment's codes are counted in 4 KiB
// granules and the split with the fewest bits (tables included) is taken;
// then each block is parsed again by its own codes, and written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "compress/bit_writer.h"
#include "compress/levels/level_params.h"

namespace vudo::levels {

class NearOptimalParser {
 public:
  // Input bytes parsed at once (a segment ends sooner when its matches
  // fill the cache) and its granules, the candidate block ends.
  static constexpr int SegmentBytes = 1 << 17;
  static constexpr int GranuleBytes = 4096;

  explicit NearOptimalParser(const LevelParams& params);
  ~NearOptimalParser();
  NearOptimalParser(const NearOptimalParser&) = delete;
  NearOptimalParser& operator=(const NearOptimalParser&) = delete;

  // Writes the blocks of data[begin, end), whose matches may reach back to
  // dictStart, to bits.
  void WriteChunk(const uint8_t* data, size_t dictStart, size_t begin, size_t end, BitWriter& bits);

  // The working memory of one parser, in bytes.
  static size_t WorkingBytes();

 private:
  struct State;
  LevelParams params_;
  std::unique_ptr<State> state_;
};

}  // namespace vudo::levels
