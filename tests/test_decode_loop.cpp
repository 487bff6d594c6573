// The expansion against the plain decoder kept in tests/reference/: real
// streams of the corpus, made-up streams whose blocks end at every bit
// offset after the longest codes, and damaged streams. Both must give the
// same result code and, on success, the same bytes; a failure or a result
// that does not fit must leave the caller's buffer as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "expand/corrupt_stream.h"
#include "expand/decompressor.h"
#include "reference/plain_expand.h"
#include "support/stream_synth.h"
#include "support/test_support.h"
#include "vudo.h"

namespace {

using vudo_test::BitString;
using vudo_test::Bytes;

constexpr uint8_t kFill = 0xC3;

int32_t HeaderOf(const Bytes& s) {
  if (s.size() < 4) return 0;
  return static_cast<int32_t>(s[0] | s[1] << 8 | s[2] << 16 | static_cast<uint32_t>(s[3]) << 24);
}

// ExpandIt with the given capacity into a buffer preset to kFill.
vudo_test::Result ExpandInto(const Bytes& stream, int32_t capacity, bool* untouched) {
  Bytes out(static_cast<size_t>(std::max(capacity, 0)) + 1, kFill);
  int32_t inLength = static_cast<int32_t>(stream.size());
  int32_t outLength = capacity;
  const int32_t code = ExpandIt(stream.data(), out.data(), &inLength, &outLength);
  vudo_test::Result r{code, {}};
  if (code >= 0) {
    *untouched = outLength == code && out[static_cast<size_t>(code)] == kFill;
    out.resize(static_cast<size_t>(code));
    r.bytes = std::move(out);
  } else {
    *untouched = outLength == capacity && std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == kFill; });
  }
  return r;
}

// Compares the two decoders on one stream: with room for the whole result
// and, for a stream that claims bytes, with one byte too few (a valid
// stream then gives "does not fit", a damaged one still fails).
::testing::AssertionResult SameAsPlain(const Bytes& stream) {
  std::vector<uint8_t> expected;
  const int64_t plain = vudo::reference::PlainExpand(stream.data(), stream.size(), expected);
  const int32_t header = HeaderOf(stream);
  const int32_t ample = std::max(header, 0);
  bool untouched = false;
  const auto r = ExpandInto(stream, ample, &untouched);
  if (r.code != plain) {
    return ::testing::AssertionFailure() << "ExpandIt gave " << r.code << ", the plain decoder " << plain
                                         << " (" << stream.size() << "-byte stream)";
  }
  if (!untouched) return ::testing::AssertionFailure() << "buffer written past the result or on failure";
  if (plain >= 0 && r.bytes != expected) {
    const auto diff = std::mismatch(r.bytes.begin(), r.bytes.end(), expected.begin());
    return ::testing::AssertionFailure() << "bytes differ from offset " << (diff.first - r.bytes.begin());
  }
  if (header > 0) {
    const auto small = ExpandInto(stream, header - 1, &untouched);
    const int32_t want = plain >= 0 ? VUDO_DOES_NOT_FIT : VUDO_RUN_FAILED;
    if (small.code != want) {
      return ::testing::AssertionFailure() << "capacity " << header - 1 << ": ExpandIt gave " << small.code
                                           << ", want " << want;
    }
    if (!untouched) return ::testing::AssertionFailure() << "capacity " << header - 1 << ": buffer written";
  }
  return ::testing::AssertionSuccess();
}

// ---- A small writer of streams with chosen code lengths.

// Canonical code words from lengths: by length, then by symbol.
std::vector<uint32_t> CanonicalCodes(const std::vector<int>& lengths) {
  int count[17] = {};
  for (int l : lengths) ++count[l];
  count[0] = 0;
  uint32_t first[18] = {};
  for (int l = 1; l <= 16; ++l) first[l + 1] = (first[l] + static_cast<uint32_t>(count[l])) << 1;
  std::vector<uint32_t> codes(lengths.size());
  for (size_t s = 0; s < lengths.size(); ++s)
    if (lengths[s] != 0) codes[s] = first[lengths[s]]++;
  return codes;
}

void PutSmallLength(BitString& bits, int v) {
  if (v < 7) {
    bits.Put(3, static_cast<uint32_t>(v));
    return;
  }
  bits.Put(3, 7);
  for (int i = 7; i < v; ++i) bits.Put(1, 1);
  bits.Put(1, 0);
}

// A code of the whole alphabet: `lengths` must be complete.
struct Code {
  std::vector<int> lengths;
  std::vector<uint32_t> words;
  explicit Code(std::vector<int> l) : lengths(std::move(l)), words(CanonicalCodes(lengths)) {}
  void Put(BitString& bits, int symbol) const {
    bits.Put(static_cast<unsigned>(lengths[static_cast<size_t>(symbol)]), words[static_cast<size_t>(symbol)]);
  }
};

// The length-code table every generated block uses: 13 codes of 4 bits
// and 6 of 5 bits, all 19 symbols present.
const Code& LengthCodes() {
  static const Code code([] {
    std::vector<int> l(19, 4);
    for (int s = 13; s < 19; ++s) l[static_cast<size_t>(s)] = 5;
    return l;
  }());
  return code;
}

// A block header with full tables for the given symbol and distance codes.
void PutHeader(BitString& bits, uint16_t codes, const Code& symbols, const Code& distances) {
  bits.Put(16, codes);
  const Code& lc = LengthCodes();
  bits.Put(5, 19);
  for (int s = 0; s < 19; ++s) {
    PutSmallLength(bits, lc.lengths[static_cast<size_t>(s)]);
    if (s == 2) bits.Put(2, 0);  // no zero run
  }
  bits.Put(9, 510);
  for (int l : symbols.lengths) lc.Put(bits, l == 0 ? 0 : l + 2);
  bits.Put(4, 14);
  for (int l : distances.lengths) PutSmallLength(bits, l);
}

void PutMatch(BitString& bits, const Code& symbols, const Code& distances, int length, uint32_t distance) {
  symbols.Put(bits, length + 253);
  const uint32_t field = distance - 1;
  const int k = field == 0 ? 0 : 32 - __builtin_clz(field);
  distances.Put(bits, k);
  if (k >= 2) bits.Put(static_cast<unsigned>(k - 1), field & ((1u << (k - 1)) - 1));
}

// Symbol code lengths 1, 2, ..., 15, 16, 16 (a complete code): 'e' gets
// the single bit, literal 'q' and the match of 256 (symbol 509) the two
// 16-bit words; the other lengths go to other literals and short matches.
const Code& SkewedSymbols() {
  static const Code code([] {
    std::vector<int> l(510, 0);
    const int order[17] = {'e', 't', 'a', 256, 'o', 'n', 257, 'i', 's', 300, 'r', 'h', 400, 'l', 'd', 'q', 509};
    for (int i = 0; i < 17; ++i) l[static_cast<size_t>(order[i])] = std::min(i + 1, 16);
    return l;
  }());
  return code;
}

// The same lengths with the matches first: match 3 gets the single bit, so
// that literals take about a third of the code space (as in text, where
// the loop that does not test a code's kind is taken).
const Code& MatchFirstSymbols() {
  static const Code code([] {
    std::vector<int> l(510, 0);
    const int order[17] = {256, 'e', 257, 't', 'a', 300, 'o', 'n', 400, 'i', 's', 'r', 'h', 'l', 'd', 'q', 509};
    for (int i = 0; i < 17; ++i) l[static_cast<size_t>(order[i])] = std::min(i + 1, 16);
    return l;
  }());
  return code;
}

// Distance lengths 1 to 12 for symbols 0 to 11, 13 for 12 and 13: the
// farthest distance takes 13 + 12 bits, the most a distance can.
const Code& SkewedDistances() {
  static const Code code([] {
    std::vector<int> l(14);
    for (int s = 0; s < 14; ++s) l[static_cast<size_t>(s)] = std::min(s + 1, 13);
    return l;
  }());
  return code;
}

// A stream of three blocks with full tables: `lead` one-bit literals (so
// that what follows starts at every bit offset), then a block of long codes
// that ends with `ending`, then a short block. Returns the bytes written
// through `size`.
enum class Ending { LongMatch, LongLiteral, ShortMatch };

Bytes BlockEndStream(int lead, Ending ending, int32_t* size) {
  const Code& sym = SkewedSymbols();
  const Code& dist = SkewedDistances();
  BitString bits;
  int32_t n = 0;
  PutHeader(bits, static_cast<uint16_t>(lead + 1), sym, dist);
  for (int i = 0; i <= lead; ++i) sym.Put(bits, 'e');
  n += lead + 1;
  // Enough bytes for a match 8192 back: a few 16-bit literals, then
  // matches that repeat them.
  PutHeader(bits, 3 + 32 + 4, sym, dist);
  sym.Put(bits, 'q');
  sym.Put(bits, 'd');
  sym.Put(bits, 'q');
  for (int i = 0; i < 32; ++i) PutMatch(bits, sym, dist, 256, 2 + static_cast<uint32_t>(i % 2));
  n += 3 + 32 * 256;
  PutMatch(bits, sym, dist, 256, 8192);
  PutMatch(bits, sym, dist, 256, 1);
  sym.Put(bits, 'q');
  n += 513;
  switch (ending) {
    case Ending::LongMatch:
      PutMatch(bits, sym, dist, 256, 8191 + (lead % 2));
      n += 256;
      break;
    case Ending::LongLiteral:
      sym.Put(bits, 'q');
      n += 1;
      break;
    case Ending::ShortMatch:
      PutMatch(bits, sym, dist, 3, 1);
      n += 3;
      break;
  }
  PutHeader(bits, 3, sym, dist);
  sym.Put(bits, 't');
  PutMatch(bits, sym, dist, 4, 2);
  sym.Put(bits, 'q');
  n += 6;
  *size = n;
  return bits.Stream(n);
}

// Blocks whose tables are single-code forms (codes of no bits) between
// blocks with full tables: 65536 literals of no bits, 300 blocks of one
// literal, matches whose distance is extra bits alone, then a full-table
// block of long codes.
Bytes SingleCodeStream(int32_t* size) {
  BitString bits;
  auto single = [&](uint16_t count, unsigned symbol, unsigned distanceSymbol) {
    bits.Put(16, count).Put(5, 0).Put(5, 0).Put(9, 0).Put(9, symbol).Put(4, 0).Put(4, distanceSymbol);
  };
  int32_t n = 0;
  single(0, 'r', 0);  // a count of 0: 65536 codes
  n += 65536;
  for (int i = 0; i < 300; ++i, ++n) single(1, static_cast<unsigned>((i * 7) & 0xFF), 0);
  single(40, 509, 13);  // matches of 256, distance 4097 + the 12 extra bits
  for (int m = 0; m < 40; ++m, n += 256) bits.Put(12, static_cast<uint32_t>(m * 101) & 0xFFF);
  single(3, 257, 1);  // matches of 4 at distance 2
  n += 12;
  const Code& sym = SkewedSymbols();
  const Code& dist = SkewedDistances();
  PutHeader(bits, 2, sym, dist);
  PutMatch(bits, sym, dist, 256, 8192);
  sym.Put(bits, 'q');
  n += 257;
  *size = n;
  return bits.Stream(n);
}

// Symbol lengths 8 for two literals and 9 for every other symbol; distance
// lengths 3 for symbols 0 and 1 and 4 for the rest: complete codes that
// hold every literal and every match.
const Code& FlatSymbols() {
  static const Code code([] {
    std::vector<int> l(510, 9);
    l[0] = l[1] = 8;
    return l;
  }());
  return code;
}

const Code& FlatDistances() {
  static const Code code([] {
    std::vector<int> l(14, 4);
    l[0] = l[1] = 3;
    return l;
  }());
  return code;
}

// Symbol lengths 6 for the matches of 3 to 32 bytes, 9 for literals 0 to 63
// and 10 for the rest: with FlatDistances the short matches fit the index
// with their distance codes, so that a block of 1024 codes or more has them
// fused.
const Code& ShortMatchSymbols() {
  static const Code code([] {
    std::vector<int> l(510, 10);
    for (int s = 0; s < 64; ++s) l[static_cast<size_t>(s)] = 9;
    for (int s = 256; s < 286; ++s) l[static_cast<size_t>(s)] = 6;
    return l;
  }());
  return code;
}

// Matches at every distance from 1 to 40, of lengths below, at and above the
// distance, the copy's chunk sizes and the longest, each after a literal so
// that the pattern's phase moves: the copies that repeat a short period.
// `expected` gets the bytes, worked out here.
Bytes ShortPeriodStream(Bytes* expected) {
  std::vector<std::pair<int, uint32_t>> codes;  // (literal byte or match length + 256, distance)
  for (int i = 0; i < 64; ++i) codes.emplace_back((i * 37 + 11) & 0xFF, 0);
  for (uint32_t d = 1; d <= 40; ++d) {
    const int di = static_cast<int>(d);
    for (int length : {3, 4, 7, 8, 9, 15, 16, 17, 31, 32, 33, 48, 255, 256, di - 1, di, di + 1, 2 * di + 1}) {
      if (length < 3 || length > 256) continue;
      codes.emplace_back((length * 5 + di) & 0xFF, 0);
      codes.emplace_back(256 + length, d);
    }
  }
  for (int i = 0; i < 400; ++i) codes.emplace_back((i * 13) & 0xFF, 0);
  const Code& sym = ShortMatchSymbols();
  const Code& dist = FlatDistances();
  BitString bits;
  PutHeader(bits, static_cast<uint16_t>(codes.size()), sym, dist);
  expected->clear();
  for (const auto& [code, distance] : codes) {
    if (code < 256) {
      sym.Put(bits, code);
      expected->push_back(static_cast<uint8_t>(code));
      continue;
    }
    PutMatch(bits, sym, dist, code - 256, distance);
    for (int k = 0; k < code - 256; ++k) expected->push_back((*expected)[expected->size() - distance]);
  }
  return bits.Stream(static_cast<int32_t>(expected->size()));
}

Bytes WithHeader(Bytes stream, int32_t header) {
  for (int i = 0; i < 4; ++i) stream[static_cast<size_t>(i)] = static_cast<uint8_t>(static_cast<uint32_t>(header) >> (8 * i));
  return stream;
}

std::filesystem::path CorpusDir() {
  return std::filesystem::path(VUDO_TEST_DATA_DIR) / ".." / ".." / ".." / "shared" / "corpus";
}

Bytes ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(DecodeLoop, CorpusStreamsExpandAsThePlainDecoderDoes) {
  const auto dir = CorpusDir();
  if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "no corpus at " << dir.string();
  int files = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (!e.is_regular_file() || name == "SHA1SUM" || name == "README.md" || name[0] == '.') continue;
    const Bytes input = ReadFile(e.path());
    const auto packed = vudo_test::Compress(input);
    ASSERT_GE(packed.code, 0) << name;
    EXPECT_TRUE(SameAsPlain(packed.bytes)) << name;
    EXPECT_EQ(vudo_test::Expand(packed.bytes).bytes, input) << name;
    // A result that ends inside the stream: the last bytes of each 4 KiB.
    for (int32_t claim = 4096; claim < static_cast<int32_t>(input.size()); claim *= 8)
      EXPECT_TRUE(SameAsPlain(WithHeader(packed.bytes, claim))) << name << " cut to " << claim;
    ++files;
  }
  EXPECT_GT(files, 0);
}

TEST(DecodeLoop, BlocksEndingAtEveryBitOffsetAfterTheLongestCodes) {
  for (Ending ending : {Ending::LongMatch, Ending::LongLiteral, Ending::ShortMatch}) {
    for (int lead = 0; lead < 72; ++lead) {
      int32_t size = 0;
      const Bytes stream = BlockEndStream(lead, ending, &size);
      ASSERT_TRUE(SameAsPlain(stream)) << "lead " << lead;
      ASSERT_EQ(vudo_test::Expand(stream).code, size) << "lead " << lead;
      // Results that end inside the last blocks, and claims one past them.
      for (int32_t claim : {size - 7, size - 6, size - 1, size + 1, size + 300})
        ASSERT_TRUE(SameAsPlain(WithHeader(stream, claim))) << "lead " << lead << " claim " << claim;
      // Cuts near the end: the last blocks lose their bits.
      for (size_t cut = stream.size() - 24; cut < stream.size(); ++cut)
        ASSERT_TRUE(SameAsPlain(Bytes(stream.begin(), stream.begin() + static_cast<long>(cut))))
            << "lead " << lead << " cut " << cut;
    }
  }
}

TEST(DecodeLoop, SingleCodeFormsExpandAsThePlainDecoderDoes) {
  int32_t size = 0;
  const Bytes stream = SingleCodeStream(&size);
  ASSERT_EQ(vudo_test::Expand(stream).code, size);
  ASSERT_TRUE(SameAsPlain(stream));
  for (int32_t claim : {1, 65535, 65537, 65536 + 300 + 40 * 256 - 100, size - 258, size - 1, size + 1})
    EXPECT_TRUE(SameAsPlain(WithHeader(stream, claim))) << claim;
  // Streams of a few bytes, read to their end a byte at a time: one to six
  // one-literal blocks (52 bits each), each claim from 1 to one past them.
  for (int blocks = 1; blocks <= 6; ++blocks) {
    BitString bits;
    for (int b = 0; b < blocks; ++b)
      bits.Put(16, 1).Put(5, 0).Put(5, 0).Put(9, 0).Put(9, 'k' + static_cast<uint32_t>(b)).Put(4, 0).Put(4, 0);
    for (int32_t claim = 1; claim <= blocks + 1; ++claim)
      EXPECT_TRUE(SameAsPlain(bits.Stream(claim))) << blocks << " blocks, claim " << claim;
  }
  // Damage in the one-byte blocks, in the extra bits and in the last block.
  for (size_t bit = 32; bit < stream.size() * 8; bit += 7) {
    Bytes damaged = stream;
    damaged[bit / 8] ^= static_cast<uint8_t>(0x80 >> (bit % 8));
    ASSERT_TRUE(SameAsPlain(damaged)) << "bit " << bit;
  }
}

// A block of full tables, then blocks whose symbol code is a single-code
// form (no bits a code) but whose distance code is full, and a full block
// again, which must not take the single code's entry.
TEST(DecodeLoop, SingleSymbolCodesWithFullDistancesExpandAsThePlainDecoderDoes) {
  const Code& sym = FlatSymbols();
  const Code& dist = FlatDistances();
  BitString bits;
  Bytes expected;
  PutHeader(bits, 600, sym, dist);
  for (int i = 0; i < 600; ++i) {
    sym.Put(bits, (i * 29 + 3) & 0xFF);
    expected.push_back(static_cast<uint8_t>((i * 29 + 3) & 0xFF));
  }
  auto singleHeader = [&](uint16_t count, unsigned symbol) {
    bits.Put(16, count).Put(5, 0).Put(5, 0).Put(9, 0).Put(9, symbol).Put(4, 14);
    for (int l : dist.lengths) PutSmallLength(bits, l);
  };
  singleHeader(300, 253 + 17);  // matches of 17
  for (uint32_t m = 0; m < 300; ++m) {
    const uint32_t distance = 1 + (m * 37) % 590;
    const uint32_t field = distance - 1;
    const int k = field == 0 ? 0 : 32 - __builtin_clz(field);
    dist.Put(bits, k);
    if (k >= 2) bits.Put(static_cast<unsigned>(k - 1), field & ((1u << (k - 1)) - 1));
    for (int j = 0; j < 17; ++j) expected.push_back(expected[expected.size() - distance]);
  }
  singleHeader(700, 'z');  // literals
  expected.insert(expected.end(), 700, 'z');
  PutHeader(bits, 400, sym, dist);
  for (int i = 0; i < 400; ++i) {
    PutMatch(bits, sym, dist, 3 + i % 50, 1 + static_cast<uint32_t>(i % 1000));
    for (int j = 0; j < 3 + i % 50; ++j) expected.push_back(expected[expected.size() - 1 - static_cast<size_t>(i % 1000)]);
  }
  const Bytes stream = bits.Stream(static_cast<int32_t>(expected.size()));
  ASSERT_TRUE(SameAsPlain(stream));
  const Bytes got = vudo_test::Expand(stream).bytes;
  ASSERT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected) << "from " << (std::mismatch(got.begin(), got.end(), expected.begin()).first - got.begin());
  for (int32_t claim : {605, 600 + 300 * 17 + 5, static_cast<int32_t>(expected.size()) - 200})
    EXPECT_TRUE(SameAsPlain(WithHeader(stream, claim))) << claim;
}

// Codes of every length the skewed tables have (literals of 1 to 16 bits,
// matches of 3, 4, 47, 147 and 256 bytes from 1 to 8192 back: fused ones,
// ones whose symbol and distance take more than the index, and the 41-bit
// longest) in random order past the first window, in blocks of 1 to 40
// codes and of 1024 or more (whose matches are fused where they fit), so
// that each kind falls first and second among the codes the loop takes
// together, and blocks end after each. With SkewedSymbols literals take
// most of the code space, with MatchFirstSymbols a third: each of the
// loops past the first window is taken.
Bytes MixedCodesStream(uint32_t seed, const Code& sym, Bytes* expected) {
  const Code& dist = SkewedDistances();
  const int literals[] = {'e', 't', 'a', 'o', 'n', 'i', 's', 'r', 'h', 'l', 'd', 'q'};
  const int lengths[] = {3, 4, 47, 147, 256};
  std::mt19937 rng(seed);
  BitString bits;
  expected->clear();
  // A first window of literals and long matches.
  PutHeader(bits, 2 + 40, sym, dist);
  sym.Put(bits, 'q');
  sym.Put(bits, 'e');
  expected->push_back('q');
  expected->push_back('e');
  for (int m = 0; m < 40; ++m) {
    PutMatch(bits, sym, dist, 256, 1 + static_cast<uint32_t>(m % 2));
    for (int k = 0; k < 256; ++k) expected->push_back((*expected)[expected->size() - 1 - static_cast<size_t>(m % 2)]);
  }
  for (int block = 0; block < 60; ++block) {
    const int codes = block % 4 == 3 ? 1024 + static_cast<int>(rng() % 100) : 1 + static_cast<int>(rng() % 40);
    PutHeader(bits, static_cast<uint16_t>(codes), sym, dist);
    for (int c = 0; c < codes; ++c) {
      if (rng() % 2 == 0) {
        const int lit = literals[rng() % 12];
        sym.Put(bits, lit);
        expected->push_back(static_cast<uint8_t>(lit));
        continue;
      }
      const int length = lengths[rng() % 5];
      // Distances of every bit length, and the short ones more often.
      const uint32_t span = 1u << (rng() % 14);
      const uint32_t distance = 1 + (rng() % 3 == 0 ? rng() % 40 : rng() % std::min<uint32_t>(span, 8192));
      PutMatch(bits, sym, dist, length, distance);
      for (int k = 0; k < length; ++k) expected->push_back((*expected)[expected->size() - distance]);
    }
  }
  return bits.Stream(static_cast<int32_t>(expected->size()));
}

TEST(DecodeLoop, MixedCodesPastTheFirstWindowExpandAsThePlainDecoderDoes) {
  for (uint32_t seed = 1; seed <= 60; ++seed) {
    Bytes expected;
    const Bytes stream = MixedCodesStream(seed, seed % 3 == 0 ? SkewedSymbols() : MatchFirstSymbols(), &expected);
    ASSERT_TRUE(SameAsPlain(stream)) << "seed " << seed;
    ASSERT_EQ(vudo_test::Expand(stream).bytes, expected) << "seed " << seed;
    // Cut short, and the last bits damaged.
    ASSERT_TRUE(SameAsPlain(WithHeader(stream, static_cast<int32_t>(expected.size()) - 300))) << "seed " << seed;
    Bytes damaged = stream;
    damaged[damaged.size() - 1 - seed % 16] ^= static_cast<uint8_t>(1u << (seed % 8));
    ASSERT_TRUE(SameAsPlain(damaged)) << "seed " << seed;
  }
}

TEST(DecodeLoop, ShortPeriodMatchesExpandAsThePlainDecoderDoes) {
  Bytes expected;
  const Bytes stream = ShortPeriodStream(&expected);
  ASSERT_TRUE(SameAsPlain(stream));
  EXPECT_EQ(vudo_test::Expand(stream).bytes, expected);
  // Cut short inside the matches, so that the last of them go through the
  // loop that tests every bound.
  for (int32_t claim : {2000, 7000, 20000})
    EXPECT_TRUE(SameAsPlain(WithHeader(stream, claim))) << claim;
}

// Symbol lengths 8 for literals 0 to 223 and 11 or 12 for the rest: the
// literals take 57344 of the code space, so a block goes through the loop
// that tests each code's kind (FlatSymbols' blocks do not).
const Code& LiteralHeavySymbols() {
  static const Code code([] {
    std::vector<int> l(510, 12);
    for (int s = 0; s < 224; ++s) l[static_cast<size_t>(s)] = 8;
    for (int s = 224; s < 224 + 226; ++s) l[static_cast<size_t>(s)] = 11;
    return l;
  }());
  return code;
}

// Lengths 9 for the literals and the matches of 3 to 32 bytes, 12 for those
// of 33 to 64, 8 and 9 for the longer ones: the matches of 33 to 64 take
// little of the code space, so a block's flat loop copies 32 bytes inline
// (FlatSymbols' blocks copy 64).
const Code& NarrowFlatSymbols() {
  static const Code code([] {
    std::vector<int> l(510, 9);
    for (int length = 33; length <= 64; ++length) l[static_cast<size_t>(length + 253)] = 12;
    for (int length = 65; length < 95; ++length) l[static_cast<size_t>(length + 253)] = 8;
    return l;
  }());
  return code;
}

// One code: a literal (distance 0) or a match.
struct Step {
  int length;  // 1 for a literal
  uint32_t distance;
  uint8_t byte;
};

// A stream of the steps in one block per 60000 codes, and the bytes it
// must expand to; `ends` gets the result's size after each step.
Bytes StepStream(const std::vector<Step>& steps, const Code& sym, Bytes* expected, std::vector<int32_t>* ends) {
  const Code& dist = FlatDistances();
  BitString bits;
  expected->clear();
  ends->clear();
  for (size_t i = 0; i < steps.size(); ++i) {
    if (i % 60000 == 0) PutHeader(bits, static_cast<uint16_t>(std::min<size_t>(60000, steps.size() - i)), sym, dist);
    const Step& st = steps[i];
    if (st.distance == 0) {
      sym.Put(bits, st.byte);
      expected->push_back(st.byte);
    } else {
      PutMatch(bits, sym, dist, st.length, st.distance);
      for (int k = 0; k < st.length; ++k) expected->push_back((*expected)[expected->size() - st.distance]);
    }
    ends->push_back(static_cast<int32_t>(expected->size()));
  }
  return bits.Stream(static_cast<int32_t>(expected->size()));
}

// The library's expansion with the fast loops' copies of one path, into a
// buffer of exactly the result and its slack (so that a sanitizer sees a
// copy past it); -1 for a stream that does not decode.
int64_t ExpandWithPath(const Bytes& stream, vudo::CopyPath path, Bytes& out) {
  const int32_t header = HeaderOf(stream);
  out.assign(static_cast<size_t>(std::max(header, 0)) + vudo::ExpansionSlack(), 0x5A);
  try {
    vudo::ExpandStreamLength(vudo::ByteSource(stream.data(), stream.size()), out.data(), path);
  } catch (const vudo::CorruptStream&) {
    return -1;
  }
  out.resize(static_cast<size_t>(std::max(header, 0)));
  return std::max(header, 0);
}

// SameAsPlain, and the result through each copy path equal to `expected`.
::testing::AssertionResult BothPathsGive(const Bytes& stream, const Bytes& expected) {
  if (auto r = SameAsPlain(stream); !r) return r;
  for (vudo::CopyPath path : {vudo::CopyPath::Portable, vudo::CopyPath::Avx2}) {
    Bytes out;
    const int64_t got = ExpandWithPath(stream, path, out);
    if (got < 0 || out != expected) {
      const auto diff = std::mismatch(out.begin(), out.end(), expected.begin(), expected.end());
      return ::testing::AssertionFailure() << (path == vudo::CopyPath::Portable ? "portable" : "wide")
                                           << " copies: result " << got << ", bytes differ from offset "
                                           << (diff.first - out.begin());
    }
  }
  return ::testing::AssertionSuccess();
}

// Every distance from 1 to 64 at every length from 3 to 256 (below, at and
// past each copy width, the period and its multiples), each after a
// literal so that the pattern's phase and the cursor's alignment move,
// past the first window and within it, in blocks of both loops that run
// past it (the flat one with each inline copy). Then results that end at a match's last byte and one byte short
// of it, which the loop that tests every bound finishes.
TEST(DecodeLoop, EveryDistanceTo64AtEveryLengthExpandsAsThePlainDecoderDoes) {
  std::vector<Step> steps;
  for (int i = 0; i < 64; ++i) steps.push_back({1, 0, static_cast<uint8_t>((i * 151 + 7) & 0xFF)});
  for (uint32_t d = 1; d <= 64; ++d) {
    for (int length = 3; length <= 256; ++length) {
      steps.push_back({1, 0, static_cast<uint8_t>((length * 5 + d * 3) % 200)});
      steps.push_back({length, d, 0});
    }
  }
  for (const Code* sym : {&FlatSymbols(), &NarrowFlatSymbols(), &LiteralHeavySymbols()}) {
    Bytes expected;
    std::vector<int32_t> ends;
    const Bytes stream = StepStream(steps, *sym, &expected, &ends);
    const char* name = sym == &FlatSymbols() ? "flat" : sym == &NarrowFlatSymbols() ? "narrow flat" : "literal-heavy";
    ASSERT_TRUE(BothPathsGive(stream, expected)) << name;
    for (size_t i = 65; i < steps.size(); i += 331) {
      for (int32_t claim : {ends[i], ends[i] - 1}) {
        const Bytes cut(expected.begin(), expected.begin() + claim);
        ASSERT_TRUE(BothPathsGive(WithHeader(stream, claim), cut)) << name << ", claim " << claim << " after step " << i;
      }
    }
  }
}

// Matches of 48 bytes at every distance from 33 to 64, fused in a block
// whose matches of 33 to 64 bytes take little of the code space (its flat
// loop copies 32 bytes inline): with a distance code in single-code form
// (distances 33 to 64, 5 extra bits) the 6-bit symbol and its distance fit
// the index, so the narrow loop meets a fused match longer than its inline
// copy. After a first window of literals, and between literals.
TEST(DecodeLoop, FusedMatchesLongerThanANarrowBlocksInlineCopyExpandAsThePlainDecoderDoes) {
  const Code sym([] {
    std::vector<int> l(510, 9);
    for (int length = 33; length <= 64; ++length) l[static_cast<size_t>(length + 253)] = 12;
    l[48 + 253] = 6;
    l[33 + 253] = 11;
    for (int length = 65; length <= 86; ++length) l[static_cast<size_t>(length + 253)] = 8;
    return l;
  }());
  BitString bits;
  Bytes expected;
  PutHeader(bits, 8300, FlatSymbols(), FlatDistances());
  for (int i = 0; i < 8300; ++i) {
    FlatSymbols().Put(bits, (i * 131 + 17) & 0xFF);
    expected.push_back(static_cast<uint8_t>((i * 131 + 17) & 0xFF));
  }
  const int rounds = 40;
  bits.Put(16, static_cast<uint16_t>(rounds * 32 * 2));
  // The header of PutHeader with a single-code distance form for symbol 6.
  const Code& lc = LengthCodes();
  bits.Put(5, 19);
  for (int s2 = 0; s2 < 19; ++s2) {
    PutSmallLength(bits, lc.lengths[static_cast<size_t>(s2)]);
    if (s2 == 2) bits.Put(2, 0);
  }
  bits.Put(9, 510);
  for (int l : sym.lengths) lc.Put(bits, l == 0 ? 0 : l + 2);
  bits.Put(4, 0).Put(4, 6);
  for (int r = 0; r < rounds; ++r) {
    for (uint32_t d = 33; d <= 64; ++d) {
      const uint8_t lit = static_cast<uint8_t>((r * 7 + d) & 0xFF);
      sym.Put(bits, lit);
      expected.push_back(lit);
      sym.Put(bits, 48 + 253);
      bits.Put(5, d - 33);
      for (int k = 0; k < 48; ++k) expected.push_back(expected[expected.size() - d]);
    }
  }
  const Bytes stream = bits.Stream(static_cast<int32_t>(expected.size()));
  ASSERT_TRUE(BothPathsGive(stream, expected));
}

// A match of each distance to 64 and each length around the copy widths
// as the last code of a stream, so that it ends at the result's last byte,
// or followed by one literal, so that it ends one byte short of it; with
// a lead of a few bytes or of a whole window, at every alignment.
TEST(DecodeLoop, MatchesEndingAtTheResultsEndOrOneByteShortExpandAsThePlainDecoderDoes) {
  const int lengths[] = {3, 8, 15, 16, 17, 31, 32, 33, 63, 64, 65, 127, 128, 129, 255, 256};
  for (int lead : {64, 64 + 7, 8192 + 13}) {
    for (uint32_t d = 1; d <= 64; ++d) {
      for (int length : lengths) {
        for (int after : {0, 1}) {
          std::vector<Step> steps;
          for (int i = 0; i < lead; ++i) steps.push_back({1, 0, static_cast<uint8_t>((i * 97 + d) % 223)});
          steps.push_back({length, d, 0});
          if (after) steps.push_back({1, 0, 'x'});
          Bytes expected;
          std::vector<int32_t> ends;
          const Bytes stream = StepStream(steps, FlatSymbols(), &expected, &ends);
          ASSERT_TRUE(BothPathsGive(stream, expected)) << "lead " << lead << " distance " << d << " length " << length
                                                      << " then " << after;
        }
      }
    }
  }
}

TEST(DecodeLoop, SynthesizedStreamsExpandAsThePlainDecoderDoes) {
  // Valid streams of the shapes our compressor does not write, each also
  // with one bit flipped somewhere in it, and streams with each defect.
  for (uint64_t seed = 0; seed < 1500; ++seed) {
    vudo_synth::Chooser chooser(seed);
    const vudo_synth::Synthesized s = vudo_synth::SynthesizeValid(chooser);
    ASSERT_TRUE(SameAsPlain(s.stream)) << "seed " << seed << "; " << s.Describe();
    if (s.stream.size() > 4) {
      Bytes damaged = s.stream;
      const size_t bit = 32 + (seed * 2654435761u) % ((damaged.size() - 4) * 8);
      damaged[bit / 8] ^= static_cast<uint8_t>(0x80 >> (bit % 8));
      ASSERT_TRUE(SameAsPlain(damaged)) << "seed " << seed << ", bit " << bit << "; " << s.Describe();
    }
  }
  for (int d = 1; d <= vudo_synth::kDefectKinds; ++d) {
    const auto defect = static_cast<vudo_synth::Defect>(d);
    for (uint64_t seed = 0; seed < 150; ++seed) {
      vudo_synth::Chooser chooser(seed + 7919 * static_cast<uint64_t>(d));
      const vudo_synth::Synthesized s = vudo_synth::SynthesizeDamaged(chooser, defect);
      ASSERT_TRUE(SameAsPlain(s.stream)) << vudo_synth::DefectName(defect) << " seed " << seed << "; " << s.Describe();
    }
  }
}

// Valid streams to damage: a text of a few blocks' worth, a binary one,
// and a block-end stream.
std::vector<Bytes> SmallStreams() {
  std::vector<Bytes> v;
  v.push_back(vudo_test::Compress(vudo_test::TextLike(3000, 5)).bytes);
  v.push_back(vudo_test::Compress(vudo_test::BinaryLike(1500, 9)).bytes);
  int32_t size = 0;
  const Bytes ends = BlockEndStream(13, Ending::LongMatch, &size);
  v.push_back(ends);
  return v;
}

TEST(DecodeLoop, EveryCutOfSmallStreamsFailsAlike) {
  for (const Bytes& full : SmallStreams()) {
    for (size_t cut = 0; cut < full.size(); ++cut) {
      const Bytes stream(full.begin(), full.begin() + static_cast<long>(cut));
      ASSERT_TRUE(SameAsPlain(stream)) << "cut " << cut << " of " << full.size();
      ASSERT_EQ(vudo_test::Expand(stream).code, VUDO_RUN_FAILED) << "cut " << cut;
    }
  }
}

TEST(DecodeLoop, BitFlipsGiveTheSameResultAsThePlainDecoder) {
  int failures = 0, successes = 0;
  const auto streams = SmallStreams();
  // Every bit of every body.
  for (size_t k = 0; k < streams.size(); ++k) {
    const Bytes& base = streams[k];
    const size_t bitsTotal = base.size() * 8;
    for (size_t bit = 32; bit < bitsTotal; ++bit) {
      Bytes stream = base;
      stream[bit / 8] ^= static_cast<uint8_t>(0x80 >> (bit % 8));
      ASSERT_TRUE(SameAsPlain(stream)) << "stream " << k << " bit " << bit;
      (vudo_test::Expand(stream).code < 0 ? failures : successes)++;
    }
  }
  // Both kinds must have been seen, or the comparison proved little.
  EXPECT_GT(failures, 100);
  EXPECT_GT(successes, 10);
}

TEST(DecodeLoop, RandomDamageToALargeStreamGivesTheSameResult) {
  const Bytes input = vudo_test::TextLike(200000, 3);
  const Bytes base = vudo_test::Compress(input).bytes;
  std::mt19937 rng(11);
  for (int round = 0; round < 300; ++round) {
    Bytes stream = base;
    const int flips = 1 + static_cast<int>(rng() % 4);
    for (int f = 0; f < flips; ++f) {
      const size_t bit = 32 + rng() % ((stream.size() - 4) * 8);
      stream[bit / 8] ^= static_cast<uint8_t>(0x80 >> (bit % 8));
    }
    if (rng() % 4 == 0) stream.resize(4 + rng() % (stream.size() - 4));
    ASSERT_TRUE(SameAsPlain(stream)) << "round " << round;
  }
}

}  // namespace
