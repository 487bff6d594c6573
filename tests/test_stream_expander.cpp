// Expansion from an input through a window (ExpandFromInput) against the
// expansion of the whole stream in memory (ExpandIt): the same bytes, the
// same failures, and the stream's end where its last bit lies, on the
// corpus, on synthesized streams, on every cut of a stream, and with the
// smallest buffers allowed so that every refill and flush path is taken.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "expand/corrupt_stream.h"
#include "expand/decompressor.h"
#include "expand/stream_end.h"
#include "expand/stream_expander.h"
#include "support/codec_fixture.h"
#include "support/stream_synth.h"
#include "support/test_support.h"
#include "vudo.h"

namespace {

using vudo_test::Bytes;
using vudo_test::ReadFile;

// The smallest buffers: a refill before nearly every block, a flush every
// few hundred bytes.
constexpr vudo::StreamBuffers kSmallest{vudo::BlockBytesAhead, 1};
constexpr vudo::StreamBuffers kSmall{vudo::BlockBytesAhead, 300};

struct Streamed {
  bool failed = false;  // CorruptStream
  bool overlong = false;  // a write larger than the window's buffer
  vudo::StreamExpansion r;
  Bytes bytes;
};

Streamed ExpandStreamed(const Bytes& stream, const vudo::StreamBuffers& buffers, bool store = true) {
  vudo::ByteSource input(stream.data(), stream.size());
  vudo_test::RecordingSink sink;
  Streamed s;
  try {
    s.r = vudo::ExpandFromInput(input, store ? &sink : nullptr, buffers);
  } catch (const vudo::CorruptStream&) {
    s.failed = true;
  }
  s.bytes = std::move(sink.bytes);
  // No write larger than the buffer: the window, the flush size and room.
  for (size_t n : sink.writes)
    if (n > vudo::format::WindowSize + std::max<size_t>(buffers.flush, 1) + vudo::FastOutputMargin) s.overlong = true;
  return s;
}

// The length the in-memory expansion reports, or nothing when it fails.
std::optional<size_t> InMemoryLength(const Bytes& stream) {
  try {
    return vudo::ExpandStreamLength(vudo::ByteSource(stream.data(), stream.size()), nullptr);
  } catch (const vudo::CorruptStream&) {
    return std::nullopt;
  }
}

// Checks the streamed expansion of stream with each buffer setting, with
// and without storing, against ExpandIt; returns a description of the
// first difference, or "".
std::string Differences(const Bytes& stream) {
  const vudo_test::Result whole = vudo_test::Expand(stream);
  const std::optional<size_t> length = InMemoryLength(stream);
  if ((whole.code >= 0) != length.has_value()) return "ExpandIt and ExpandStreamLength disagree";
  for (const vudo::StreamBuffers& buffers : {vudo::StreamBuffers{}, kSmall, kSmallest}) {
    const std::string setting = "body " + std::to_string(buffers.body) + ", flush " + std::to_string(buffers.flush);
    for (bool store : {true, false}) {
      const Streamed s = ExpandStreamed(stream, buffers, store);
      const std::string where = setting + (store ? "" : ", checking only") + ": ";
      if (whole.code < 0) {
        if (!s.failed) return where + "ExpandIt failed, the streamed expansion did not";
        continue;
      }
      if (s.failed) return where + "failed where ExpandIt gave " + std::to_string(whole.code) + " bytes";
      if (s.r.size != static_cast<uint64_t>(whole.code)) return where + "size " + std::to_string(s.r.size);
      if (store && s.bytes != whole.bytes) return where + "other bytes than ExpandIt";
      if (s.overlong) return where + "a write larger than the buffer";
      if (s.r.streamBytes != *length)
        return where + "stream of " + std::to_string(s.r.streamBytes) + " bytes, in memory " + std::to_string(*length);
      // Read past the stream exactly when there is something past it.
      if ((s.r.readBytes > s.r.streamBytes) != (stream.size() > s.r.streamBytes) || s.r.readBytes > stream.size())
        return where + "read " + std::to_string(s.r.readBytes) + " of " + std::to_string(stream.size()) +
               " bytes, stream of " + std::to_string(s.r.streamBytes);
    }
  }
  return "";
}


TEST(StreamExpander, CorpusExpandsAsExpandItAndEndsWithItsLastByte) {
  const std::vector<std::filesystem::path> files = vudo_test::CorpusFiles(VUDO_TEST_CORPUS_DIR);
  if (files.empty()) GTEST_SKIP() << "no corpus at " << VUDO_TEST_CORPUS_DIR;
  for (const auto& path : files) {
    const Bytes input = ReadFile(path);
    const vudo_test::Result packed = vudo_test::Compress(input);
    ASSERT_GE(packed.code, 0) << path;
    Bytes stream = packed.bytes;
    EXPECT_EQ(Differences(stream), "") << path;
    const Streamed s = ExpandStreamed(stream, kSmall);
    EXPECT_EQ(s.bytes, input) << path;
    // The compressor's stream is the stream whole: no byte of it left over.
    EXPECT_EQ(s.r.streamBytes, stream.size()) << path;
    EXPECT_EQ(s.r.readBytes, stream.size()) << path;
    // Joined to another stream, the first is still found whole.
    stream.insert(stream.end(), packed.bytes.begin(), packed.bytes.end());
    EXPECT_EQ(Differences(stream), "") << path << ", twice";
    const Streamed joined = ExpandStreamed(stream, {});
    EXPECT_EQ(joined.r.streamBytes, packed.bytes.size()) << path;
    EXPECT_GT(joined.r.readBytes, joined.r.streamBytes) << path;
  }
}

TEST(StreamExpander, SynthesizedStreamsExpandAsExpandItAndEndWhereTheirLastBitIs) {
  constexpr uint64_t kSeeds = 1500;
  int failures = 0;
  uint64_t seen = 0;
  for (uint64_t seed = 0; seed < kSeeds; ++seed) {
    vudo_synth::Chooser chooser(seed + 77);
    const vudo_synth::Synthesized s = vudo_synth::SynthesizeValid(chooser);
    seen |= s.features;
    std::string problem = Differences(s.stream);
    if (problem.empty()) {
      const Streamed got = ExpandStreamed(s.stream, {});
      const uint64_t end = s.header > 0 ? vudo::format::HeaderBytes + (s.lastBit + 7) / 8
                                        : vudo::EmptyStreamLength(s.stream.data() + 4, s.stream.size() - 4);
      if (got.bytes != s.expected) problem = "not the expected bytes";
      else if (got.r.streamBytes != end) problem = "stream of " + std::to_string(got.r.streamBytes) + " bytes, not " + std::to_string(end);
    }
    if (!problem.empty() && ++failures <= 20) ADD_FAILURE() << "seed " << seed << ": " << problem << "; " << s.Describe();
  }
  EXPECT_EQ(failures, 0) << "of " << kSeeds << " seeds";
  for (int f : {vudo_synth::kTrailingBytes, vudo_synth::kTightEnd, vudo_synth::kCount65536, vudo_synth::kManyBlocks,
                vudo_synth::kHeaderInsideMatch, vudo_synth::kLongCodeEndsBlockNearEnd, vudo_synth::kEmptyHeader,
                vudo_synth::kNegativeHeader})
    EXPECT_TRUE(seen >> f & 1) << "no seed made " << vudo_synth::FeatureName(f);
}

TEST(StreamExpander, DamagedStreamsFailAsInMemory) {
  constexpr uint64_t kSeeds = 300;
  int failures = 0;
  for (int d = 1; d <= vudo_synth::kDefectKinds; ++d) {
    const auto defect = static_cast<vudo_synth::Defect>(d);
    for (uint64_t seed = 0; seed < kSeeds; ++seed) {
      vudo_synth::Chooser chooser(seed * 31 + static_cast<uint64_t>(d));
      const vudo_synth::Synthesized s = vudo_synth::SynthesizeDamaged(chooser, defect);
      const Streamed stored = ExpandStreamed(s.stream, kSmall);
      const Streamed checked = ExpandStreamed(s.stream, {}, false);
      if ((!stored.failed || !checked.failed) && ++failures <= 20)
        ADD_FAILURE() << vudo_synth::DefectName(defect) << ", seed " << seed << ": not rejected; " << s.Describe();
    }
  }
  EXPECT_EQ(failures, 0);
}

// A block of 65536 codes of 41 bits each (a 16-bit match symbol, a 13-bit
// distance code and 12 extra bits), the longest a complete code allows,
// after a block that fills the window: with the smallest body buffer, the
// refill before it must bring in the whole of it.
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

TEST(StreamExpander, WholeLongestBlockIsInTheSmallestBuffer) {
  uint64_t size = 0;
  const Bytes stream = LongestBlocksStream(size);
  // The blocks are as long as intended, and within the bound.
  ASSERT_GT(stream.size(), 2 * 65536 * 41 / 8);
  ASSERT_LT(stream.size() - 4, 2 * vudo::BlockBytesAhead);
  const Streamed s = ExpandStreamed(stream, kSmallest);
  ASSERT_FALSE(s.failed);
  EXPECT_EQ(s.r.size, size);
  EXPECT_EQ(s.r.streamBytes, stream.size());
  ASSERT_EQ(s.bytes.size(), size);
  EXPECT_TRUE(std::all_of(s.bytes.begin(), s.bytes.end(), [](uint8_t b) { return b == 'x'; }));
  EXPECT_EQ(Differences(stream), "");
}

TEST(StreamExpander, EveryCutShorterThanTheStreamFails) {
  // Our compressor's streams of several blocks, one of them longer than two
  // body buffers, so that a refill meets the cut; and synthesized ones with
  // codes that end near the stream's end.
  std::vector<Bytes> streams;
  streams.push_back(vudo_test::Compress(vudo_test::TextLike(120000, 5)).bytes);
  streams.push_back(vudo_test::Compress(vudo_test::BinaryLike(2000000, 6)).bytes);
  ASSERT_GT(streams.back().size(), 2 * vudo::BlockBytesAhead);
  for (uint64_t seed = 0; streams.size() < 4 && seed < 20000; ++seed) {
    vudo_synth::Chooser chooser(seed + 4242);
    const vudo_synth::Synthesized s = vudo_synth::SynthesizeValid(chooser);
    if (s.header > 0 && s.blocks >= 2 && (s.features >> vudo_synth::kLongCodeEndsBlockNearEnd & 1))
      streams.push_back(s.stream);
  }
  ASSERT_EQ(streams.size(), 4u);
  for (const Bytes& stream : streams) {
    const std::optional<size_t> length = InMemoryLength(stream);
    ASSERT_TRUE(length.has_value());
    // Every cut within 64 bytes of either end (24 of the end for the long
    // stream), and 200 (40) between.
    const bool large = stream.size() > vudo::BlockBytesAhead;
    const size_t nearEnd = large ? 24 : 64;
    const size_t between = large ? 40 : 200;
    std::vector<size_t> cuts;
    for (size_t k = 0; k < stream.size(); ++k)
      if (k < 64 || k + nearEnd >= stream.size() || k % (stream.size() / between) == 0) cuts.push_back(k);
    for (size_t cut : cuts) {
      const Bytes part(stream.begin(), stream.begin() + static_cast<long>(cut));
      const std::string diff = Differences(part);
      EXPECT_EQ(diff, "") << "cut at " << cut << " of " << stream.size();
      if (cut < *length) EXPECT_TRUE(ExpandStreamed(part, kSmall).failed) << "cut at " << cut << " of " << *length;
    }
  }
}

TEST(StreamExpander, EmptyStreamIsTheHeaderAndTheBodyTheCompressorWrites) {
  // What the compressor writes for nothing: the one form taken as the
  // empty body.
  const Bytes empty = vudo_test::Compress({}).bytes;
  ASSERT_EQ(empty.size(), vudo::format::HeaderBytes + vudo::EmptyBodyBytes);
  struct Case {
    const char* hex;
    uint64_t streamBytes;
  };
  const Case cases[] = {
      {"00000000 00000000000000", 11},     // as compressed
      {"00000000 00000000000000 00", 11},  // and a byte more
      {"ffffffff 00000000000000 41", 11},  // a negative header is empty too
      {"00000000", 4},                     // the header alone: nothing more is read
      {"00000000 000000000000", 4},        // a body cut short is not the empty body
      {"00000000 01000000000000", 4},
  };
  for (const Case& c : cases) {
    const Bytes stream = vudo_test::FromHex(c.hex);
    const Streamed s = ExpandStreamed(stream, {});
    ASSERT_FALSE(s.failed) << c.hex;
    EXPECT_EQ(s.r.size, 0u) << c.hex;
    EXPECT_EQ(s.r.streamBytes, c.streamBytes) << c.hex;
    EXPECT_EQ(Differences(stream), "") << c.hex;
  }
  EXPECT_EQ(ExpandStreamed(empty, {}).r.streamBytes, empty.size());
  for (const char* shortHex : {"", "00", "000000"}) EXPECT_TRUE(ExpandStreamed(vudo_test::FromHex(shortHex), {}).failed);
}

// A stream that claims 64 MiB in a few hundred bytes: one literal, then
// blocks of 65536 codes of a 256-byte match at distance 1 that take no
// bits. The sink sees every byte, in writes no larger than the flush size
// plus the window's room.
TEST(StreamExpander, LargeResultGoesOutThroughTheWindow) {
  constexpr uint32_t kSize = 64u << 20;
  vudo_test::BitString bits;
  bits.Put(16, 1).Put(5, 0).Put(5, 0).Put(9, 0).Put(9, 'B').Put(4, 0).Put(4, 0);
  for (uint64_t made = 1; made < kSize; made += 65536 * 256) bits.Put(16, 0).Put(5, 0).Put(5, 0).Put(9, 0).Put(9, 509).Put(4, 0).Put(4, 0);
  const Bytes stream = bits.Stream(static_cast<int32_t>(kSize));
  class Checking final : public vudo::ByteSink {
   public:
    void Write(const uint8_t* data, size_t n) override {
      total += n;
      largest = std::max(largest, n);
      allB = allB && std::all_of(data, data + n, [](uint8_t b) { return b == 'B'; });
    }
    uint64_t total = 0;
    size_t largest = 0;
    bool allB = true;
  } sink;
  vudo::ByteSource input(stream.data(), stream.size());
  const vudo::StreamExpansion r = vudo::ExpandFromInput(input, &sink);
  EXPECT_EQ(r.size, kSize);
  EXPECT_EQ(sink.total, kSize);
  EXPECT_TRUE(sink.allB);
  EXPECT_LE(sink.largest, vudo::WindowWriter::DefaultFlushBytes + vudo::FastOutputMargin);
  EXPECT_EQ(r.streamBytes, stream.size());
}

}  // namespace

namespace {

// A stream that ends exactly where the body buffer does: whether a byte
// follows is known only by reading one more.
TEST(RefilledBody, ReadsOneByteMoreToTellWhetherAnythingFollows) {
  const size_t n = vudo::BlockBytesAhead;
  for (size_t extra : {0, 1, 5}) {
    const Bytes data = vudo_test::RandomBytes(n + extra, 3);
    vudo::ByteSource input(data.data(), data.size());
    vudo::RefilledBody body(input, n);
    vudo::BitReader reader;
    body.Start(reader);
    ASSERT_EQ(body.BytesRead(), n);
    body.Reaches(n - 1);  // already read: nothing more is taken
    EXPECT_EQ(body.BytesRead(), n);
    body.Reaches(n);
    EXPECT_EQ(body.BytesRead(), n + extra) << extra << " bytes after";
  }
}

}  // namespace
