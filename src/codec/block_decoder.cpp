// The block decoder: reads each block's three code tables and turns its
// codes back into bytes, in chunks of at most 8192 bytes. The chunk buffer
// is also the window that matches copy from.
#include <algorithm>
#include <cstring>
#include <memory>

#include "codec/bit_io.h"
#include "codec/bit_reader.h"

namespace vudo {

namespace {

constexpr unsigned SymbolProbe = 1u << (15 - SymbolIndexBits);
constexpr unsigned SmallProbe = 1u << (15 - SmallIndexBits);
// Bytes a match copy may write past the end of what it produces, so that it
// can move whole words.
constexpr size_t CopySlack = 16;
// The most bits one code takes: symbol, distance code and its extra bits.
constexpr unsigned MaxCodeBits = 16 + 16 + 12;
// Folded table entries: the symbol in bits 0-8, its code length in bits
// 9-13; or, with bit 15 set, a tree node (or the no-code mark) in the rest.
constexpr uint16_t EntrySymbolMask = 0x1FF;
constexpr unsigned EntryLengthShift = 9;
constexpr uint16_t LongCodeEntry = 0x8000;

// Copies n bytes that start distance bytes back, each seeing the bytes the
// same copy has already produced (a distance below the length repeats).
inline void CopyMatch(uint8_t* out, uint32_t distance, uint32_t n) {
  const uint8_t* from = out - distance;
  if (distance >= 8) {
    // Every word read lies wholly before the word being written. Most
    // matches are short: two words cover them without a loop.
    std::memcpy(out, from, 8);
    std::memcpy(out + 8, from + 8, 8);
    for (uint32_t k = 16; k < n; k += 8) std::memcpy(out + k, from + k, 8);
  } else if (distance == 1) {
    std::memset(out, from[0], n);
  } else {
    // A period of 2 to 7 bytes: the first `span` bytes one at a time, where
    // span is the smallest multiple of the period that is 8 or more; from
    // there on the bytes span back are the same pattern and lie wholly
    // before the word being written.
    const uint32_t span = (8 + distance - 1) / distance * distance;
    uint32_t k = 0;
    for (; k < n && k < span; ++k) out[k] = from[k];
    for (; k < n; k += 8) std::memcpy(out + k, out + k - span, 8);
  }
}

}  // namespace

void CodecState::ExpandBody() {
  Reader.Start(Source->Cursor(), Source->Cursor() + Source->Remaining());
  BlockCodesLeft = 0;
  CopyLeft = 0;
  Produced = 0;
  if (UncompressedSize <= 0) return;
  const uint64_t total = static_cast<uint64_t>(UncompressedSize);

  if (uint8_t* result = Dest->ResultInPlace(total, CopySlack)) {
    // The result is its own window: one pass, no copies.
    ExpandChunk(result, total);
    if (Reader.PastEnd()) throw CorruptStream();
    return;
  }
  // Otherwise chunks of 8192 bytes, each behind the 8192 bytes before it.
  auto window = std::make_unique<std::array<uint8_t, WindowSize + ChunkSize + CopySlack>>();
  uint8_t* chunk = window->data() + WindowSize;
  for (uint64_t left = total; left > 0;) {
    uint32_t count = left > ChunkSize ? ChunkSize : static_cast<uint32_t>(left);
    ExpandChunk(chunk, count);
    // A chunk made from bits the stream does not have is not data.
    if (Reader.PastEnd()) throw CorruptStream();
    Dest->Write(chunk, count);
    Produced += count;
    left -= count;
    if (left > 0) std::memcpy(window->data(), chunk, WindowSize);
  }
}

// Produces count bytes at chunk; the bytes before chunk are the window
// (Produced of them, up to 8192, are output). A match cut short by the end
// of the chunk is left pending in CopyLeft and CopyDistance.
void CodecState::ExpandChunk(uint8_t* const chunk, uint64_t count) {
  uint8_t* out = chunk;
  uint8_t* const end = chunk + count;
  if (CopyLeft > 0) {
    uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(CopyLeft, count));
    CopyMatch(out, CopyDistance, n);
    out += n;
    CopyLeft -= n;
  }
  // The reader's state lives in locals here: byte stores through out could
  // alias the members, which would force reloads on every byte.
  uint64_t bits = Reader.bits;
  unsigned held = Reader.held;
  const uint8_t* in = Reader.next;
  uint16_t codesLeft = BlockCodesLeft;
  const uint16_t* const symbolEntries = SymbolTable.data();
  const uint16_t* const distanceEntries = SmallTable.data();
  const uint64_t producedBefore = Produced;
  const uint8_t* const bodyEnd = Reader.end;
  auto save = [&] {
    Reader.bits = bits;
    Reader.held = held;
    Reader.next = in;
    BlockCodesLeft = codesLeft;
  };
  auto load = [&] {
    bits = Reader.bits;
    held = Reader.held;
    in = Reader.next;
    codesLeft = BlockCodesLeft;
  };
  // One code: a single lookup gives symbol and length for codes up to the
  // table's index width; longer ones go on through their tree.
  auto decode = [this, &bits, &held](const uint16_t* table, unsigned indexBits, int symbolCount,
                                     unsigned probe, const uint8_t* lengths) {
    uint32_t e = table[bits >> (64 - indexBits)];
    if (e & LongCodeEntry) {
      uint16_t s = WalkDecodeTree(e & ~LongCodeEntry, symbolCount, probe, static_cast<uint16_t>(bits >> 48));
      e = s | static_cast<uint32_t>(lengths[s]) << EntryLengthShift;
    }
    bits <<= e >> EntryLengthShift;
    held -= e >> EntryLengthShift;
    return e & EntrySymbolMask;
  };
  while (out < end) {
    if (codesLeft == 0) {
      save();
      ReadBlockHeader();
      load();
    }
    // A count of 0 wraps here: such a block holds 65536 codes.
    --codesLeft;
    // Every code starts with the bits of the longest code held; it may
    // leave as few as 12, and whatever reads next asks for its own.
    if (bodyEnd - in >= 8) {
      // Topped up on every code, without testing whether it is needed: the
      // test would be a data-dependent jump. The bits below the held ones
      // are zero, so OR-ing the word in again is harmless.
      uint64_t word;
      std::memcpy(&word, in, 8);
      bits |= __builtin_bswap64(word) >> held;
      in += (63 - held) >> 3;
      held |= BitReader::MaxNeed;
    } else if (held < MaxCodeBits) {
      save();
      Reader.Refill();
      load();
    }
    // DecodeSymbol.
    const uint32_t v = decode(symbolEntries, SymbolIndexBits, SymbolCount, SymbolProbe, SymbolLengths.data());
    if (v < 256) {
      *out++ = static_cast<uint8_t>(v);
      continue;
    }
    // DecodeDistance: code word, then the bits below the highest set bit.
    const uint32_t k = decode(distanceEntries, SmallIndexBits, DistanceSymbolCount, SmallProbe, SmallLengths.data());
    uint32_t field = k;
    if (k >= 2) {
      unsigned extra = k - 1u;
      field = (1u << extra) + static_cast<uint32_t>(bits >> (64 - extra));
      bits <<= extra;
      held -= extra;
    }
    const uint32_t distance = field + 1;
    // No match may reach back before the first byte of the output.
    if (distance > producedBefore + static_cast<uint64_t>(out - chunk)) throw CorruptStream();
    const uint32_t matchLength = v - MatchSymbolBias;
    if (end - out >= MaxMatch) {
      // The whole match fits before the end of the chunk.
      CopyMatch(out, distance, matchLength);
      out += matchLength;
      continue;
    }
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(matchLength, end - out));
    CopyMatch(out, distance, n);
    out += n;
    if (n < matchLength) {
      CopyLeft = matchLength - n;
      CopyDistance = distance;
    }
  }
  save();
}

// Rewrites the symbol table and the distance table (the last one built in
// SmallTable) in place, each entry with its code's length beside its symbol.
// Entries that lead into a tree, or mark an empty code, get LongCodeEntry;
// the decoder then walks the tree as before. The tables still decode the
// same codes; a lookup just needs no second load for the length.
void CodecState::FoldCodeLengths() {
  for (uint16_t& e : SymbolTable) {
    e = e < SymbolCount ? static_cast<uint16_t>(e | SymbolLengths[e] << EntryLengthShift)
                        : static_cast<uint16_t>(e | LongCodeEntry);
  }
  for (uint16_t& e : SmallTable) {
    e = e < DistanceSymbolCount ? static_cast<uint16_t>(e | SmallLengths[e] << EntryLengthShift)
                                : static_cast<uint16_t>(e | LongCodeEntry);
  }
}

void CodecState::ReadBlockHeader() {
  // Every header consumes bits, so a stream that has run out stops here
  // instead of producing blocks from zero bits.
  if (Reader.PastEnd()) throw CorruptStream();
  BlockCodesLeft = static_cast<uint16_t>(Reader.Read(16));
  ReadSmallLengths(LengthCodeSymbolCount, 5, 3);
  ReadSymbolLengths();
  ReadSmallLengths(DistanceSymbolCount, 4, -1);
  FoldCodeLengths();
}

void CodecState::ReadSmallLengths(int symbolCount, int countBits, int zeroRunIndex) {
  int n = static_cast<int>(Reader.Read(countBits));
  if (n == 0) {
    // Single-code form: one symbol, whose code takes no bits.
    uint32_t s = Reader.Read(countBits);
    if (s >= static_cast<uint32_t>(symbolCount)) throw CorruptStream();
    std::fill(SmallLengths.begin(), SmallLengths.begin() + symbolCount, 0);
    SmallTable.fill(static_cast<uint16_t>(s));
    return;
  }
  if (n > symbolCount) throw CorruptStream();
  int i = 0;
  while (i < n) {
    // 3 bits, and from 7 on a run of 1 bits ended by a 0: only looked at
    // here, then consumed in one step.
    Reader.Need(16);
    const uint32_t window = Reader.Peek(16);
    unsigned v = window >> 13;
    if (v == 7) {
      for (unsigned probe = 1u << 12; window & probe; probe >>= 1) ++v;
    }
    if (v > MaxCodeLength) throw CorruptStream();
    Reader.Consume(v < 7 ? 3 : v - 3);
    SmallLengths[i++] = static_cast<uint8_t>(v);
    if (i == zeroRunIndex) {
      // May define lengths past n; they are zeros within the alphabet.
      for (unsigned z = Reader.Read(2); z > 0; --z) SmallLengths[i++] = 0;
    }
  }
  std::fill(SmallLengths.begin() + std::min(i, symbolCount), SmallLengths.begin() + symbolCount, 0);
  BuildDecodeTable(symbolCount, SmallLengths.data(), SmallIndexBits, SmallTable.data());
}

void CodecState::ReadSymbolLengths() {
  int n = static_cast<int>(Reader.Read(9));
  if (n == 0) {
    uint32_t s = Reader.Read(9);
    if (s >= SymbolCount) throw CorruptStream();
    SymbolLengths.fill(0);
    SymbolTable.fill(static_cast<uint16_t>(s));
    return;
  }
  if (n > SymbolCount) throw CorruptStream();
  int i = 0;
  while (i < n) {
    Reader.Need(MaxCodeLength);
    const uint16_t window = static_cast<uint16_t>(Reader.Peek(16));
    uint16_t v = SmallTable[window >> (16 - SmallIndexBits)];
    if (v >= LengthCodeSymbolCount) v = WalkDecodeTree(v, LengthCodeSymbolCount, SmallProbe, window);
    Reader.Consume(SmallLengths[v]);
    if (v > 2) {
      SymbolLengths[i++] = static_cast<uint8_t>(v - 2);
      continue;
    }
    int run = v == 0 ? 1 : v == 1 ? static_cast<int>(Reader.Read(4)) + 3 : static_cast<int>(Reader.Read(9)) + 20;
    // A run may not define more lengths than the table's count.
    if (i + run > n) throw CorruptStream();
    std::fill(SymbolLengths.begin() + i, SymbolLengths.begin() + i + run, 0);
    i += run;
  }
  std::fill(SymbolLengths.begin() + i, SymbolLengths.end(), 0);
  BuildDecodeTable(SymbolCount, SymbolLengths.data(), SymbolIndexBits, SymbolTable.data());
}

}  // namespace vudo
