// Blocks as written bits: code tables (zero runs, the small tables' length
// fields and zero-run field, single-code forms) and where one block ends and
// the next begins.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "codec/bit_io.h"
#include "platform/streams.h"
#include "support/bit_reader.h"
#include "support/test_support.h"

namespace {

using vudo::CodecState;
using vudo_test::Bytes;

// The two arguments of one EmitCode call. A literal carries distance 0; a match carries its
// distance less one, so 0 there means the byte just before.
struct Code {
  uint16_t symbol;
  uint16_t distance;
};

Code Lit(uint8_t byte) { return {byte, 0}; }
// Lengths 3 to 256 become symbols 256 to 509, just above the 256 literals.
Code Match(int length, uint16_t field) { return {static_cast<uint16_t>(length + 253), field}; }

// A codec state with just what the block encoder needs, writing to memory.
class EncoderRig {
 public:
  EncoderRig() : state_(std::make_unique<CodecState>()), buffer_(std::make_unique<BlockBytes>()) {
    state_->BlockBuffer = buffer_->data();
    state_->Dest = &sink_;
    state_->StartBitWriter();
  }

  CodecState& state() { return *state_; }

  void Emit(const std::vector<Code>& codes) {
    for (const Code& c : codes) state_->EmitCode(c.symbol, c.distance);
  }

  // The last block, completed to a byte boundary.
  Bytes Finish() {
    // The flush has to come first: it turns the buffered codes into bits, and only then can the
    // last partial byte be completed.
    state_->FlushBlock();
    return FinishBits();
  }

  // The bits written so far, completed to a byte boundary.
  Bytes FinishBits() {
    state_->FinishBitWriter();
    Bytes out(sink_.Total());
    sink_.CopyTo(out.data());
    return out;
  }

 private:
  using BlockBytes = std::array<uint8_t, vudo::BlockBufferSize>;
  std::unique_ptr<CodecState> state_;
  std::unique_ptr<BlockBytes> buffer_;
  // The state keeps this member's address in Dest, so a rig must stay where it was built.
  vudo::MemorySink sink_;
};

TEST(BlockEncoder, WritesWholeBlocks) {
  struct Case {
    const char* name;
    std::vector<Code> codes;
    const char* bits;  // count | length-code table | symbol lengths | distance table | codes
  };
  // A dot sets a code apart from its extra bits. Length code 1 covers 3 to 18 zeros in 4 bits and
  // length code 2 covers 20 or more in 9 bits, so 19 zeros fit neither and are split into 1 + 18.
  // A length of 1 is written as length code 3. In the last case 001001101 is 77, and 77 + 20 = 97
  // zeros lead up to 'a'; field 5 is binary 101, which gives distance symbol 3 and extra bits 01.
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

TEST(BlockEncoder, WritesSmallTableLengths) {
  struct Case {
    const char* name;
    int symbolCount, countBits, zeroRunIndex;
    std::vector<uint8_t> lengths;  // the rest of the 19 entries are 0
    const char* bits;
  };
  // Lengths up to 6 take three bits. From 7 on, 111 is followed by one more 1 for each step above
  // 7 and a closing 0, so 8 is 11110. The two-bit zero run follows the third length and counts
  // zeros from symbol 3, at most 3; index -1 leaves it out.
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
    // The count is taken from the last nonzero entry, so a leftover length behind the listed ones
    // would change the table.
    rig.state().SmallLengths.fill(0);
    std::copy(c.lengths.begin(), c.lengths.end(), rig.state().SmallLengths.begin());
    rig.state().WriteSmallLengths(c.symbolCount, c.countBits, c.zeroRunIndex);
    EXPECT_EQ(vudo_test::BitsOf(rig.FinishBits()), vudo_test::PaddedToBytes(c.bits));
  }
}

// Reads a block whose symbol and distance tables are both in single-code
// form (every code the same); returns its code count.
uint32_t ReadSingleCodeBlock(vudo_test::BitReader& reader, uint32_t symbol, uint32_t distanceSymbol) {
  // The fields add up to 16 + 5 + 5 + 9 + 9 + 4 + 4 = 52 bits. In each table a count of 0
  // announces that the one symbol follows.
  uint32_t count = reader.Read(16);
  EXPECT_EQ(reader.Read(5), 0u);
  EXPECT_EQ(reader.Read(5), 0u);
  EXPECT_EQ(reader.Read(9), 0u);
  EXPECT_EQ(reader.Read(9), symbol);
  EXPECT_EQ(reader.Read(4), 0u);
  EXPECT_EQ(reader.Read(4), distanceSymbol);
  return count;  // the codes take no bits
}

TEST(BlockEncoder, StartsANewBlockWhenAGroupFindsTheBufferFull) {
  struct Case {
    const char* name;
    Code code;
    int times;
    std::vector<uint32_t> blockCounts;
  };
  // Room is checked only when a group of eight codes begins. Literal groups take 9 bytes: after
  // 1817 groups (16353 bytes) another still starts, after 1818 (16362) none does, and 1818 * 8 =
  // 14544. Match groups take 1 + 8 * 3 = 25 bytes, and 655 * 8 = 5240.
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
    // Fewer than 8 bits left can only be padding: one block of 52 bits leaves 4, two blocks fill
    // 13 bytes exactly.
    std::vector<uint32_t> counts;
    while (reader.BitsLeft() >= 8) counts.push_back(ReadSingleCodeBlock(reader, c.code.symbol, 0));
    EXPECT_EQ(counts, c.blockCounts);
    EXPECT_EQ(reader.Read(static_cast<unsigned>(reader.BitsLeft())), 0u) << "only zero bits complete the stream";
  }
}

TEST(BlockEncoder, BufferHoldsFullGroupsUntilTheFlush) {
  EncoderRig rig;
  CodecState& state = rig.state();
  rig.Emit(std::vector<Code>(14544, Lit('x')));
  EXPECT_EQ(state.BlockPos, 16362) << "1818 groups of a flag byte and eight literals";
  EXPECT_EQ(state.SymbolFreq['x'], 14544);
  EXPECT_EQ(state.IoIndex, 0u) << "nothing is written before the flush";

  // This code opens a new group, so it first forces the flush and is then stored in the emptied
  // buffer.
  rig.Emit({Match(4, 0x1234)});
  // The flushed block's counts are gone; the new block holds one match.
  EXPECT_EQ(state.SymbolFreq['x'], 0);
  EXPECT_EQ(state.SymbolFreq[257], 1);
  // 0x1234 is 13 bits wide, hence distance symbol 13.
  EXPECT_EQ(state.DistanceFreq[13], 1);
  EXPECT_GT(state.IoIndex, 0u);
  // One flag byte and three bytes for the match: its length, then the distance field with the high
  // byte first.
  EXPECT_EQ(state.BlockPos, 4);
  EXPECT_EQ(state.BlockBuffer[0], 0x80) << "flag bit of the first code";
  EXPECT_EQ(state.BlockBuffer[1], 1) << "length - 3";
  EXPECT_EQ(state.BlockBuffer[2], 0x12);
  EXPECT_EQ(state.BlockBuffer[3], 0x34);
}

}  // namespace
