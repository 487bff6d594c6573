// Blocks as written bits: code tables (zero runs, the small tables' length
// fields and zero-run field, single-code forms) and where one block ends and
// the next begins.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "compress/bit_writer.h"
#include "compress/block_writer.h"
#include "platform/streams.h"
#include "support/bit_reader.h"
#include "support/test_support.h"

namespace {

using vudo_test::Bytes;

struct Code {
  uint16_t symbol;
  uint16_t distance;
};

Code Lit(uint8_t byte) { return {byte, 0}; }
Code Match(int length, uint16_t field) { return {static_cast<uint16_t>(length + 253), field}; }

// A block writer and its bit writer, writing to memory.
class EncoderRig {
 public:
  EncoderRig() : bits_(sink_), blocks_(std::make_unique<vudo::BlockWriter>(bits_)) {}

  vudo::BitWriter& bits() { return bits_; }

  void Emit(const std::vector<Code>& codes) {
    for (const Code& c : codes) {
      if (c.symbol < 256) {
        blocks_->Literal(static_cast<uint8_t>(c.symbol));
      } else {
        blocks_->Match(c.symbol - 253, c.distance);
      }
    }
  }

  // The last block, completed to a byte boundary.
  Bytes Finish() {
    blocks_->Finish();
    return FinishBits();
  }

  // The bits written so far, completed to a byte boundary.
  Bytes FinishBits() {
    bits_.Finish();
    Bytes out(sink_.Total());
    sink_.CopyTo(out.data());
    return out;
  }

 private:
  vudo::MemorySink sink_;
  vudo::BitWriter bits_;
  std::unique_ptr<vudo::BlockWriter> blocks_;
};

TEST(BlockWriter, WritesWholeBlocks) {
  struct Case {
    const char* name;
    std::vector<Code> codes;
    const char* bits;  // count | length-code table | symbol lengths | distance table | codes
  };
  const Case cases[] = {
      {"18 zero lengths: length code 1 with 15",
       {Lit(0), Lit(19)},
       "0000000000000010 | 00100 000 001 000 00 001 | 000010100 1 0.1111 1 | 0000 0000 | 0 1"},
      {"19 zero lengths: length code 0, then length code 1 with 15",
       {Lit(0), Lit(20)},
       "0000000000000010 | 00100 010 010 000 00 001 | 000010101 0 10 11.1111 0 | 0000 0000 | 0 1"},
      {"20 zero lengths: length code 2 with 0",
       {Lit(0), Lit(21)},
       "0000000000000010 | 00100 000 000 001 00 001 | 000010110 1 0.000000000 1 | 0000 0000 | 0 1"},
      {"symbol lengths that need one length code: single-code length table",
       {Lit(0), Lit(1)},
       "0000000000000010 | 00000 00011 | 000000010 | 0000 0000 | 0 1"},
      {"distances of one bit length: single-code distance table, extra bits only",
       {Lit('a'), Match(3, 5), Match(3, 5)},
       "0000000000000011 | 00100 000 000 001 00 001 | 100000001 0.001001101 1 0.010001010 1 "
       "| 0000 0011 | 0 1.01 1.01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EncoderRig rig;
    rig.Emit(c.codes);
    EXPECT_EQ(vudo_test::BitsOf(rig.Finish()), vudo_test::PaddedToBytes(c.bits));
  }
}

TEST(BlockWriter, WritesSmallTableLengths) {
  struct Case {
    const char* name;
    int symbolCount;
    unsigned countBits;
    int zeroRunIndex;
    std::vector<uint8_t> lengths;  // the rest of the 19 entries are 0
    const char* bits;
  };
  const Case cases[] = {
      {"zero run 0", 19, 5, 3, {1, 2, 3, 3}, "00100 001 010 011 00 011"},
      {"zero run 1", 19, 5, 3, {1, 2, 3, 0, 3}, "00101 001 010 011 01 011"},
      {"symbols 3 to 5 are 0, 0, 3: zero run 2", 19, 5, 3, {2, 2, 2, 0, 0, 3, 3},
       "00111 010 010 010 10 011 011"},
      {"symbols 3 to 5 are 0, 0, 0: zero run 3", 19, 5, 3, {2, 2, 2, 0, 0, 0, 3, 3},
       "01000 010 010 010 11 011 011"},
      {"zero run measured past the count", 19, 5, 3, {1, 2, 2}, "00011 001 010 010 11"},
      {"distance table: long lengths, no zero-run field, entries past 14 ignored", 14, 4, -1,
       {1, 0, 7, 8, 16, 6, 0, 0, 0, 0, 0, 0, 0, 0, 5, 5, 5, 5, 5},
       "0110 001 000 1110 11110 1111111111110 110"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EncoderRig rig;
    std::array<uint8_t, 19> lengths{};
    std::copy(c.lengths.begin(), c.lengths.end(), lengths.begin());
    vudo::WriteSmallTable(rig.bits(), vudo::format::SmallTableForm{c.symbolCount, c.countBits, c.zeroRunIndex},
                          lengths.data());
    EXPECT_EQ(vudo_test::BitsOf(rig.FinishBits()), vudo_test::PaddedToBytes(c.bits));
  }
}

// Reads a block whose symbol and distance tables are both in single-code
// form (every code the same); returns its code count.
uint32_t ReadSingleCodeBlock(vudo_test::BitReader& reader, uint32_t symbol, uint32_t distanceSymbol) {
  uint32_t count = reader.Read(16);
  EXPECT_EQ(reader.Read(5), 0u);
  EXPECT_EQ(reader.Read(5), 0u);
  EXPECT_EQ(reader.Read(9), 0u);
  EXPECT_EQ(reader.Read(9), symbol);
  EXPECT_EQ(reader.Read(4), 0u);
  EXPECT_EQ(reader.Read(4), distanceSymbol);
  return count;  // the codes take no bits
}

TEST(BlockWriter, StartsANewBlockWhenAGroupFindsTheBufferFull) {
  struct Case {
    const char* name;
    Code code;
    int times;
    std::vector<uint32_t> blockCounts;
  };
  const Case cases[] = {
      {"14544 literals fill one block", Lit('x'), 14544, {14544}},
      {"the 14545th literal starts a second block", Lit('x'), 14545, {14544, 1}},
      {"5240 matches fill one block", Match(256, 0), 5240, {5240}},
      {"the 5241st match starts a second block", Match(256, 0), 5241, {5240, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EncoderRig rig;
    rig.Emit(std::vector<Code>(static_cast<size_t>(c.times), c.code));
    Bytes stream = rig.Finish();

    vudo_test::BitReader reader(stream);
    std::vector<uint32_t> counts;
    while (reader.BitsLeft() >= 8) counts.push_back(ReadSingleCodeBlock(reader, c.code.symbol, 0));
    EXPECT_EQ(counts, c.blockCounts);
    EXPECT_EQ(reader.Read(static_cast<unsigned>(reader.BitsLeft())), 0u) << "only zero bits complete the stream";
  }
}

TEST(BlockWriter, AFlushStartsTheNextBlockWithFreshCounts) {
  EncoderRig rig;
  rig.Emit(std::vector<Code>(14544, Lit('x')));
  rig.Emit({Match(4, 0x1234)});
  Bytes stream = rig.Finish();

  // The second block knows only its own match: symbol 257, distance symbol
  // 13 and its twelve extra bits, in single-code forms.
  vudo_test::BitReader reader(stream);
  EXPECT_EQ(ReadSingleCodeBlock(reader, 'x', 0), 14544u);
  EXPECT_EQ(ReadSingleCodeBlock(reader, 257, 13), 1u);
  EXPECT_EQ(reader.Read(12), 0x234u);
  EXPECT_LT(reader.BitsLeft(), 8);
}

}  // namespace
