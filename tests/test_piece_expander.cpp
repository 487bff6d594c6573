// The expander object (VudoExpand) against the expansion of the whole
// stream in memory (ExpandIt): the same bytes, the same failures, and
// exactly the stream's bytes taken, for every way of cutting its input and
// its output room into pieces, on the corpus, on synthesized streams (valid
// and damaged), on every cut of a stream, and on empty streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "expand/corrupt_stream.h"
#include "expand/decompressor.h"
#include "support/level_support.h"
#include "support/piece_support.h"
#include "support/stream_synth.h"
#include "support/test_support.h"
#include "vudo.h"

namespace {

using vudo_test::Bytes;
using vudo_test::Expanded;
using vudo_test::ExpandInPieces;
using vudo_test::kOneByte;
using vudo_test::kPatterns;
using vudo_test::Pattern;

// The stream's length as the in-memory expansion finds it, or nothing when
// it fails.
std::optional<size_t> InMemoryLength(const Bytes& stream) {
  try {
    return vudo::ExpandStreamLength(vudo::ByteSource(stream.data(), stream.size()), nullptr);
  } catch (const vudo::CorruptStream&) {
    return std::nullopt;
  }
}

// Expands stream with every input pattern against every output pattern
// (the 1-byte ones too when it is small), and compares with ExpandIt;
// returns the first difference, or "".
std::string Differences(const Bytes& stream, uint32_t seed = 1) {
  const vudo_test::Result whole = vudo_test::Expand(stream);
  const std::optional<size_t> length = InMemoryLength(stream);
  if ((whole.code >= 0) != length.has_value()) return "ExpandIt and ExpandStreamLength disagree";
  std::vector<Pattern> patterns(std::begin(kPatterns), std::end(kPatterns));
  const bool small = stream.size() < 40000 && (whole.code < 0 || whole.bytes.size() < 400000);
  if (small) patterns.push_back(kOneByte);
  for (const Pattern& in : patterns) {
    for (const Pattern& out : patterns) {
      if (!small && in.fixed != out.fixed && in.fixed != SIZE_MAX && out.fixed != SIZE_MAX && in.fixed != 0) continue;
      for (bool lastWithData : {true, false}) {
        const Expanded x = ExpandInPieces(stream, in, out, lastWithData, seed);
        const std::string where = std::string("in ") + in.name + ", out " + out.name +
                                  (lastWithData ? "" : ", end told apart") + ": ";
        if (x.stalled) return where + "stalled";
        if (whole.code < 0) {
          if (x.result != VUDO_RUN_FAILED) return where + "ExpandIt failed, the expander did not";
          continue;
        }
        if (x.result != VUDO_STREAM_END) return where + "result " + std::to_string(x.result);
        if (x.bytes != whole.bytes) return where + "other bytes than ExpandIt";
        if (x.taken != *length)
          return where + "took " + std::to_string(x.taken) + " bytes of a stream of " + std::to_string(*length);
      }
    }
  }
  return "";
}

TEST(PieceExpander, CorpusInEveryCutExpandsAsExpandItAndTakesExactlyTheStream) {
  const auto files = vudo_test::CorpusFiles(VUDO_TEST_CORPUS_DIR);
  if (files.empty()) GTEST_SKIP() << "no corpus at " << VUDO_TEST_CORPUS_DIR;
  for (const auto& path : files) {
    const Bytes input = vudo_test::ReadFile(path);
    for (int level : {6, 1, 9}) {
      const vudo_test::Result packed = vudo_test::CompressAt(input, level);
      ASSERT_GE(packed.code, 0) << path;
      Bytes stream = packed.bytes;
      // Another stream after it: only the first is taken.
      stream.insert(stream.end(), packed.bytes.begin(), packed.bytes.begin() + std::min<long>(9, packed.code));
      EXPECT_EQ(Differences(stream), "") << path << " at level " << level;
    }
  }
}

// Streams of a few bytes that make hundreds of kilobytes, with bytes after
// them: most calls stop for output room with the stream's end already in.
TEST(PieceExpander, HighlyRepetitiveStreamsWithDataAfterThemTakeExactlyTheStream) {
  for (const Bytes& input : {vudo_test::Repeated(460000, 'a'), vudo_test::Periodic(300000, 7),
                             vudo_test::Periodic(200000, 300)}) {
    for (int level : {6, 1}) {
      Bytes stream = vudo_test::CompressAt(input, level).bytes;
      stream.insert(stream.end(), 5, 0);
      EXPECT_EQ(Differences(stream), "");
      const size_t length = *InMemoryLength(stream);
      const Bytes expected = vudo_test::Expand(stream).bytes;
      for (uint64_t seed = 1; seed <= 1000; ++seed) {
        vudo_test::MixedCuts inCuts(seed), outCuts(seed * 0x9E3779B97F4A7C15ull);
        VudoExpander* e = VudoExpanderCreate();
        const Expanded x = vudo_test::ExpandWithCuts(e, stream, inCuts, outCuts, seed % 2 == 0);
        VudoExpanderFree(e);
        EXPECT_TRUE(x.result == VUDO_STREAM_END && x.bytes == expected && x.taken == length)
            << "seed " << seed << ": result " << x.result << ", took " << x.taken << " of " << length;
      }
    }
  }
}

TEST(PieceExpander, SynthesizedStreamsExpandAsExpandItInEveryCut) {
  constexpr uint64_t kSeeds = 400;
  int failures = 0;
  for (uint64_t seed = 0; seed < kSeeds; ++seed) {
    vudo_synth::Chooser chooser(seed + 991);
    const vudo_synth::Synthesized s = vudo_synth::SynthesizeValid(chooser);
    const std::string problem = Differences(s.stream, static_cast<uint32_t>(seed));
    if (!problem.empty() && ++failures <= 10) ADD_FAILURE() << "seed " << seed << ": " << problem << "; " << s.Describe();
  }
  EXPECT_EQ(failures, 0) << "of " << kSeeds << " seeds";
}

TEST(PieceExpander, DamagedStreamsFailInEveryCut) {
  constexpr uint64_t kSeeds = 60;
  int failures = 0;
  for (int d = 1; d <= vudo_synth::kDefectKinds; ++d) {
    const auto defect = static_cast<vudo_synth::Defect>(d);
    for (uint64_t seed = 0; seed < kSeeds; ++seed) {
      vudo_synth::Chooser chooser(seed * 37 + static_cast<uint64_t>(d));
      const vudo_synth::Synthesized s = vudo_synth::SynthesizeDamaged(chooser, defect);
      const std::string problem = Differences(s.stream, static_cast<uint32_t>(seed));
      if (!problem.empty() && ++failures <= 10)
        ADD_FAILURE() << vudo_synth::DefectName(defect) << ", seed " << seed << ": " << problem << "; " << s.Describe();
    }
  }
  EXPECT_EQ(failures, 0);
}

TEST(PieceExpander, EveryCutOfAStreamWaitsForMoreAndFailsOnceTheInputEnds) {
  std::vector<Bytes> streams;
  streams.push_back(vudo_test::Compress(vudo_test::TextLike(60000, 5)).bytes);
  for (uint64_t seed = 0; streams.size() < 3 && seed < 20000; ++seed) {
    vudo_synth::Chooser chooser(seed + 4242);
    const vudo_synth::Synthesized s = vudo_synth::SynthesizeValid(chooser);
    if (s.header > 0 && s.blocks >= 2 && (s.features >> vudo_synth::kLongCodeEndsBlockNearEnd & 1))
      streams.push_back(s.stream);
  }
  ASSERT_EQ(streams.size(), 3u);
  for (const Bytes& stream : streams) {
    const std::optional<size_t> length = InMemoryLength(stream);
    ASSERT_TRUE(length.has_value());
    for (size_t cut = 0; cut < *length; cut += cut < 80 || cut + 80 > *length ? 1 : 97) {
      const Bytes part(stream.begin(), stream.begin() + static_cast<long>(cut));
      VudoExpander* e = VudoExpanderCreate();
      std::vector<uint8_t> room(1 << 20);
      VudoInBuffer in{part.data(), part.size(), 0};
      VudoOutBuffer out{room.data(), room.size(), 0};
      // Not told that the input ends: it takes everything and waits.
      EXPECT_EQ(VudoExpand(e, &in, &out, 0), VUDO_STREAM_GOES_ON) << "cut at " << cut;
      EXPECT_EQ(in.pos, part.size()) << "cut at " << cut;
      VudoInBuffer none{nullptr, 0, 0};
      EXPECT_EQ(VudoExpand(e, &none, &out, 1), VUDO_RUN_FAILED) << "cut at " << cut;
      VudoExpanderFree(e);
      EXPECT_EQ(Differences(part), "") << "cut at " << cut;
    }
  }
}

TEST(PieceExpander, EmptyStreamEndsWithTheBodyTheCompressorWritesWhenItFollows) {
  struct Case {
    const char* hex;
    size_t taken;
  };
  const Case cases[] = {
      {"00000000 00000000000000", 11},     // as compressed
      {"00000000 00000000000000 00", 11},  // and a byte more
      {"ffffffff 00000000000000 41", 11},  // a negative header is empty too
      {"00000000", 4},                     // the header alone
      {"00000000 000000000000", 4},        // a body cut short is not the empty body
      {"00000000 0000000001 00000000", 4},
  };
  for (const Case& c : cases) {
    const Bytes stream = vudo_test::FromHex(c.hex);
    EXPECT_EQ(Differences(stream), "") << c.hex;
    const Expanded x = ExpandInPieces(stream, kOneByte, kOneByte);
    EXPECT_EQ(x.result, VUDO_STREAM_END) << c.hex;
    EXPECT_EQ(x.taken, c.taken) << c.hex;
    EXPECT_TRUE(x.bytes.empty()) << c.hex;
  }
  for (const char* shortHex : {"", "00", "000000"})
    EXPECT_EQ(ExpandInPieces(vudo_test::FromHex(shortHex), kOneByte, kOneByte).result, VUDO_RUN_FAILED) << shortHex;
}

// A stream that claims 64 MiB in a few hundred bytes (blocks of 65536
// matches of 256 bytes that take no bits): every byte comes out through
// output pieces of any size, the expander holding a window of it.
TEST(PieceExpander, LargeResultComesOutInPiecesFromAFewBytes) {
  constexpr uint32_t kSize = 64u << 20;
  vudo_test::BitString bits;
  bits.Put(16, 1).Put(5, 0).Put(5, 0).Put(9, 0).Put(9, 'B').Put(4, 0).Put(4, 0);
  for (uint64_t made = 1; made < kSize; made += 65536 * 256) bits.Put(16, 0).Put(5, 0).Put(5, 0).Put(9, 0).Put(9, 509).Put(4, 0).Put(4, 0);
  const Bytes stream = bits.Stream(static_cast<int32_t>(kSize));
  for (const Pattern& in : {kOneByte, Pattern{"whole", SIZE_MAX}}) {
    for (const Pattern& out : {Pattern{"random", 0}, Pattern{"8193", 8193}}) {
      const Expanded x = ExpandInPieces(stream, in, out);
      ASSERT_EQ(x.result, VUDO_STREAM_END) << in.name << ", " << out.name;
      EXPECT_EQ(x.taken, stream.size());
      ASSERT_EQ(x.bytes.size(), kSize);
      EXPECT_TRUE(std::all_of(x.bytes.begin(), x.bytes.end(), [](uint8_t b) { return b == 'B'; }));
    }
  }
}

// Two blocks of 65536 codes of 41 bits each (a 16-bit match symbol, a
// 13-bit distance code and 12 extra bits), the longest a complete code
// allows, after a block that fills the window: each block is several
// times the expander's room for input.
Bytes LongestBlocksStream(uint64_t& expectedSize) {
  vudo_synth::BitWriter w;
  vudo_synth::Block fill;
  fill.countField = 8192;
  fill.symbols.symbol = 'x';
  fill.codes.assign(8192, vudo_synth::Code{'x', 0});
  vudo_synth::WriteBlock(w, fill);

  vudo_synth::Block longest;
  longest.countField = 0;  // 65536 codes
  // Length codes 3..17 (lengths 1..15) in 4 bits, 2 (a long zero run) and
  // 18 (length 16) in 5: a complete code.
  longest.lengthCode.count = 19;
  longest.lengthCode.lengths.assign(19, 4);
  longest.lengthCode.lengths[0] = longest.lengthCode.lengths[1] = 0;
  longest.lengthCode.lengths[2] = longest.lengthCode.lengths[18] = 5;
  // Symbols 0..14 of lengths 1..15, then 493 absent, then 508 and 509 of 16.
  longest.symbols.count = 510;
  for (uint8_t len = 1; len <= 15; ++len) longest.symbols.tokens.push_back({static_cast<uint8_t>(len + 2), 0});
  longest.symbols.tokens.push_back({2, 493 - 20});
  longest.symbols.tokens.push_back({18, 0});
  longest.symbols.tokens.push_back({18, 0});
  // Distance classes 0..11 of lengths 1..12, 12 and 13 of 13.
  longest.distance.count = 14;
  for (uint8_t k = 0; k < 14; ++k) longest.distance.lengths.push_back(static_cast<uint8_t>(std::min(k + 1, 13)));
  longest.codes.assign(65536, vudo_synth::Code{509, 8191});  // 256 bytes from 8192 back
  for (int i = 0; i < 2; ++i) vudo_synth::WriteBlock(w, longest);
  expectedSize = 8192 + 2 * 65536 * 256;
  Bytes stream = w.Data();
  const uint8_t header[4] = {static_cast<uint8_t>(expectedSize), static_cast<uint8_t>(expectedSize >> 8),
                             static_cast<uint8_t>(expectedSize >> 16), static_cast<uint8_t>(expectedSize >> 24)};
  stream.insert(stream.begin(), header, header + 4);
  return stream;
}

TEST(PieceExpander, LongestBlocksComeThroughPiecesOfAnySize) {
  uint64_t size = 0;
  const Bytes stream = LongestBlocksStream(size);
  ASSERT_GT(stream.size(), 2 * 65536 * 41 / 8);
  for (const Pattern& in : {kPatterns[0], kPatterns[4], kPatterns[5]}) {
    for (const Pattern& out : {kPatterns[2], kPatterns[4]}) {
      const Expanded x = ExpandInPieces(stream, in, out);
      ASSERT_EQ(x.result, VUDO_STREAM_END) << in.name << ", " << out.name;
      EXPECT_EQ(x.taken, stream.size());
      ASSERT_EQ(x.bytes.size(), size);
      EXPECT_TRUE(std::all_of(x.bytes.begin(), x.bytes.end(), [](uint8_t b) { return b == 'x'; }));
    }
  }
}

TEST(PieceExpander, FailureStaysUntilResetAndBadArgumentsFail) {
  const Bytes good = vudo_test::Compress(vudo_test::TextLike(5000, 2)).bytes;
  const Bytes bad(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
  ASSERT_LT(vudo_test::Expand(bad).code, 0);
  VudoExpander* e = VudoExpanderCreate();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(VudoExpanderSize(e), -1);
  EXPECT_EQ(ExpandInPieces(e, bad, kPatterns[5], kPatterns[5]).result, VUDO_RUN_FAILED);
  // Still failed, even with a good stream, until a reset.
  EXPECT_EQ(ExpandInPieces(e, good, kPatterns[5], kPatterns[5]).result, VUDO_RUN_FAILED);
  VudoExpanderReset(e);
  const Expanded x = ExpandInPieces(e, good, kPatterns[1], kPatterns[4]);
  EXPECT_EQ(x.result, VUDO_STREAM_END);
  EXPECT_EQ(x.bytes, vudo_test::TextLike(5000, 2));
  EXPECT_EQ(VudoExpanderSize(e), 5000);
  // After the end: nothing more is taken.
  VudoInBuffer more{good.data(), good.size(), 0};
  uint8_t byte;
  VudoOutBuffer one{&byte, 1, 0};
  EXPECT_EQ(VudoExpand(e, &more, &one, 0), VUDO_STREAM_END);
  EXPECT_EQ(more.pos, 0u);
  EXPECT_EQ(one.pos, 0u);
  // Arguments that cannot be used.
  VudoExpanderReset(e);
  VudoInBuffer nullData{nullptr, 5, 0};
  EXPECT_EQ(VudoExpand(e, &nullData, &one, 0), VUDO_RUN_FAILED);
  VudoExpanderReset(e);
  VudoInBuffer pastEnd{good.data(), 5, 6};
  EXPECT_EQ(VudoExpand(e, &pastEnd, &one, 0), VUDO_RUN_FAILED);
  VudoExpanderReset(e);
  EXPECT_EQ(VudoExpand(e, nullptr, &one, 0), VUDO_RUN_FAILED);
  EXPECT_EQ(VudoExpand(nullptr, &more, &one, 0), VUDO_RUN_FAILED);
  VudoExpanderFree(e);
  VudoExpanderFree(nullptr);
  EXPECT_STREQ(VudoVersion(), VUDO_VERSION_STRING);
}

}  // namespace
