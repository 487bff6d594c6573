// Streams whose blocks end where the bit reader is weakest: a code of up to
// 44 bits (symbol, distance code, 12 extra bits) ends a block, and the next
// block header must still be read from the right bits. Each was once
// expanded to wrong bytes, or accepted when damaged, with success.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "support/sha256.h"
#include "support/test_support.h"
#include "vudo.h"

namespace {

using vudo_test::Bytes;

Bytes ReadData(const std::string& name) {
  std::ifstream in(std::string(VUDO_TEST_DATA_DIR) + "/block-ends/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(BlockEndStreams, ValidStreamsOfOtherWritersExpandExactly) {
  struct Case {
    const char* file;
    int32_t size;
    const char* sha256;
  };
  const Case cases[] = {
      {"two-blocks-52.vudo", 13, "6e957f458b1a9ea36903156558e86a7294189d14b13e4bfbd73d6726d3d34f19"},
      {"long-code-ends-block.vudo", 8400, "1211c3633055ab061b26e8111f48ddd00f79cd225bd69d413c4d682a4d02dd1a"},
  };
  for (const Case& c : cases) {
    auto out = vudo_test::Expand(ReadData(c.file));
    ASSERT_EQ(out.code, c.size) << c.file;
    EXPECT_EQ(vudo_test::Sha256Hex(out.bytes), c.sha256) << c.file;
  }
  const Bytes small = vudo_test::Expand(ReadData("two-blocks-52.vudo")).bytes;
  EXPECT_EQ(std::string(small.begin(), small.end()), "aaaaaaaaaaaaz");
}

TEST(BlockEndStreams, FarMatchThenOneCodeBlockRoundTrips) {
  Bytes input = ReadData("roundtrip-17522.bin");
  ASSERT_EQ(vudo_test::Sha256Hex(input), "7b74d3725d8cd1b05b8ccbcf30fc2af3652d3975dabbd055872fed59233e288b");
  auto packed = vudo_test::Compress(input);
  ASSERT_EQ(packed.code, 13765);
  auto unpacked = vudo_test::Expand(packed.bytes);
  ASSERT_EQ(unpacked.code, 17522);
  EXPECT_TRUE(unpacked.bytes == input);
}

TEST(BlockEndStreams, TruncatedAndDamagedStreamsFailAndLeaveTheBufferAlone) {
  for (const char* file : {"truncated-168.vudo", "corrupt-12029.vudo"}) {
    Bytes stream = ReadData(file);
    int32_t inLength = static_cast<int32_t>(stream.size());
    Bytes out(1 << 16, 0x5A);
    int32_t outLength = static_cast<int32_t>(out.size());
    EXPECT_EQ(ExpandIt(stream.data(), out.data(), &inLength, &outLength), VUDO_RUN_FAILED) << file;
    EXPECT_EQ(outLength, static_cast<int32_t>(out.size())) << file;
    EXPECT_EQ(out, Bytes(out.size(), 0x5A)) << file;
  }
}

}  // namespace
