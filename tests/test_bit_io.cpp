// The bit layer: MSB-first packing, staging in 8192-byte writes, and the
// zero bits a reader sees past the end of the body.
#include <gtest/gtest.h>

#include "compress/bit_writer.h"
#include "expand/bit_reader.h"
#include "support/codec_fixture.h"
#include "support/test_support.h"

namespace {

using vudo::BitReader;
using vudo_test::Bytes;
using vudo_test::RecordingSink;

Bytes WriteValues(const std::vector<std::pair<unsigned, unsigned>>& values) {
  RecordingSink sink;
  auto writer = std::make_unique<vudo::BitWriter>(sink);
  for (auto [n, v] : values) writer->Write(n, v);
  writer->Finish();
  return sink.bytes;
}

TEST(BitIo, PacksMostSignificantBitFirstAndReadsBack) {
  Bytes bytes = WriteValues({{3, 0b101}, {16, 0xFFFF}, {5, 0b00001}, {2, 0b11}});
  EXPECT_EQ(vudo_test::ToHex(bytes), "BF FF E1 C0");

  BitReader reader;
  reader.Start(bytes.data(), bytes.data() + bytes.size());
  EXPECT_EQ(reader.Read(3), 5);
  EXPECT_EQ(reader.Read(16), 0xFFFF);
  EXPECT_EQ(reader.Read(5), 1);
  EXPECT_EQ(reader.Read(2), 3);
  EXPECT_FALSE(reader.PastEnd());
  EXPECT_EQ(reader.Read(6), 0);  // the completing zero bits
  EXPECT_FALSE(reader.PastEnd());
  EXPECT_EQ(reader.Read(1), 0);  // a bit the body does not have
  EXPECT_TRUE(reader.PastEnd());
}

TEST(BitIo, ByteBoundaryCases) {
  // 16 bits on an empty partial byte: both bytes, nothing pending.
  EXPECT_EQ(vudo_test::ToHex(WriteValues({{16, 0x1234}})), "12 34");
  // The final padding adds nothing on a boundary, and completes one bit.
  EXPECT_EQ(vudo_test::ToHex(WriteValues({{8, 0xA5}})), "A5");
  EXPECT_EQ(vudo_test::ToHex(WriteValues({{1, 1}})), "80");
  EXPECT_TRUE(WriteValues({}).empty());
  // Zero-length values write nothing.
  EXPECT_EQ(vudo_test::ToHex(WriteValues({{0, 0}, {4, 0xF}, {0, 0}, {4, 0x1}})), "F1");
}

TEST(BitIo, StagesOutputInFullBuffers) {
  RecordingSink sink;
  auto writer = std::make_unique<vudo::BitWriter>(sink);
  for (int i = 0; i < 8192; ++i) writer->Write(8, i & 0xFF);
  EXPECT_TRUE(sink.writes.empty()) << "a full buffer waits for more bytes";
  for (int i = 0; i < 4; ++i) writer->Write(8, 0x74 + i);
  ASSERT_EQ(sink.writes, std::vector<size_t>{8192});
  writer->Finish();
  EXPECT_EQ(sink.writes, (std::vector<size_t>{8192, 4}));
  EXPECT_EQ(sink.bytes.back(), 0x77);
  EXPECT_EQ(sink.bytes[8191], 0xFF);
}

TEST(BitIo, ShortBodiesReadAsZeros) {
  struct Case {
    Bytes body;
    uint16_t firstSixteen;
  };
  for (const Case& c : {Case{{}, 0}, Case{{0xAB}, 0xAB00}, Case{{0xAB, 0xCD}, 0xABCD}}) {
    BitReader reader;
    reader.Start(c.body.data(), c.body.data() + c.body.size());
    reader.Need(16);
    EXPECT_EQ(reader.Peek(16), c.firstSixteen);
    EXPECT_FALSE(reader.PastEnd()) << "looking ahead is not consuming";
    EXPECT_EQ(reader.Read(16), c.firstSixteen);
    EXPECT_EQ(reader.PastEnd(), c.body.size() < 2);
    EXPECT_EQ(reader.Read(16), 0);
    // Consuming on and on past the end is truncation, stopped within a word.
    EXPECT_THROW(
        for (int i = 0; i < 8; ++i) EXPECT_EQ(reader.Read(16), 0), vudo::CorruptStream);
  }
}

TEST(BitIo, ReadsLongBodiesAcrossWordRefills) {
  // Odd widths make every refill start at a different bit offset.
  std::vector<std::pair<unsigned, unsigned>> values;
  for (unsigned i = 0; i < 5000; ++i) {
    unsigned n = i % 17;
    values.push_back({n, n == 0 ? 0 : (i * 2654435761u) & ((1u << n) - 1)});
  }
  Bytes bytes = WriteValues(values);
  BitReader reader;
  reader.Start(bytes.data(), bytes.data() + bytes.size());
  // Every third pair is taken in one read of up to 32 bits, which may leave
  // fewer bits held than the next read needs: it must ask for its own.
  for (size_t i = 0; i < values.size(); ++i) {
    auto [n, v] = values[i];
    if (i % 3 == 0 && i + 1 < values.size()) {
      auto [n2, v2] = values[++i];
      ASSERT_EQ(reader.Read(n + n2), (static_cast<uint32_t>(v) << n2) | v2) << i;
    } else {
      ASSERT_EQ(reader.Read(n), v) << i;
    }
    ASSERT_FALSE(reader.PastEnd()) << i;
  }
}

}  // namespace
