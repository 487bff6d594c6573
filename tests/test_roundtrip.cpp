// Round trips through the exported functions across every window, block and
// chunk boundary, and the fingerprints of outputs that must never change.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "support/sha256.h"
#include "support/test_support.h"
#include "vudo.h"

namespace {

using vudo_test::Bytes;

struct Model {
  const char* name;
  std::function<Bytes(size_t)> make;
};

const Model kModels[] = {
    {"text", [](size_t n) { return vudo_test::TextLike(n, 11); }},
    {"binary", [](size_t n) { return vudo_test::BinaryLike(n, 12); }},
    {"random", [](size_t n) { return vudo_test::RandomBytes(n, 13); }},
    {"equal", [](size_t n) { return vudo_test::Repeated(n, 'e'); }},
    {"periodic", [](size_t n) { return vudo_test::Periodic(n, 37); }},
};

// Window halves (8192), the first read (8448), a full window of positions
// (16384) and a full block of literals (14544).
const size_t kBoundarySizes[] = {0,    1,    2,    3,     4,     255,   256,   257,   8191,  8192,
                                 8193, 8447, 8448, 8449,  14544, 14545, 14546, 16383, 16384, 16385,
                                 24575, 24576, 24577, 65536};

void ExpectRoundTrip(const Bytes& input, const std::string& label) {
  auto packed = vudo_test::Compress(input);
  ASSERT_GE(packed.code, 11) << label;
  auto unpacked = vudo_test::Expand(packed.bytes);
  ASSERT_EQ(unpacked.code, static_cast<int32_t>(input.size())) << label;
  ASSERT_TRUE(unpacked.bytes == input) << label;
}

TEST(RoundTrip, EveryModelAtEveryBoundary) {
  for (const Model& model : kModels) {
    for (size_t size : kBoundarySizes) {
      ExpectRoundTrip(model.make(size), std::string(model.name) + " " + std::to_string(size));
    }
  }
}

TEST(RoundTrip, ShortPeriodsCopyThePatternExactly) {
  // Matches at distances 1 to 16 overlap their own output in every way a
  // word-wise copy can get wrong; sizes end mid-pattern and mid-word.
  for (size_t period = 1; period <= 16; ++period) {
    for (size_t size : {size_t{3}, size_t{17}, size_t{259}, size_t{8203}, size_t{40001}}) {
      Bytes input = vudo_test::RandomBytes(period, static_cast<uint32_t>(period));
      input.resize(size);
      for (size_t i = period; i < size; ++i) input[i] = input[i - period];
      ExpectRoundTrip(input, "period " + std::to_string(period) + ", " + std::to_string(size) + " bytes");
    }
  }
}

TEST(RoundTrip, LargeInputs) {
  for (const Model& model : kModels) {
    ExpectRoundTrip(model.make(3 * 1024 * 1024 + 12345), std::string(model.name) + " 3 MB");
  }
}

TEST(RoundTrip, ThroughFiles) {
  char dir[] = "/tmp/vudo-rt-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/data.vudo";
  for (size_t size : {size_t{0}, size_t{1}, size_t{8193}, size_t{200000}}) {
    Bytes input = vudo_test::TextLike(size, 5);
    int32_t inLength = static_cast<int32_t>(size);
    int32_t written = CompressItToFile(input.data(), path.c_str(), &inLength);
    auto packed = vudo_test::Compress(input);
    ASSERT_EQ(written, packed.code) << "file and buffer hold the same stream";
    Bytes out(size + 1);
    int32_t outLength = static_cast<int32_t>(out.size());
    ASSERT_EQ(ExpandItFromFile(path.c_str(), out.data(), &outLength), static_cast<int32_t>(size));
    out.resize(size);
    EXPECT_TRUE(out == input) << size;
  }
  std::remove(path.c_str());
  rmdir(dir);
}

TEST(RoundTrip, CapacityOfCompressItIsExact) {
  Bytes input = vudo_test::TextLike(5000, 3);
  auto packed = vudo_test::Compress(input);
  ASSERT_GT(packed.code, 0);
  EXPECT_EQ(vudo_test::Compress(input, packed.code).bytes, packed.bytes);
  Bytes out(static_cast<size_t>(packed.code), 0xEE);
  int32_t inLength = 5000, outLength = packed.code - 1;
  EXPECT_EQ(CompressIt(input.data(), out.data(), &inLength, &outLength), VUDO_DOES_NOT_FIT);
  EXPECT_EQ(outLength, packed.code - 1);
  EXPECT_EQ(out, Bytes(out.size(), 0xEE));
  // The empty input is 11 bytes: even that does not fit a negative capacity.
  inLength = 0;
  outLength = -1;
  EXPECT_EQ(CompressIt(nullptr, nullptr, &inLength, &outLength), VUDO_DOES_NOT_FIT);
}

// Fingerprints of compressed outputs. A change to any output bit of the
// compressor shows here; the streams are readable forever, so they must not.
struct Golden {
  const char* name;
  std::function<Bytes()> make;
  int32_t compressedSize;
  const char* sha256;
};

const Golden kGolden[] = {
#include "data/golden.inc"
};

TEST(RoundTrip, GoldenOutputsNeverChange) {
  for (const Golden& g : kGolden) {
    Bytes input = g.make();
    auto packed = vudo_test::Compress(input);
    EXPECT_EQ(packed.code, g.compressedSize) << g.name;
    EXPECT_EQ(vudo_test::Sha256Hex(packed.bytes), g.sha256) << g.name;
  }
}

}  // namespace
