// The code builder and the block writer's code walk against the plain ones
// kept under reference/: the same lengths and words for every frequency
// table, the same bytes for every block.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <vector>

#include "compress/bit_writer.h"
#include "compress/block_writer.h"
#include "compress/huffman_builder.h"
#include "format/format.h"
#include "platform/streams.h"
#include "reference/plain_huffman.h"
#include "support/test_support.h"

namespace {

using vudo::BlockCodes;
using vudo::format::DistanceSymbolCount;
using vudo::format::LengthCodeSymbolCount;
using vudo::format::SymbolCount;
using vudo_test::Bytes;

// Builds both ways from freq and checks result, lengths and the words of
// every symbol of non-zero length (the single symbol's word too).
void ExpectSameCode(const std::vector<uint16_t>& freq) {
  const int n = static_cast<int>(freq.size());
  std::vector<uint8_t> lengths(n, 0xEE), plainLengths(n, 0xEE);
  std::vector<uint16_t> codes(n, 0xABCD), plainCodes(n, 0xABCD);
  const int result = vudo::BuildHuffmanCode(n, freq.data(), lengths.data(), codes.data());
  const int plainResult = vudo::reference::PlainBuildHuffmanCode(n, freq.data(), plainLengths.data(), plainCodes.data());
  ASSERT_EQ(result, plainResult);
  ASSERT_EQ(lengths, plainLengths);
  for (int s = 0; s < n; ++s) {
    if (lengths[s] != 0 || s == result) ASSERT_EQ(codes[s], plainCodes[s]) << "symbol " << s;
  }
}

TEST(HuffmanBuilderReference, AdversarialTablesGetThePlainBuildersCodes) {
  struct Case {
    std::string name;
    std::vector<uint16_t> freq;
  };
  std::vector<Case> cases;
  for (const int n : {SymbolCount, DistanceSymbolCount, LengthCodeSymbolCount}) {
    const std::string size = std::to_string(n);
    cases.push_back({"none of " + size, std::vector<uint16_t>(n, 0)});
    for (const int s : {0, 1, n / 2, n - 1}) {
      std::vector<uint16_t> one(n, 0);
      one[s] = 7;
      cases.push_back({"one symbol of " + size, one});
      std::vector<uint16_t> two = one;
      two[(s + 1) % n] = 7;
      cases.push_back({"two equal of " + size, two});
      two[(s + 1) % n] = 65535;
      cases.push_back({"two unequal of " + size, two});
    }
    for (const uint16_t w : {1, 2, 255, 65535}) {
      cases.push_back({"all equal " + std::to_string(w) + " of " + size, std::vector<uint16_t>(n, w)});
    }
    // Equal weights with gaps: absent symbols between the present ones.
    std::vector<uint16_t> gaps(n, 0);
    for (int s = 0; s < n; s += 3) gaps[s] = 5;
    cases.push_back({"equal with gaps of " + size, gaps});
    // Powers of two, rising and falling: every merge ties a leaf with an inner node.
    std::vector<uint16_t> rising(n), falling(n);
    for (int s = 0; s < n; ++s) rising[s] = falling[n - 1 - s] = static_cast<uint16_t>(1u << (s % 16));
    cases.push_back({"powers of two rising of " + size, rising});
    cases.push_back({"powers of two falling of " + size, falling});
    // Fibonacci weights make a tree 24 deep: the length limit acts.
    std::vector<uint16_t> fib(n, 0);
    uint32_t f0 = 1, f1 = 1;
    for (int s = 0; s < std::min(n, 24); ++s) {
      fib[s] = static_cast<uint16_t>(f0);
      const uint32_t f2 = std::min<uint32_t>(f0 + f1, 65535);
      f0 = f1;
      f1 = f2;
    }
    cases.push_back({"fibonacci of " + size, fib});
    // Many ones under a few maximal counts: the ones go past 16 bits.
    std::vector<uint16_t> deep(n, 1);
    for (int s = 0; s < std::min(n, 4); ++s) deep[s] = 65535;
    cases.push_back({"ones under maximal counts of " + size, deep});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectSameCode(c.freq);
  }
}

TEST(HuffmanBuilderReference, RandomTablesGetThePlainBuildersCodes) {
  std::mt19937 rng(25);
  for (int round = 0; round < 20000; ++round) {
    const int sizes[] = {SymbolCount, DistanceSymbolCount, LengthCodeSymbolCount, 2 + static_cast<int>(rng() % 509)};
    const int n = sizes[round % 4];
    // How dense the table is and how wide its counts spread (narrow
    // spreads make many ties, wide ones deep trees).
    const uint32_t density = 1 + rng() % 100;
    const unsigned spread = rng() % 17;
    std::vector<uint16_t> freq(n, 0);
    for (int s = 0; s < n; ++s) {
      if (rng() % 100 < density) {
        const uint32_t v = 1 + (rng() % (1u << spread));
        freq[s] = static_cast<uint16_t>(std::min<uint32_t>(v, 65535));
      }
    }
    SCOPED_TRACE("round " + std::to_string(round));
    ExpectSameCode(freq);
    if (HasFatalFailure()) return;
  }
}

// Writes the blocks after a lead of leadBits bits, once with the library's
// encoder and once with the plain walk, and checks the bytes are the same.
void ExpectSameBlocks(const std::vector<BlockCodes>& blocks, unsigned leadBits) {
  vudo::MemorySink sink, plainSink;
  vudo::BitWriter bits(sink), plainBits(plainSink);
  const unsigned lead = (0x5A5A5A5Au >> 1) & ((1u << leadBits) - 1);
  bits.Write(leadBits, lead);
  plainBits.Write(leadBits, lead);
  vudo::BlockEncoder encoder, plainEncoder;
  for (const BlockCodes& b : blocks) {
    encoder.Write(bits, b);
    vudo::reference::PlainWriteBlock(plainBits, plainEncoder, b);
  }
  bits.Finish();
  plainBits.Finish();
  Bytes out(sink.Total()), plainOut(plainSink.Total());
  sink.CopyTo(out.data());
  plainSink.CopyTo(plainOut.data());
  ASSERT_EQ(out.size(), plainOut.size());
  const auto diff = std::mismatch(out.begin(), out.end(), plainOut.begin());
  ASSERT_TRUE(diff.first == out.end()) << "first differing byte " << (diff.first - out.begin()) << " of "
                                       << out.size();
}

// Adds a code to the last block, starting a new one when it is full.
void Add(std::vector<BlockCodes>& blocks, uint16_t symbol, uint16_t field) {
  if (!blocks.back().Add(symbol, field)) {
    blocks.emplace_back();
    blocks.back().Clear();
    blocks.back().Add(symbol, field);
  }
}

TEST(BlockEncoderReference, RandomCodeQueuesAreWrittenAsThePlainWalkWritesThem) {
  std::mt19937 rng(2025);
  for (int round = 0; round < 60; ++round) {
    // Match shares from none to all, literal and distance alphabets from
    // one symbol to all (single-code forms included), blocks cut at every
    // group position, enough bytes to fill the bit writer's stage many times.
    const uint32_t matchShare = round % 6 == 0 ? 0 : round % 6 == 5 ? 100 : rng() % 100;
    const uint32_t literals = round % 7 == 0 ? 1 : 1 + rng() % 256;
    const unsigned maxDistanceBits = round % 5 == 0 ? 0 : rng() % 14;
    const int codeCount = round % 3 == 0 ? static_cast<int>(rng() % 40) : 1000 + static_cast<int>(rng() % 60000);
    std::vector<BlockCodes> blocks(1);
    blocks.back().Clear();
    for (int c = 0; c < codeCount; ++c) {
      if (rng() % 100 < matchShare) {
        const uint32_t bitsOfField = maxDistanceBits == 0 ? 0 : rng() % (maxDistanceBits + 1);
        const uint32_t field = bitsOfField == 0 ? 0 : (1u << (bitsOfField - 1)) | (rng() & ((1u << (bitsOfField - 1)) - 1));
        Add(blocks, static_cast<uint16_t>(256 + rng() % 254), static_cast<uint16_t>(field));
      } else {
        Add(blocks, static_cast<uint16_t>(rng() % literals), 0);
      }
    }
    SCOPED_TRACE("round " + std::to_string(round));
    ExpectSameBlocks(blocks, static_cast<unsigned>(round % 32));
    if (HasFatalFailure()) return;
  }
}

// The corpus cut into blocks by a greedy matcher (the longest match at the
// last place its three bytes were seen): blocks with real symbol statistics.
std::vector<BlockCodes> GreedyBlocks(const Bytes& data) {
  std::vector<BlockCodes> blocks(1);
  blocks.back().Clear();
  std::vector<int64_t> last(1 << 16, -1);
  size_t i = 0;
  while (i < data.size()) {
    size_t length = 0;
    size_t distance = 0;
    if (i + 3 <= data.size()) {
      const uint32_t h = (data[i] * 2654435761u ^ data[i + 1] * 40503u ^ data[i + 2]) & 0xFFFF;
      const int64_t at = last[h];
      last[h] = static_cast<int64_t>(i);
      if (at >= 0 && i - static_cast<size_t>(at) <= vudo::format::WindowSize) {
        const size_t limit = std::min<size_t>(vudo::format::MaxMatch, data.size() - i);
        while (length < limit && data[static_cast<size_t>(at) + length] == data[i + length]) ++length;
        distance = i - static_cast<size_t>(at);
      }
    }
    if (length >= vudo::format::MinMatch) {
      Add(blocks, static_cast<uint16_t>(vudo::format::MatchSymbol(static_cast<int>(length))),
          static_cast<uint16_t>(distance - 1));
      i += length;
    } else {
      Add(blocks, data[i], 0);
      ++i;
    }
  }
  return blocks;
}

TEST(BlockEncoderReference, CorpusBlocksAreWrittenAsThePlainWalkWritesThem) {
  const auto files = vudo_test::CorpusFiles(VUDO_TEST_CORPUS_DIR);
  if (files.empty()) GTEST_SKIP() << "no corpus at " << VUDO_TEST_CORPUS_DIR;
  unsigned lead = 0;
  for (const auto& file : files) {
    SCOPED_TRACE(file.string());
    ExpectSameBlocks(GreedyBlocks(vudo_test::ReadFile(file)), lead++ % 32);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
