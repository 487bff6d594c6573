// Expansion of synthesized streams: thousands of valid streams in shapes our
// compressor does not write, each with the exact bytes it must give, and
// damaged streams with one defect each that the reader must reject.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "support/stream_synth.h"
#include "support/test_support.h"
#include "vudo.h"

namespace {

using vudo_synth::Block;
using vudo_synth::Bytes;
using vudo_synth::Chooser;
using vudo_synth::Defect;
using vudo_synth::Synthesized;

// Output buffers start out full of this byte, so a stray write shows as a changed one.
constexpr uint8_t kFill = 0xA5;
// Allocated past the capacity that ExpandIt is told, so an overrun of up to 16 bytes lands in
// memory the test owns and can inspect.
constexpr size_t kGuard = 16;

struct Call {
  int32_t code;
  int32_t outLength;
  bool untouched;  // every byte of the buffer past the result still kFill
  Bytes bytes;     // the result on success
};

// Capacity may be negative: an empty expected result is also tried with -1, and the buffer is then
// the guard alone.
Call ExpandInto(const Bytes& stream, int32_t capacity) {
  Bytes out(static_cast<size_t>(std::max(capacity, 0)) + kGuard, kFill);
  const int32_t inLength = static_cast<int32_t>(stream.size());
  int32_t outLength = capacity;
  Call r{ExpandIt(stream.data(), out.data(), &inLength, &outLength), outLength, false, {}};
  r.outLength = outLength;
  // On an error code nothing counts as result, so the whole buffer must still hold the fill. The
  // clamps to out.size() below keep a wrongly large code from moving an iterator past the end.
  const size_t kept = r.code > 0 ? static_cast<size_t>(r.code) : 0;
  r.untouched = std::all_of(out.begin() + static_cast<long>(std::min(kept, out.size())), out.end(),
                            [](uint8_t b) { return b == kFill; });
  if (r.code > 0 && kept <= out.size()) r.bytes.assign(out.begin(), out.begin() + r.code);
  return r;
}

std::string Mismatch(const Call& got, const Synthesized& s) {
  std::string m = "returned " + std::to_string(got.code) + " (expected " + std::to_string(s.expected.size()) + ")";
  if (got.code >= 0) {
    // The four-iterator form stops at the shorter range, so a length difference is reported too: 3
    // correct bytes out of 5 give "first wrong byte at 3".
    auto diff = std::mismatch(got.bytes.begin(), got.bytes.end(), s.expected.begin(), s.expected.end());
    if (diff.first != got.bytes.end() || diff.second != s.expected.end())
      m += ", first wrong byte at " + std::to_string(diff.first - got.bytes.begin());
  }
  if (!got.untouched) m += ", wrote past its result";
  return m;
}

constexpr int kReported = 20;

TEST(SynthesizedStreams, ValidStreamsExpandToExactlyTheirBytes) {
  constexpr uint64_t kSeeds = 6000;
  uint64_t seen = 0;
  int failures = 0;
  for (uint64_t seed = 0; seed < kSeeds; ++seed) {
    Chooser chooser(seed);
    const Synthesized s = vudo_synth::SynthesizeValid(chooser);
    seen |= s.features;
    const int32_t size = static_cast<int32_t>(s.expected.size());
    // Both sides of the capacity limit: the exact size must succeed, and one byte less must be
    // refused with the buffer and the passed length unchanged.
    const Call exact = ExpandInto(s.stream, size);
    const Call less = ExpandInto(s.stream, size - 1);
    std::string problem;
    if (exact.code != size || exact.outLength != size || exact.bytes != s.expected || !exact.untouched) {
      problem = "capacity " + std::to_string(size) + ": " + Mismatch(exact, s);
    } else if (less.code != VUDO_DOES_NOT_FIT || less.outLength != size - 1 || !less.untouched) {
      problem = "capacity " + std::to_string(size - 1) + ": returned " + std::to_string(less.code) +
                (less.untouched ? "" : ", buffer written");
    }
    // The count goes up for every bad seed; only the messages stop after kReported.
    if (!problem.empty() && ++failures <= kReported)
      ADD_FAILURE() << "seed " << seed << ", " << problem << "; " << s.Describe();
  }
  EXPECT_EQ(failures, 0) << "of " << kSeeds << " seeds";
  // The seeds must keep covering every form, or the test silently weakens.
  for (int f = 0; f < vudo_synth::kFeatureCount; ++f)
    EXPECT_TRUE(seen >> f & 1) << "no seed made the form " << vudo_synth::FeatureName(f);
}

class DamagedStreams : public testing::TestWithParam<Defect> {};

TEST_P(DamagedStreams, FailAndLeaveTheCallersBufferAlone) {
  constexpr uint64_t kSeeds = 2500;
  const Defect defect = GetParam();
  int failures = 0;
  for (uint64_t seed = 0; seed < kSeeds; ++seed) {
    // The stride exceeds kSeeds, so no two defects share a chooser seed.
    Chooser chooser(seed + 1000003 * static_cast<uint64_t>(defect));
    const Synthesized s = vudo_synth::SynthesizeDamaged(chooser, defect);
    // The run fails before any capacity is judged, ample or short.
    for (int32_t capacity : {s.header, s.header / 2}) {
      const Call r = ExpandInto(s.stream, capacity);
      // The reported length must still be the capacity passed in, not a partial count.
      if (r.code == VUDO_RUN_FAILED && r.outLength == capacity && r.untouched) continue;
      if (++failures <= kReported)
        ADD_FAILURE() << "seed " << seed << ", capacity " << capacity << ": returned " << r.code
                      << (r.untouched ? "" : ", buffer written") << "; " << s.Describe();
      // Leaves only the capacity loop, so a seed counts once however many capacities fail, and the
      // total stays a number of seeds.
      break;
    }
  }
  EXPECT_EQ(failures, 0) << "of " << kSeeds << " seeds";
}

INSTANTIATE_TEST_SUITE_P(EveryDefect, DamagedStreams,
                         testing::Values(Defect::kTruncated, Defect::kZeroRunPastCount, Defect::kIncompleteCode,
                                         Defect::kOverfullCode, Defect::kMatchBeforeStart,
                                         Defect::kSingleCodeOutOfRange, Defect::kSmallLengthTooLong,
                                         Defect::kCountAboveAlphabet),
                         [](const testing::TestParamInfo<Defect>& info) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, so every other character is replaced.
                           std::string name = vudo_synth::DefectName(info.param);
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

// Puts the size in front as four bytes, lowest first: 9 becomes 09 00 00 00. Shifting the unsigned
// value keeps negative headers well defined.
Bytes WithHeader(int32_t header, const Bytes& body) {
  Bytes s(4 + body.size());
  for (size_t i = 0; i < 4; ++i) s[i] = static_cast<uint8_t>(static_cast<uint32_t>(header) >> (8 * i));
  std::copy(body.begin(), body.end(), s.begin() + 4);
  return s;
}

// The synthesizer's writer against the format's two worked examples, so that
// a fault in the oracle itself shows here and not as a decoder failure.
TEST(SynthesizedStreams, WriterGivesTheWorkedExamples) {
  // A lone symbol is stored in the block's tables and its code takes no bits, so the body is 52
  // bits of tables, padded to 7 bytes.
  Block a;
  a.countField = 1;
  a.symbols.symbol = 'A';
  a.codes = {{'A', 0}};
  vudo_synth::BitWriter wa;
  vudo_synth::WriteBlock(wa, a);
  EXPECT_EQ(WithHeader(1, wa.Data()), vudo_test::FromHex("01 00 00 00 00 01 00 00 04 10 00"));

  Block b;
  b.countField = 4;
  b.lengthCode.count = 5;
  b.lengthCode.lengths.assign(19, 0);
  b.lengthCode.lengths[2] = 1;
  b.lengthCode.lengths[4] = 1;
  // The run stands for the zero length at index 3, so only indices 0, 1, 2 and 4 are written out.
  b.lengthCode.zeroRun = 1;
  b.symbols.count = 260;
  // Token 2 skips its value plus 20 symbols, and token 4 gives length 2. So 97 are absent up to
  // 'a', then come 'a', 'b' and 'c', 159 more are absent, and 259 follows: 97 + 3 + 159 + 1 = 260,
  // the count above.
  b.symbols.tokens = {{2, 77}, {4, 0}, {4, 0}, {4, 0}, {2, 139}, {4, 0}};
  b.distance.symbol = 2;
  // Three literals, then a match of 6 bytes from 3 back, which overlaps its own output:
  // "abcabcabc", the 9 bytes in the header.
  b.codes = {{'a', 0}, {'b', 0}, {'c', 0}, {259, 2}};
  vudo_synth::BitWriter wb;
  const std::vector<uint64_t> ends = vudo_synth::WriteBlock(wb, b);
  EXPECT_EQ(WithHeader(9, wb.Data()), vudo_test::FromHex("09 00 00 00 00 04 28 05 30 41 37 91 70 21 B0"));
  // The tables end at bit 76. Each literal takes 2 bits; the match takes 3, its symbol's 2 and one
  // extra distance bit, as the only distance class needs no code.
  EXPECT_EQ(ends, (std::vector<uint64_t>{76, 78, 80, 82, 85}));
}

}  // namespace
