// Expansion of hand-made streams: the format's worked examples, window
// boundaries, and every kind of damaged or hostile stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "support/test_support.h"
#include "vudo.h"

namespace {

using vudo_test::BitString;
using vudo_test::Bytes;
using vudo_test::Expand;
using vudo_test::FromHex;

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A block whose three tables are single-code forms: every code is `symbol`
// and takes no bits; a match's distance is `distanceSymbol` plus its extra bits.
BitString& SingleCodeBlock(BitString& bits, uint16_t count, uint16_t symbol,
                           uint16_t distanceSymbol = 0) {
  return bits.Put(16, count).Put(5, 0).Put(5, 0).Put(9, 0).Put(9, symbol).Put(4, 0).Put(4, distanceSymbol);
}

const Bytes kByte41 = FromHex("01 00 00 00 00 01 00 00 04 10 00");
const Bytes kAbcAbcAbc = FromHex("09 00 00 00 00 04 28 05 30 41 37 91 70 21 B0");
const Bytes kTenA = FromHex("0A 00 00 00 00 02 20 04 30 71 36 48 40 10");

TEST(BlockDecoder, ExpandsTheWorkedExamples) {
  EXPECT_EQ(Expand(kByte41).bytes, Text("A"));
  EXPECT_EQ(Expand(kAbcAbcAbc).bytes, Text("abcabcabc"));
  EXPECT_EQ(Expand(kTenA).bytes, Text("aaaaaaaaaa"));
  EXPECT_EQ(Expand(Bytes(11, 0)).code, 0);
}

TEST(BlockDecoder, IgnoresBytesAfterTheStream) {
  Bytes stream = kAbcAbcAbc;
  stream.insert(stream.end(), {0xFF, 0x12, 0x00, 0xFF});
  EXPECT_EQ(Expand(stream).bytes, Text("abcabcabc"));
}

TEST(BlockDecoder, HeaderOfZeroOrLessIsEmptyWhateverFollows) {
  for (int32_t header : {0, -1, INT32_MIN}) {
    Bytes stream = BitString().Put("1111111111111111").Stream(header);
    auto r = Expand(stream, 16);
    EXPECT_EQ(r.code, 0) << header;
  }
  EXPECT_EQ(Expand(FromHex("00 00 00 00")).code, 0);
}

TEST(BlockDecoder, NextBlockStartsAtTheNextBit) {
  // Literal 'x' (a block of one code, 52 bits), then three codes of 'y'.
  BitString bits;
  SingleCodeBlock(bits, 1, 'x');
  SingleCodeBlock(bits, 3, 'y');
  EXPECT_EQ(Expand(bits.Stream(4)).bytes, Text("xyyy"));
}

TEST(BlockDecoder, MatchesRunAcrossChunksAndTheWholeWindow) {
  // One literal, then matches of 256 at distance 1 (distance symbol 0):
  // crosses every chunk boundary inside a match.
  {
    BitString bits;
    SingleCodeBlock(bits, 1, 'q');
    SingleCodeBlock(bits, 100, 509, 0);  // symbol 509: length 256
    Bytes out = Expand(bits.Stream(1 + 100 * 256)).bytes;
    ASSERT_EQ(out.size(), 1u + 100 * 256);
    EXPECT_EQ(out, Bytes(out.size(), 'q'));
  }
  // 8192 distinct-ish literals, then a match at distance 8192 (distance
  // symbol 13, twelve extra 1 bits) repeats them exactly.
  {
    Bytes head = vudo_test::RandomBytes(8192, 7);
    BitString bits;
    for (uint8_t b : head) SingleCodeBlock(bits, 1, b);
    bits.Put(16, 32).Put(5, 0).Put(5, 0).Put(9, 0).Put(9, 509).Put(4, 0).Put(4, 13);
    for (int m = 0; m < 32; ++m) bits.Put(12, 0xFFF);
    Bytes out = Expand(bits.Stream(8192 * 2)).bytes;
    ASSERT_EQ(out.size(), 16384u);
    EXPECT_TRUE(std::equal(head.begin(), head.end(), out.begin() + 8192));
  }
}

TEST(BlockDecoder, CodeCountZeroMeans65536Codes) {
  BitString bits;
  SingleCodeBlock(bits, 0, 'z');
  SingleCodeBlock(bits, 1, 'w');
  Bytes out = Expand(bits.Stream(65537)).bytes;
  ASSERT_EQ(out.size(), 65537u);
  EXPECT_EQ(out[65535], 'z');
  EXPECT_EQ(out[65536], 'w');
}

TEST(BlockDecoder, CapacityBoundsTheResult) {
  auto exact = Expand(kAbcAbcAbc, 9);
  EXPECT_EQ(exact.code, 9);
  for (int32_t capacity : {8, 0, -1, INT32_MIN}) {
    Bytes out(16, 0xEE);
    int32_t inLength = static_cast<int32_t>(kAbcAbcAbc.size());
    int32_t outLength = capacity;
    EXPECT_EQ(ExpandIt(kAbcAbcAbc.data(), out.data(), &inLength, &outLength), VUDO_DOES_NOT_FIT);
    EXPECT_EQ(outLength, capacity) << "the size needed is not reported";
    EXPECT_EQ(out, Bytes(16, 0xEE));
  }
  // Even an empty result does not fit a negative capacity.
  Bytes empty = FromHex("00 00 00 00");
  int32_t inLength = 4, outLength = -1;
  EXPECT_EQ(ExpandIt(empty.data(), nullptr, &inLength, &outLength), VUDO_DOES_NOT_FIT);
}

// A stream that is corrupt in one way, for the table below.
struct Hostile {
  const char* what;
  Bytes stream;
};

std::vector<Hostile> HostileStreams() {
  std::vector<Hostile> cases;
  // Zero bytes follow each defect, so that running out of data is never
  // what rejects the stream.
  auto add = [&](const char* what, BitString bits, int32_t header = 1) {
    cases.push_back({what, bits.Put(std::string(128, '0')).Stream(header)});
  };
  add("length-code count above 19", BitString().Put(16, 1).Put(5, 20));
  add("length-code single code outside its alphabet", BitString().Put(16, 1).Put(5, 0).Put(5, 19));
  add("symbol-length count above 510", BitString().Put(16, 1).Put(5, 0).Put(5, 0).Put(9, 511));
  add("symbol single code 510", BitString().Put(16, 1).Put(5, 0).Put(5, 0).Put(9, 0).Put(9, 510));
  add("symbol single code 511", BitString().Put(16, 1).Put(5, 0).Put(5, 0).Put(9, 0).Put(9, 511));
  add("distance count 15",
      BitString().Put(16, 1).Put(5, 0).Put(5, 0).Put(9, 0).Put(9, 'a').Put(4, 15));
  add("distance single code 14",
      BitString().Put(16, 1).Put(5, 0).Put(5, 0).Put(9, 0).Put(9, 'a').Put(4, 0).Put(4, 14));
  // Length-code table of one length: 111 then ten 1 bits then 0 is 17.
  add("small-table length of 17", BitString().Put(16, 1).Put(5, 1).Put("111" "1111111111" "0"));
  // Four codes of length 1 pass a 16-bit sum test without being a code.
  add("overfull by 2^16", BitString().Put(16, 1).Put(5, 4).Put("001 001 001 00 001"));
  add("incomplete length-code set", BitString().Put(16, 1).Put(5, 2).Put("001 010"));
  // Length codes: single-code form of symbol 1 (runs of 3 + 4 bits zeros).
  add("zero run past the count",
      BitString().Put(16, 1).Put(5, 0).Put(5, 1).Put(9, 5).Put(4, 15));
  add("zero run past 510",
      BitString().Put(16, 1).Put(5, 0).Put(5, 2).Put(9, 510).Put(9, 480).Put(9, 20));
  // Length codes single symbol 0: each length is 0, taking no bits.
  add("all-zero symbol table used",
      BitString().Put(16, 1).Put(5, 0).Put(5, 0).Put(9, 5).Put(4, 0).Put(4, 0).Put(8, 0xFF));
  // One literal block, then a block whose distance table is all zeros but
  // which holds a match.
  {
    BitString bits;
    SingleCodeBlock(bits, 1, 'a');
    bits.Put(16, 1).Put(5, 0).Put(5, 0).Put(9, 0).Put(9, 300).Put(4, 1).Put("000");
    add("all-zero distance table used", bits, 50);
  }
  {
    BitString bits;
    SingleCodeBlock(bits, 1, 259, 0);
    add("match before the first byte", bits, 6);
  }
  {
    BitString bits;
    SingleCodeBlock(bits, 2, 'a');
    SingleCodeBlock(bits, 1, 259, 2).Put(1, 0);  // distance 3 with 2 bytes out
    add("match reaching one byte too far back", bits, 8);
  }
  return cases;
}

TEST(BlockDecoder, RejectsEveryHostileStreamAndLeavesTheBufferAlone) {
  for (const Hostile& h : HostileStreams()) {
    Bytes out(64, 0xEE);
    int32_t inLength = static_cast<int32_t>(h.stream.size());
    int32_t outLength = 64;
    EXPECT_EQ(ExpandIt(h.stream.data(), out.data(), &inLength, &outLength), VUDO_RUN_FAILED) << h.what;
    EXPECT_EQ(outLength, 64) << h.what;
    EXPECT_EQ(out, Bytes(64, 0xEE)) << h.what;
  }
}

TEST(BlockDecoder, UnusedAllZeroDistanceTableIsAccepted) {
  BitString bits;
  bits.Put(16, 1).Put(5, 0).Put(5, 0).Put(9, 0).Put(9, 'k').Put(4, 1).Put("000");
  EXPECT_EQ(Expand(bits.Stream(1)).bytes, Text("k"));
}

TEST(BlockDecoder, EveryCutOfAMultiBlockStreamFails) {
  // A single-code block, the worked example's block (its 117 bits, without
  // the padding), and one more block: none of them byte-aligned.
  BitString bits;
  SingleCodeBlock(bits, 1, 'Z');
  const Bytes& abc = kAbcAbcAbc;
  for (size_t i = 4; i < abc.size(); ++i) {
    unsigned take = i + 1 == abc.size() ? 5 : 8;
    bits.Put(take, abc[i] >> (8 - take));
  }
  SingleCodeBlock(bits, 2, 'Q');
  const Bytes full = bits.Stream(12);
  ASSERT_EQ(Expand(full).bytes, Text("ZabcabcabcQQ"));
  for (size_t cut = 0; cut < full.size(); ++cut) {
    Bytes stream(full.begin(), full.begin() + static_cast<long>(cut));
    Bytes out(32, 0xEE);
    int32_t inLength = static_cast<int32_t>(cut), outLength = 32;
    EXPECT_EQ(ExpandIt(stream.data(), out.data(), &inLength, &outLength), VUDO_RUN_FAILED) << cut;
    EXPECT_EQ(outLength, 32);
    EXPECT_EQ(out, Bytes(32, 0xEE));
  }
}

TEST(BlockDecoder, BlocksOf65536CodesFollowEachOther) {
  // Blocks of 65536 literals (count field 0), the literal changing from
  // block to block, then one match that copies the last literal.
  constexpr int kBlocks = 40;
  BitString bits;
  for (int b = 0; b < kBlocks; ++b) SingleCodeBlock(bits, 0, static_cast<uint8_t>(b * 37));
  SingleCodeBlock(bits, 1, 256, 0);  // a match of 3 at distance 1
  auto out = Expand(bits.Stream(kBlocks * 65536 + 3));
  ASSERT_EQ(out.code, kBlocks * 65536 + 3);
  for (size_t p = 0; p < out.bytes.size(); ++p) {
    const size_t block = std::min<size_t>(p >> 16, kBlocks - 1);
    ASSERT_EQ(out.bytes[p], static_cast<uint8_t>(block * 37)) << p;
  }
}

}  // namespace
