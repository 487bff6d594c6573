// Any bytes: the code builder must give the plain builder's lengths and
// words, and the block encoder the plain walk's bytes.
//
// Byte 0 picks the table size (the symbol, distance or length-code
// alphabet, or 2 + byte 1 % 509) and byte 2 a lead of 0 to 31 bits before
// the blocks. The bytes from 3 on are read twice: as 16-bit counts of the
// table (big-endian, a zero byte pair is an absent symbol), and as codes: a
// byte from 0xC0 up starts a match (symbol 256 + next byte % 254, field the
// two bytes after it masked to 13 bits), 0xBF takes the next byte as a
// literal, any other byte is itself a literal. The codes fill blocks, which
// are written three times over, so that short inputs still cross the bit
// writer's stage.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "internal.h"
#include "reference/plain_huffman.h"

namespace {

void CheckCode(const uint8_t* p, size_t n, int symbolCount) {
  std::vector<uint16_t> freq(symbolCount, 0);
  for (int s = 0; s < symbolCount && 2 * static_cast<size_t>(s) + 1 < n; ++s) {
    freq[s] = static_cast<uint16_t>(p[2 * s] << 8 | p[2 * s + 1]);
  }
  std::vector<uint8_t> lengths(symbolCount), plainLengths(symbolCount);
  std::vector<uint16_t> codes(symbolCount, 0xABCD), plainCodes(symbolCount, 0xABCD);
  const int result = vudo::BuildHuffmanCode(symbolCount, freq.data(), lengths.data(), codes.data());
  const int plain = vudo::reference::PlainBuildHuffmanCode(symbolCount, freq.data(), plainLengths.data(), plainCodes.data());
  if (result != plain || lengths != plainLengths) std::abort();
  for (int s = 0; s < symbolCount; ++s) {
    if ((lengths[s] != 0 || s == result) && codes[s] != plainCodes[s]) std::abort();
  }
}

void Add(std::vector<vudo::BlockCodes>& blocks, uint16_t symbol, uint16_t field) {
  if (!blocks.back().Add(symbol, field)) {
    blocks.emplace_back();
    blocks.back().Clear();
    blocks.back().Add(symbol, field);
  }
}

std::vector<uint8_t> Written(vudo::MemorySink& sink) {
  std::vector<uint8_t> out(sink.Total());
  sink.CopyTo(out.data());
  return out;
}

void CheckBlocks(const uint8_t* p, size_t n, unsigned leadBits) {
  std::vector<vudo::BlockCodes> blocks(1);
  blocks.back().Clear();
  size_t i = 0;
  while (i < n) {
    const uint8_t t = p[i++];
    if (t >= 0xC0 && i + 3 <= n) {
      const uint16_t symbol = static_cast<uint16_t>(256 + p[i] % 254);
      const uint16_t field = static_cast<uint16_t>((p[i + 1] << 8 | p[i + 2]) & 0x1FFF);
      i += 3;
      Add(blocks, symbol, field);
    } else if (t == 0xBF && i < n) {
      Add(blocks, p[i++], 0);
    } else {
      Add(blocks, t, 0);
    }
  }
  vudo::MemorySink sink, plainSink;
  vudo::BitWriter bits(sink), plainBits(plainSink);
  bits.Write(leadBits, 0x2B5 & ((1u << leadBits) - 1));
  plainBits.Write(leadBits, 0x2B5 & ((1u << leadBits) - 1));
  vudo::BlockEncoder encoder, plainEncoder;
  for (int round = 0; round < 3; ++round) {
    for (const vudo::BlockCodes& b : blocks) {
      encoder.Write(bits, b);
      vudo::reference::PlainWriteBlock(plainBits, plainEncoder, b);
    }
  }
  bits.Finish();
  plainBits.Finish();
  if (Written(sink) != Written(plainSink)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  static constexpr int Sizes[3] = {vudo::format::SymbolCount, vudo::format::DistanceSymbolCount,
                                   vudo::format::LengthCodeSymbolCount};
  const int symbolCount = data[0] % 4 < 3 ? Sizes[data[0] % 4] : 2 + data[1] % 509;
  CheckCode(data + 3, size - 3, symbolCount);
  CheckBlocks(data + 3, size - 3, data[2] % 32);
  return 0;
}
