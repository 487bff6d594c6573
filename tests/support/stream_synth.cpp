/*
 * Makes compressed test streams from a sequence of random choices, together with the bytes they
 * must decode to or the one defect planted in them. Generator::Plan first picks literals and
 * matches block by block and plays them into out_, then Build draws tables that can carry those
 * codes, and WriteAll turns the blocks into one run of bits. The entry points put a 4-byte output
 * count in front, vary what follows the last needed bit, and record which forms of the format a
 * reader meets. Each decision comes from one Chooser, so the order of the draws decides the
 * stream: an added or moved draw changes what later ones produce.
 */
#include "support/stream_synth.h"

#include <algorithm>
#include <stdexcept>

namespace vudo_synth {

static_assert(kFeatureCount <= 64, "features are bits of a 64-bit mask");

// ---------------------------------------------------------------- choices

Chooser::Chooser(uint64_t seed, const uint8_t* steer, size_t steerSize)
    : state_(seed ^ 0x6A09E667F3BCC909ull), steer_(steer), steerLeft_(steer != nullptr ? steerSize : 0) {}

uint64_t Chooser::Next() {
  // splitmix64: every seed gives a full-period, well-mixed sequence.
  uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Gives a value in 0 to n - 1, and uses up no input at all when n is 0 or 1. Steering bytes are
// spent before the generator is touched, so a caller's byte string can direct the first decisions
// and the seed decides the rest.
uint32_t Chooser::Below(uint32_t n) {
  if (n <= 1) return 0;
  if (steerLeft_ > 0) {
    // Takes just enough bytes to cover n, high byte first: n = 300 takes two, and 0x01 0x2D is
    // 301, which gives 1. If the steering input ends halfway, the bytes read so far are the value.
    unsigned bytes = n <= 256 ? 1 : n <= 65536 ? 2 : 4;
    uint32_t v = 0;
    for (unsigned i = 0; i < bytes && steerLeft_ > 0; ++i, --steerLeft_) v = v << 8 | *steer_++;
    return v % n;
  }
  // Scales the upper 32 random bits by n and keeps the part above 32 bits, which is below n
  // without a division. With n = 10 and an upper half of 0x80000000 the result is 5.
  return static_cast<uint32_t>(((Next() >> 32) * n) >> 32);
}

// Draws a bit width first and then a value within it, so small offsets come up about as often as
// large ones. For 1 to 300 the span is 299 and the width 9; drawing 4 bits caps the offset at 15
// and gives 1 to 16. Needs lo <= hi.
uint32_t Chooser::LogRange(uint32_t lo, uint32_t hi) {
  uint32_t span = hi - lo;
  // __builtin_clz is undefined for 0, hence the separate case for lo == hi.
  unsigned width = span == 0 ? 0 : 32 - __builtin_clz(span);
  unsigned bits = Below(width + 1);
  uint32_t cap = bits >= 32 ? span : std::min<uint32_t>(span, (1u << bits) - 1);
  return lo + Below(cap + 1);
}

// ---------------------------------------------------------------- bits and codes

void BitWriter::Put(unsigned n, uint32_t value) {
  // Writes from the highest of the n bits down, filling each byte from its top. A zero byte is
  // added whenever the bit count reaches a byte boundary, so unused bits at the end stay 0. On an
  // empty writer, Put(3, 5) leaves the byte 0xA0.
  for (unsigned i = n; i-- > 0;) {
    if ((bits_ & 7) == 0) bytes_.push_back(0);
    if ((value >> i) & 1) bytes_.back() |= static_cast<uint8_t>(0x80u >> (bits_ & 7));
    ++bits_;
  }
}

// Gives code words of the same length consecutive values in symbol order, and starts each length
// just after the shorter ones. Lengths {2, 1, 3, 3} yield the words 10, 0, 110 and 111. Symbols
// without a usable length keep word 0, so the length has to be checked before a word is used.
std::vector<uint16_t> CanonicalCodes(const std::vector<uint8_t>& lengths) {
  uint32_t count[kMaxCodeLength + 1] = {};
  for (uint8_t len : lengths)
    if (len >= 1 && len <= kMaxCodeLength) ++count[len];
  // One entry more than the counts, because the loop below also fills the slot after the longest
  // length.
  uint32_t next[kMaxCodeLength + 2] = {};
  for (unsigned len = 1; len <= kMaxCodeLength; ++len) next[len + 1] = (next[len] + count[len]) * 2;
  std::vector<uint16_t> codes(lengths.size(), 0);
  for (size_t s = 0; s < lengths.size(); ++s) {
    unsigned len = lengths[s];
    if (len == 0 || len > kMaxCodeLength) continue;
    // Masked: damaged (over-full) lengths run past their width, and their
    // words need only be some bits of the right count.
    codes[s] = static_cast<uint16_t>(next[len]++ & ((1u << len) - 1));
  }
  return codes;
}

// Adds up the share of the code space each word takes, in units of one word of the greatest
// length. A complete code gives exactly 1 << kMaxCodeLength, as {1, 2, 2} does with a half and two
// quarters; less means incomplete, more means over-full.
uint32_t CodeSpace(const std::vector<uint8_t>& lengths) {
  uint32_t space = 0;
  for (uint8_t len : lengths)
    if (len >= 1 && len <= kMaxCodeLength) space += 1u << (kMaxCodeLength - len);
  return space;
}

// Returns only a set of lengths, in no order that relates to symbols; CompleteCode deals them out.
// Fewer than two leaves cannot form a complete code here, so callers with one symbol must add
// another first.
std::vector<uint8_t> RandomCompleteLengths(Chooser& c, unsigned leaves, Shape shape) {
  if (leaves < 2 || leaves > (1u << kMaxCodeLength)) throw std::logic_error("no complete code of that size");
  if (shape == Shape::kBalanced) {
    // 2^m leaves at depth m, k - 2^m of them split once.
    unsigned m = 31 - __builtin_clz(leaves);
    // For 6 leaves m is 2 and split is 2: two words of length 2 and four of length 3, which fill
    // 2/4 + 4/8 of the space.
    unsigned split = leaves - (1u << m);
    std::vector<uint8_t> d((1u << m) - split, static_cast<uint8_t>(m));
    d.insert(d.end(), 2 * split, static_cast<uint8_t>(m + 1));
    return d;
  }
  // Grow a tree from its root by splitting leaves; every split keeps the
  // code complete.
  std::vector<uint8_t> d{0};
  // Replaces one leaf by two that are one level deeper, the first in place and the second at the
  // end. The space taken stays the same, so the code is complete after every step.
  auto split = [&d](size_t i) {
    ++d[i];
    d.push_back(d[i]);
  };
  if (shape == Shape::kDeep) {
    // A chain down to the deepest length the size allows, then at random.
    unsigned depth = std::min(kMaxCodeLength, leaves - 1);
    // Splits the newest leaf each time. Five leaves end up at depths 1, 2, 3, 4, 4. Reaching
    // kMaxCodeLength takes kMaxCodeLength + 1 leaves, a number Build relies on when it wants the
    // longest words.
    size_t at = 0;
    for (unsigned k = 0; k < depth; ++k) {
      split(at);
      at = d.size() - 1;
    }
  }
  while (d.size() < leaves) {
    // An index equal to the size means that no leaf has been picked yet.
    size_t i = d.size();
    // Splitting the last leaf again and again makes a lopsided tree; the depth check keeps it
    // within the longest length.
    if (shape == Shape::kSkewed && d.back() < kMaxCodeLength && c.Percent(60)) {
      i = d.size() - 1;
    } else {
      for (int tries = 0; tries < 64 && i == d.size(); ++tries) {
        size_t pick = c.Below(static_cast<uint32_t>(d.size()));
        if (d[pick] < kMaxCodeLength) i = pick;
      }
      // After 64 misses the first leaf that can still be split is taken. There must be one: a tree
      // with all leaves at the greatest depth has 1 << kMaxCodeLength of them, and the loop runs
      // only while there are fewer leaves than asked for.
      if (i == d.size()) {
        i = 0;
        while (d[i] >= kMaxCodeLength) ++i;
      }
    }
    split(i);
  }
  return d;
}

// ---------------------------------------------------------------- writing blocks

namespace {

// The class is the number of significant bits of the distance field: 0 is class 0, 1 is class 1, 2
// and 3 are class 2, and 8191 is class 13. Zero is handled apart because __builtin_clz is
// undefined for it.
unsigned DistanceClass(unsigned field) { return field == 0 ? 0 : 32 - __builtin_clz(field); }
// Symbols below 256 are literals of one byte. From 256 on they are matches of symbol - 253 bytes,
// so 256 stands for a length of 3 and 509 for 256.
uint64_t CodeOutput(const Code& code) { return code.symbol < 256 ? 1 : code.symbol - 253u; }

void PutCode(BitWriter& w, const std::vector<uint8_t>& lengths, const std::vector<uint16_t>& codes,
             unsigned symbol) {
  // A symbol outside the code is written as nothing: only damaged blocks
  // have one, and the reader stops before it.
  if (symbol < lengths.size() && lengths[symbol] != 0 && lengths[symbol] <= kMaxCodeLength)
    w.Put(lengths[symbol], codes[symbol]);
}

// Lengths up to 6 fit the 3-bit field. From 7 on the field is 7, followed by a 1 for each step
// above 7 and a closing 0, so length 9 is written as 111 11 0.
void PutSmallLength(BitWriter& w, unsigned len) {
  if (len < 7) {
    w.Put(3, len);
    return;
  }
  w.Put(3, 7);
  for (unsigned k = 7; k < len; ++k) w.Put(1, 1);
  w.Put(1, 0);
}

// A count of 0 selects the single-code form: the symbol follows directly, and every use of the
// table later takes no bits.
void PutSmallTable(BitWriter& w, const SmallTable& t, unsigned countBits, bool zeroRunField) {
  w.Put(countBits, t.count);
  if (t.count == 0) {
    w.Put(countBits, t.symbol);
    return;
  }
  // Counts the lengths really written, which falls behind i once a zero run has skipped some.
  // Small draws overlongSlot in this same numbering.
  int slot = 0;
  for (unsigned i = 0; i < t.count;) {
    if (slot++ == t.overlongSlot) {
      w.Put(3, 7);
      for (unsigned k = 0; k < t.overlongOnes; ++k) w.Put(1, 1);
      w.Put(1, 0);
    } else {
      // Indexes past the stored lengths are written as 0, which lets a count above the alphabet
      // still be followed by that many lengths.
      PutSmallLength(w, i < t.lengths.size() ? t.lengths[i] : 0);
    }
    ++i;
    // The 2-bit field comes straight after the third length, even if the count is 3 and nothing
    // follows. The skipped entries may carry i past the count, which just ends the loop: with a
    // count of 5 and a run of 2, only three lengths are written.
    if (zeroRunField && i == 3) {
      w.Put(2, t.zeroRun);
      i += t.zeroRun;
    }
  }
}

// The lengths as the count lets them stand: entries from the count on are 0. The single-code form
// gives all zeros, as it has no code words.
std::vector<uint8_t> EffectiveLengths(const SmallTable& t, unsigned alphabet) {
  std::vector<uint8_t> lengths(alphabet, 0);
  if (t.count == 0) return lengths;
  for (unsigned i = 0; i < alphabet && i < t.count && i < t.lengths.size(); ++i) lengths[i] = t.lengths[i];
  return lengths;
}

}  // namespace

// Expands the tokens into one length per symbol. Token symbol 0 is one zero, 1 is a run of extra +
// 3, 2 a run of extra + 20, and anything higher is the length plus 2.
std::vector<uint8_t> TokenLengths(const SymbolTable& table) {
  std::vector<uint8_t> lengths;
  for (const LengthToken& t : table.tokens) {
    // Real runs are at least 1 long, so 0 is free to mark a token that holds a length.
    unsigned run = t.symbol == 0 ? 1 : t.symbol == 1 ? t.extra + 3u : t.symbol == 2 ? t.extra + 20u : 0;
    if (run == 0) {
      lengths.push_back(static_cast<uint8_t>(t.symbol - 2));
    } else {
      lengths.insert(lengths.end(), run, 0);
    }
  }
  // Both pads and cuts: symbols the tokens do not reach get 0, and a run that passes the end of
  // the alphabet is trimmed to it.
  lengths.resize(kSymbolAlphabet, 0);
  return lengths;
}

// Writes the tables in the order they are needed for reading, then the codes. The result has one
// entry more than there are codes: the first is the bit where the codes begin, and entry i + 1 is
// the end of code i.
std::vector<uint64_t> WriteBlock(BitWriter& w, const Block& b) {
  w.Put(16, b.countField);

  PutSmallTable(w, b.lengthCode, 5, true);
  const std::vector<uint8_t> lcLengths = EffectiveLengths(b.lengthCode, kLengthCodeAlphabet);
  const std::vector<uint16_t> lcCodes = CanonicalCodes(lcLengths);

  w.Put(9, b.symbols.count);
  std::vector<uint8_t> symLengths(kSymbolAlphabet, 0);
  if (b.symbols.count == 0) {
    w.Put(9, b.symbols.symbol);
  } else {
    for (const LengthToken& t : b.symbols.tokens) {
      // With a single length code the token symbol takes no bits, but the extra bits of a run are
      // still written below.
      if (b.lengthCode.count != 0) PutCode(w, lcLengths, lcCodes, t.symbol);
      if (t.symbol == 1) w.Put(4, t.extra);
      if (t.symbol == 2) w.Put(9, t.extra);
    }
    symLengths = TokenLengths(b.symbols);
    // Lengths from the count on are 0 whatever the tokens say.
    if (b.symbols.count < kSymbolAlphabet)
      std::fill(symLengths.begin() + b.symbols.count, symLengths.end(), 0);
  }
  const std::vector<uint16_t> symCodes = CanonicalCodes(symLengths);

  PutSmallTable(w, b.distance, 4, false);
  const std::vector<uint8_t> distLengths = EffectiveLengths(b.distance, kDistanceAlphabet);
  const std::vector<uint16_t> distCodes = CanonicalCodes(distLengths);

  std::vector<uint64_t> ends;
  ends.reserve(b.codes.size() + 1);
  ends.push_back(w.BitCount());
  for (const Code& code : b.codes) {
    // In the single-symbol form the symbol takes no bits, so a run of literals can share one end
    // position.
    if (b.symbols.count != 0) PutCode(w, symLengths, symCodes, code.symbol);
    if (code.symbol >= 256) {
      unsigned k = DistanceClass(code.distanceField);
      if (b.distance.count != 0) PutCode(w, distLengths, distCodes, k);
      // The top bit of the field is implied by its class, so only the k - 1 bits below it are
      // sent. A distance of 6 has field 5, class 3, and the two extra bits 01. Classes 0 and 1
      // stand for one field each and need none.
      if (k >= 2) w.Put(k - 1, code.distanceField - (1u << (k - 1)));
    }
    ends.push_back(w.BitCount());
  }
  return ends;
}

// ---------------------------------------------------------------- names

const char* DefectName(Defect d) {
  switch (d) {
    case Defect::kNone: return "none";
    case Defect::kTruncated: return "truncated";
    case Defect::kZeroRunPastCount: return "zero run past the count";
    case Defect::kIncompleteCode: return "incomplete code";
    case Defect::kOverfullCode: return "over-full code";
    case Defect::kMatchBeforeStart: return "match before the first byte";
    case Defect::kSingleCodeOutOfRange: return "single code outside its alphabet";
    case Defect::kSmallLengthTooLong: return "small-table length above 16";
    case Defect::kCountAboveAlphabet: return "count above the alphabet";
  }
  return "?";
}

// The names are looked up by feature number, so they must stay in the enumerators' order. A list
// that is too short still compiles and leaves null pointers at its end.
const char* FeatureName(int f) {
  static const char* const kNames[kFeatureCount] = {
      "header-0", "header-negative", "count-1", "count-65536", "many-blocks", "large-output",
      "single-length-code", "single-symbol", "single-distance", "empty-length-code", "empty-distance",
      "length-code-trailing-zeros", "distance-trailing-zeros", "symbol-trailing-zeros", "zero-run-field",
      "zero-run-past-count", "run-1", "run-3-18", "run-20-531", "run-above-275", "small-length-7-13",
      "small-length-14-16", "symbol-length-16", "distance-length-13", "length-3", "length-256",
      "distance-1", "overlap", "distance-8192", "distance-class-13", "header-inside-match",
      "header-leaves-codes", "header-leaves-blocks", "tight-end", "trailing-bytes",
      "long-code-ends-block", "long-code-ends-block-near-end", "block-end-bit-0", "block-end-bit-1", "block-end-bit-2",
      "block-end-bit-3", "block-end-bit-4", "block-end-bit-5", "block-end-bit-6", "block-end-bit-7"};
  return f >= 0 && f < kFeatureCount ? kNames[f] : "?";
}

std::string FeatureList(uint64_t features) {
  std::string s;
  for (int f = 0; f < kFeatureCount; ++f) {
    if (!(features >> f & 1)) continue;
    if (!s.empty()) s += ' ';
    s += FeatureName(f);
  }
  return s;
}

std::string Synthesized::Describe() const {
  return "header " + std::to_string(header) + ", " + std::to_string(stream.size()) + " stream bytes, " +
         std::to_string(blocks) + " blocks, defect: " + DefectName(defect) + ", forms read: " + FeatureList(features);
}

// ---------------------------------------------------------------- generation

namespace {

constexpr uint64_t Bit(int f) { return uint64_t{1} << f; }

// The codes of a block before any table exists. There is at least one, since Build looks at the
// last, and at most 65536, since the count field has 16 bits.
struct BlockPlan {
  std::vector<Code> codes;
  bool longEnd = false;       // the last code should take the longest code words
  bool preferSingle = false;  // single-code forms wherever they fit: a block of few bits
};

// SynthesizeDamaged casts a draw of 0 to 2 to this type, so the three values must stay numbered
// from 0.
enum class TableId { kLengthCode, kSymbols, kDistance };

// Says what Build has to break and in which table; the default breaks nothing.
struct DefectPlan {
  Defect kind = Defect::kNone;
  TableId table = TableId::kSymbols;
  bool On(TableId t) const { return kind != Defect::kNone && table == t; }
};

// Habits that the codes of one block share, so that blocks differ from each other more than random
// codes would. Plan draws one per block and overrides single fields where it needs a special
// block.
struct Style {
  std::vector<uint8_t> palette;  // empty: any byte
  bool text = false;
  unsigned matchPercent = 0;
  unsigned lengthStyle = 0;
  unsigned fixedLength = 3;
  unsigned distanceStyle = 0;
  int fixedClass = -1;  // chosen at the block's first match
  bool longEnd = false;
};

// With ClassHigh, the reverse of DistanceClass: the lowest and highest field of class k. Class 4
// covers the fields 8 to 15.
unsigned ClassLow(unsigned k) { return k < 2 ? k : 1u << (k - 1); }
unsigned ClassHigh(unsigned k) { return k < 2 ? k : (1u << k) - 1; }

// Plan has to run first, because it fills plans_ and out_; Build then turns one plan at a time
// into a block and leaves both as they are. Build draws from the same Chooser, so blocks must be
// built in a fixed order to get the same stream again.
class Generator {
 public:
  Generator(Chooser& c, const Limits& limits) : c_(c), limits_(limits) {}

  void Plan(uint64_t target, bool want65536);
  Block Build(const BlockPlan& plan, const DefectPlan& defect);

  Chooser& c_;
  Limits limits_;
  // Output of all codes planned so far, across block borders. Matches copy from it, so they can
  // reach back into earlier blocks.
  Bytes out_;
  std::vector<BlockPlan> plans_;

 private:
  Style PickStyle();
  uint8_t Literal(const Style& s);
  unsigned PickLength(const Style& s);
  unsigned PickDistance(Style& s, unsigned maxDistance);
  std::vector<Code> Codes(Style& s, unsigned count, uint64_t budget);

  Shape PickShape() { return static_cast<Shape>(c_.Below(4)); }
  unsigned PickExtras(unsigned alphabet, unsigned used, unsigned atLeast);
  std::vector<uint8_t> CompleteCode(unsigned alphabet, std::vector<unsigned> symbols,
                                    const std::vector<unsigned>& first, unsigned extras, Shape shape);
  SmallTable Small(unsigned alphabet, unsigned countBits, bool zeroRunField, const std::vector<unsigned>& used,
                   const std::vector<unsigned>& first, bool deep, bool preferSingle, bool defectHere,
                   Defect kind);
  void Damage(std::vector<uint8_t>& lengths, Defect kind);
  std::vector<LengthToken> Tokenize(const std::vector<uint8_t>& lengths, unsigned n);
  unsigned Piece(unsigned run, unsigned style);
  void ZeroRunPastCount(SymbolTable& t);
};

Style Generator::PickStyle() {
  Style s;
  // Of ten draws, two give a block with a single literal value, three a small palette, three any
  // byte, and two text.
  switch (c_.Below(10)) {
    case 0:
    case 1:
      s.palette.push_back(static_cast<uint8_t>(c_.Below(256)));
      break;
    case 2:
    case 3:
    case 4:
      for (unsigned n = c_.Range(2, 16); n > 0; --n) s.palette.push_back(static_cast<uint8_t>(c_.Below(256)));
      break;
    case 5:
    case 6:
    case 7:
      break;
    default:
      s.text = true;
  }
  static const unsigned kMatchPercent[] = {0, 10, 30, 60, 90, 100};
  s.matchPercent = kMatchPercent[c_.Below(6)];
  s.lengthStyle = c_.Below(5);
  s.fixedLength = c_.Range(3, kMaxMatch);
  s.distanceStyle = c_.Below(7);
  s.longEnd = c_.Percent(25);
  return s;
}

uint8_t Generator::Literal(const Style& s) {
  static const char kText[] = "etaoinshrdlucmfwypvbgkjqxz ETAOIN.,\n";
  // The size less one keeps the string's closing zero byte out of the draw.
  if (s.text) return static_cast<uint8_t>(kText[c_.Below(sizeof kText - 1)]);
  if (!s.palette.empty()) return s.palette[c_.Below(static_cast<uint32_t>(s.palette.size()))];
  return static_cast<uint8_t>(c_.Below(256));
}

unsigned Generator::PickLength(const Style& s) {
  static const unsigned kExtremes[] = {3, 4, 255, 256};
  switch (s.lengthStyle) {
    case 0: return c_.Range(3, kMaxMatch);
    case 1: return c_.Range(3, 10);
    case 2: return kExtremes[c_.Below(4)];
    case 3: return s.fixedLength;
    default: return c_.LogRange(3, kMaxMatch);
  }
}

// Needs maxDistance of at least 1 and returns a distance from 1 up to it. Style 6 picks one of the
// other six anew for each match.
unsigned Generator::PickDistance(Style& s, unsigned maxDistance) {
  unsigned style = s.distanceStyle == 6 ? c_.Below(6) : s.distanceStyle;
  switch (style) {
    case 0: return c_.Range(1, maxDistance);
    case 1: return 1;
    case 2: return c_.Range(1, std::min(maxDistance, 16u));
    case 3: return maxDistance - c_.Below(std::min(maxDistance, 64u));  // the farthest ones
    case 4: {
      // One distance class for the whole block: a single-code distance
      // table can then carry it.
      unsigned maxField = maxDistance - 1;
      // The class is drawn among those reachable at this moment. The output only grows, so the
      // class stays reachable for the rest of the block.
      if (s.fixedClass < 0) s.fixedClass = static_cast<int>(c_.Below(DistanceClass(maxField) + 1));
      unsigned k = static_cast<unsigned>(s.fixedClass);
      // The upper end is clipped to what the output allows, and the 1 added turns a field into a
      // distance. With 5 bytes made, maxField is 4, so class 3 offers only field 4, which is
      // distance 5.
      return c_.Range(ClassLow(k), std::min(ClassHigh(k), maxField)) + 1;
    }
    default: return c_.LogRange(1, maxDistance);
  }
}

// `count` codes producing at most `budget` bytes (budget >= count), appended
// to the output as they are made.
std::vector<Code> Generator::Codes(Style& s, unsigned count, uint64_t budget) {
  std::vector<Code> codes;
  codes.reserve(count);
  uint64_t made = 0;
  for (unsigned i = 0; i < count; ++i) {
    const uint64_t produced = out_.size();
    // Holds back one byte for each code still to come, so that all of them fit the budget. With 3
    // codes and 10 bytes the first may take 8. Because budget >= count, room never falls below 1.
    const uint64_t room = budget - made - (count - i - 1);
    const bool last = i + 1 == count;
    unsigned length = 0, distance = 0;
    if (produced > 0 && room >= 3) {
      unsigned maxDistance = static_cast<unsigned>(std::min<uint64_t>(kWindow, produced));
      if (s.longEnd && last) {
        // Ends the block with the longest code words there are; with 12
        // extra bits that is 16 + 13 + 12 bits.
        length = PickLength(s);
        // Distances above 4096 have 13-bit fields, the class with 12 extra bits. They need that
        // much output first; otherwise the style's own distance has to do.
        distance = maxDistance > 4096 && c_.Percent(60) ? c_.Range(4097, maxDistance) : PickDistance(s, maxDistance);
      } else if (c_.Percent(s.matchPercent)) {
        length = PickLength(s);
        distance = PickDistance(s, maxDistance);
      }
      // Since room is at least 3 here, clipping never makes a chosen match too short, and a length
      // of 0 still means a literal.
      length = static_cast<unsigned>(std::min<uint64_t>(length, room));
    }
    if (length >= 3) {
      codes.push_back(Code{static_cast<uint16_t>(length + 253), static_cast<uint16_t>(distance - 1)});
      // Byte by byte: an overlapping copy sees its own output.
      for (unsigned k = 0; k < length; ++k) out_.push_back(out_[out_.size() - distance]);
      made += length;
    } else {
      uint8_t b = Literal(s);
      codes.push_back(Code{b, 0});
      out_.push_back(b);
      made += 1;
    }
  }
  return codes;
}

// Adds blocks until the output reaches the target, and makes at least one block whatever the
// target is. Only the 65536-code block may overshoot the target, and it is planned only if
// maxOutput has space for it.
void Generator::Plan(uint64_t target, bool want65536) {
  bool placed65536 = !want65536;
  // Now and then the stream ends in a coda: a block whose last code takes
  // the longest code words, then a block of a few bits.
  const bool coda = c_.Percent(15) && limits_.maxOutput >= 2 * 2100;
  // The coda makes at most 2000 + 8 bytes, and 2100 are set aside for it.
  if (coda) target = std::min<uint64_t>(target, limits_.maxOutput - 2100);
  while (out_.size() < target || plans_.empty()) {
    const uint64_t produced = out_.size();
    const uint64_t left = target > produced ? target - produced : 1;
    Style s = PickStyle();
    unsigned count;
    uint64_t budget;
    // The draw is repeated for each block, so the large block can come first, later or not at all,
    // and the flag keeps it to one.
    if (!placed65536 && limits_.maxOutput >= produced + 65536 + 4096 + (coda ? 2100 : 0) && c_.Percent(50)) {
      // A count field of 0: 65536 codes, mostly literals so that the output
      // stays near 64 KB.
      placed65536 = true;
      count = 65536;
      s.matchPercent = std::min(s.matchPercent, 5u);
      s.lengthStyle = 1;
      // The 4096 bytes beyond one per code are what the few matches can use for their greater
      // length.
      budget = 65536 + 4096;
    } else {
      unsigned q = c_.Below(100);
      count = q < 6 ? 1 : q < 60 ? c_.LogRange(1, 300) : c_.LogRange(1, 5000);
      // Each code makes at least one byte, so there cannot be more codes than bytes left; Codes
      // needs budget >= count.
      count = static_cast<unsigned>(std::min<uint64_t>(count, left));
      budget = left;
    }
    plans_.push_back(BlockPlan{Codes(s, count, budget), s.longEnd, false});
  }
  if (coda) {
    Style s = PickStyle();
    s.longEnd = true;
    unsigned count = c_.LogRange(1, 50);
    plans_.push_back(BlockPlan{Codes(s, count, 2000), true, false});
    // Without matches and with one literal value, all codes of this block are the same symbol. In
    // the single-code forms they take no bits, and the whole block is 16 + 10 + 18 + 8 = 52 bits:
    // the count and three tables of two fields each.
    Style tiny;
    tiny.palette.push_back(static_cast<uint8_t>(c_.Below(256)));
    count = c_.Range(1, 8);
    plans_.push_back(BlockPlan{Codes(tiny, count, count), false, true});
  }
}

// Chooses how many symbols the block never uses still get a code word: none in 40 of 100 draws, up
// to 8 in 30, any number in 20, and all of them in 10. The minimum asked for overrides the draw,
// but never the number of symbols that are free.
unsigned Generator::PickExtras(unsigned alphabet, unsigned used, unsigned atLeast) {
  unsigned free = alphabet - used;
  unsigned q = c_.Below(100);
  unsigned e = q < 40 ? 0 : q < 70 ? c_.Range(1, std::min(8u, std::max(free, 1u))) : q < 90 ? c_.Below(free + 1) : free;
  return std::min(std::max(e, atLeast), free);
}

// Lengths of a random complete code over `symbols` and `extras` more symbols
// of the alphabet; the symbols in `first` get the longest code words.
std::vector<uint8_t> Generator::CompleteCode(unsigned alphabet, std::vector<unsigned> symbols,
                                             const std::vector<unsigned>& first, unsigned extras, Shape shape) {
  std::vector<bool> in(alphabet, false);
  for (unsigned s : symbols) in[s] = true;
  if (extras > 0) {
    std::vector<unsigned> rest;
    for (unsigned s = 0; s < alphabet; ++s)
      if (!in[s]) rest.push_back(s);
    for (unsigned k = 0; k < extras && k < rest.size(); ++k) {
      // Swaps a random one of the remaining symbols into place k, so no symbol is added twice.
      std::swap(rest[k], rest[k + c_.Below(static_cast<uint32_t>(rest.size() - k))]);
      symbols.push_back(rest[k]);
    }
  }
  std::vector<uint8_t> lens = RandomCompleteLengths(c_, static_cast<unsigned>(symbols.size()), shape);
  // Longest first, so a symbol's place in the list decides its length: whatever stands at the
  // front gets the longest words.
  std::sort(lens.begin(), lens.end(), std::greater<>());
  // Random order, then the favoured symbols moved to the front.
  for (size_t k = 0; k + 1 < symbols.size(); ++k)
    std::swap(symbols[k], symbols[k + c_.Below(static_cast<uint32_t>(symbols.size() - k))]);
  size_t front = 0;
  for (unsigned f : first) {
    // Searches only behind the symbols already moved, so an earlier favourite is not pushed back.
    auto it = std::find(symbols.begin() + static_cast<long>(front), symbols.end(), f);
    if (it != symbols.end()) std::iter_swap(symbols.begin() + static_cast<long>(front++), it);
  }
  std::vector<uint8_t> lengths(alphabet, 0);
  for (size_t k = 0; k < symbols.size(); ++k) lengths[symbols[k]] = lens[k];
  return lengths;
}

// Turns a complete code into an incomplete or an over-full one that still
// has at least one symbol, with a code space that is not a multiple of 65536.
void Generator::Damage(std::vector<uint8_t>& lengths, Defect kind) {
  // Sorted by what can be done to each symbol: lengths below the limit can grow, and lengths above
  // 1 can shrink without turning into "absent".
  std::vector<size_t> present, absent, longer, shorter;
  for (size_t s = 0; s < lengths.size(); ++s) {
    if (lengths[s] == 0) {
      absent.push_back(s);
      continue;
    }
    present.push_back(s);
    if (lengths[s] < kMaxCodeLength) longer.push_back(s);
    if (lengths[s] > 1) shorter.push_back(s);
  }
  auto any = [this](const std::vector<size_t>& v) { return v[c_.Below(static_cast<uint32_t>(v.size()))]; };
  if (kind == Defect::kIncompleteCode) {
    unsigned way = c_.Below(3);
    if (way == 0 && present.size() >= 2) {
      // Only done with two or more symbols present, so one is left.
      lengths[any(present)] = 0;  // a code word missing
    } else if (way == 1 || present.size() < 2) {
      ++lengths[any(longer)];  // a code word one bit too long
    } else {
      // Just one symbol, of any length: the ordinary form cannot say "one".
      std::fill(lengths.begin(), lengths.end(), 0);
      lengths[c_.Below(static_cast<uint32_t>(lengths.size()))] = static_cast<uint8_t>(c_.Range(1, kMaxCodeLength));
    }
  } else {
    // The code {1, 1} has nothing to shorten, so a word must be added to it; a code that uses the
    // whole alphabet has no symbol to add, so one must be shortened. Going from {1, 2, 2} to {1,
    // 1, 2} takes 5/4 of the space.
    if ((c_.Percent(50) || shorter.empty()) && !absent.empty()) {
      lengths[any(absent)] = static_cast<uint8_t>(c_.Range(1, kMaxCodeLength));  // one word too many
    } else {
      --lengths[any(shorter)];  // a word one bit too short
    }
  }
  // A complete code takes 65536 units. The test also rules out whole multiples, so the low 16 bits
  // of the sum are never 0 for a damaged code.
  uint32_t space = CodeSpace(lengths);
  if (space == 0 || space % 65536 == 0) throw std::logic_error("damaged code is not damaged");
}

// Returns how many zeros of the run the next token takes: 1, 3 to 18, or 20 to 531, never more
// than the run. No token stands for 2 or 19 zeros, so those always end up as several tokens.
// Styles 0 to 2 lean towards one kind of token, and style 3 takes the longest possible.
unsigned Generator::Piece(unsigned run, unsigned style) {
  const bool can3 = run >= 3, can20 = run >= 20;
  switch (style) {
    case 0:
      if (c_.Percent(85)) return 1;
      break;
    case 1:
      if (can3 && c_.Percent(85)) return c_.Range(3, std::min(18u, run));
      break;
    case 2:
      if (can20 && c_.Percent(85)) return c_.Range(20, std::min(531u, run));
      break;
    case 3:
      return can20 ? std::min(531u, run) : can3 ? std::min(18u, run) : 1;
    default:
      break;
  }
  // The two flags add one choice each, so a run of 2 can only give single zeros, a run of 10 also
  // the short form, and a run of 25 all three.
  unsigned kind = c_.Below(1 + can3 + can20);
  if (kind == 0) return 1;
  unsigned lo = kind == 1 ? 3 : 20, hi = std::min(kind == 1 ? 18u : 531u, run);
  // The shortest and longest piece each get an extra chance of one in eight, so the ends of the
  // extra-bits field come up often.
  unsigned q = c_.Below(8);
  return q == 0 ? lo : q == 1 ? hi : c_.Range(lo, hi);
}

// The symbol-length table's tokens for lengths[0, n), zero runs split at
// random into single zeros, runs of 3-18 and runs of 20-531.
std::vector<LengthToken> Generator::Tokenize(const std::vector<uint8_t>& lengths, unsigned n) {
  // One style for the whole table; Piece is asked again for each part of every run.
  const unsigned style = c_.Below(5);
  std::vector<LengthToken> tokens;
  for (unsigned i = 0; i < n;) {
    if (lengths[i] != 0) {
      tokens.push_back(LengthToken{static_cast<uint8_t>(lengths[i] + 2), 0});
      ++i;
      continue;
    }
    unsigned run = 0;
    while (i + run < n && lengths[i + run] == 0) ++run;
    // The whole run is passed here, and the loop below only cuts it up.
    i += run;
    while (run > 0) {
      unsigned piece = Piece(run, style);
      if (piece == 1) {
        tokens.push_back(LengthToken{0, 0});
      } else if (piece <= 18) {
        tokens.push_back(LengthToken{1, static_cast<uint16_t>(piece - 3)});
      } else {
        tokens.push_back(LengthToken{2, static_cast<uint16_t>(piece - 20)});
      }
      run -= piece;
    }
  }
  return tokens;
}

// Cuts the tokens at one of them and puts there a zero run that reaches past
// a count chosen just beyond the run's start.
void Generator::ZeroRunPastCount(SymbolTable& t) {
  // For each token, the first symbol it covers.
  std::vector<unsigned> starts;
  unsigned i = 0;
  for (const LengthToken& tok : t.tokens) {
    starts.push_back(i);
    i += tok.symbol == 0 ? 1 : tok.symbol == 1 ? tok.extra + 3u : tok.symbol == 2 ? tok.extra + 20u : 1;
  }
  size_t at = c_.Percent(40) ? starts.size() - 1 : c_.Below(static_cast<uint32_t>(starts.size()));
  unsigned start = starts[at];
  LengthToken run;
  unsigned length;
  if (c_.Percent(50)) {
    length = c_.Range(3, 18);
    run = LengthToken{1, static_cast<uint16_t>(length - 3)};
  } else {
    length = c_.Range(20, 531);
    run = LengthToken{2, static_cast<uint16_t>(length - 20)};
  }
  // The count must lie beyond the run's start but before its end. A run of 20 from symbol 100
  // covers 100 to 119, so counts of 101 to 119 leave it reaching too far. Near the end of the
  // alphabet the count stops there instead, and the run still passes it.
  unsigned hi = std::min(kSymbolAlphabet, start + length - 1);
  // The tokens from this point on are dropped, so the long run is the last one written.
  t.tokens.resize(at);
  t.tokens.push_back(run);
  t.count = c_.Percent(50) ? hi : c_.Range(start + 1, hi);
}

SmallTable Generator::Small(unsigned alphabet, unsigned countBits, bool zeroRunField,
                            const std::vector<unsigned>& used, const std::vector<unsigned>& first, bool deep,
                            bool preferSingle, bool defectHere, Defect kind) {
  // The largest value the count field can hold, and the upper end for symbols and counts that are
  // wrong on purpose.
  const unsigned countMax = (1u << countBits) - 1;
  SmallTable t;
  t.lengths.assign(alphabet, 0);
  if (defectHere && kind == Defect::kSingleCodeOutOfRange) {
    t.count = 0;
    t.symbol = c_.Range(alphabet, countMax);
    return t;
  }
  // Some defects need lengths to be present: a damaged code needs a real code, and an overlong
  // length needs at least one length to be written. Both rule out the single-code form.
  const bool codeDefect = defectHere && (kind == Defect::kIncompleteCode || kind == Defect::kOverfullCode);
  const bool ordinary = codeDefect || (defectHere && kind == Defect::kSmallLengthTooLong);
  bool single = false;
  if (used.empty()) {
    // Never looked up: any single symbol, no code at all, or a full code.
    unsigned q = preferSingle ? 0 : c_.Below(100);
    if (q < 35 && !ordinary) {
      single = true;
      t.symbol = c_.Below(alphabet);
    } else if (q < 55 && !codeDefect) {
      // every length 0
    } else {
      // With no symbols required, all of the 2 or more come from the extras, which is the least a
      // complete code needs.
      std::vector<unsigned> none;
      unsigned symbols = c_.Range(2, alphabet);
      t.lengths = CompleteCode(alphabet, none, none, symbols, PickShape());
    }
  } else if (used.size() == 1 && !ordinary && (preferSingle || c_.Percent(50))) {
    single = true;
    t.symbol = used[0];
  } else {
    // A deep table gives every symbol of the alphabet a word, so the chain gets as long as the
    // alphabet allows. Otherwise a lone symbol gets at least one companion, since one word cannot
    // make a complete code.
    unsigned extras = deep ? alphabet - static_cast<unsigned>(used.size())
                           : PickExtras(alphabet, static_cast<unsigned>(used.size()), used.size() == 1 ? 1 : 0);
    t.lengths = CompleteCode(alphabet, used, first, extras, deep ? Shape::kDeep : PickShape());
  }
  if (codeDefect) Damage(t.lengths, kind);
  if (single) {
    t.count = 0;
  } else {
    unsigned last = 0;
    for (unsigned s = 0; s < alphabet; ++s)
      if (t.lengths[s] != 0) last = s + 1;
    // A table with no lengths still gets a count of 1, because 0 would mean the single-code form.
    unsigned n = std::max(last, 1u);
    // A higher count than needed sends trailing zeros.
    if (c_.Percent(30)) n = c_.Range(n, alphabet);
    t.count = n;
    if (zeroRunField && n >= 3) {
      unsigned zmax = 0;
      while (zmax < 3 && t.lengths[3 + zmax] == 0) ++zmax;
      // Up to three zeros from index 3 on can be left to the run field. With a count of 3 or 4 the
      // run may reach past the count, which valid streams may contain; it is recorded as a
      // feature.
      t.zeroRun = c_.Percent(50) ? zmax : c_.Below(zmax + 1);
    }
    if (defectHere && kind == Defect::kSmallLengthTooLong) {
      // The number of lengths PutSmallTable will write, so the overlong one falls on a real slot.
      // For n = 10 and a run of 2 that is 3 + 5 = 8.
      unsigned sent = zeroRunField && n > 3 ? 3 + (n > 3 + t.zeroRun ? n - 3 - t.zeroRun : 0) : n;
      t.overlongSlot = static_cast<int>(c_.Below(sent));
      // The value is 7 plus the number of ones, so 10 is the first that passes 16: 10 to 13 ones
      // give 17 to 20, and 14 to 24 give 21 to 31.
      t.overlongOnes = c_.Percent(80) ? c_.Range(10, 13) : c_.Range(14, 24);
    }
  }
  if (defectHere && kind == Defect::kCountAboveAlphabet) t.count = c_.Range(alphabet + 1, countMax);
  return t;
}

// Works out which symbols and distance classes the codes use, then draws tables that cover them.
// The symbol table comes before the length-code table, though it is written after it, because its
// tokens decide what the length code must carry.
Block Generator::Build(const BlockPlan& plan, const DefectPlan& defect) {
  Block b;
  b.codes = plan.codes;
  // 65536 codes wrap to 0 in the 16-bit field, and that is how the format writes them.
  b.countField = static_cast<uint16_t>(plan.codes.size());

  std::vector<bool> symUsed(kSymbolAlphabet, false), distUsed(kDistanceAlphabet, false);
  std::vector<unsigned> symbols, classes;
  for (const Code& code : plan.codes) {
    if (!symUsed[code.symbol]) symUsed[code.symbol] = true, symbols.push_back(code.symbol);
    if (code.symbol >= 256) {
      unsigned k = DistanceClass(code.distanceField);
      if (!distUsed[k]) distUsed[k] = true, classes.push_back(k);
    }
  }
  const Code& lastCode = plan.codes.back();
  // If the last code turned out a literal, it has no distance to stretch, and the block gets
  // ordinary tables.
  const bool longEnd = plan.longEnd && lastCode.symbol >= 256;
  std::vector<unsigned> symFirst, distFirst;
  if (longEnd) symFirst.push_back(lastCode.symbol), distFirst.push_back(DistanceClass(lastCode.distanceField));

  // Symbol-length table.
  const bool symDefect = defect.On(TableId::kSymbols) || defect.kind == Defect::kZeroRunPastCount;
  if (symDefect && defect.kind == Defect::kSingleCodeOutOfRange) {
    b.symbols.count = 0;
    b.symbols.symbol = c_.Range(kSymbolAlphabet, 511);
  } else if (symbols.size() == 1 && !symDefect && (plan.preferSingle || c_.Percent(55))) {
    b.symbols.count = 0;
    b.symbols.symbol = symbols[0];
  } else {
    unsigned used = static_cast<unsigned>(symbols.size());
    // A chain down to length 16 needs 17 symbols, so a block with 5 used symbols gets at least 12
    // more. Otherwise only a lone symbol needs a companion.
    unsigned atLeast = longEnd ? (used < 17 ? 17 - used : 0) : used == 1 ? 1 : 0;
    unsigned extras = PickExtras(kSymbolAlphabet, used, atLeast);
    std::vector<uint8_t> lengths =
        CompleteCode(kSymbolAlphabet, symbols, symFirst, extras, longEnd ? Shape::kDeep : PickShape());
    if (symDefect && (defect.kind == Defect::kIncompleteCode || defect.kind == Defect::kOverfullCode))
      Damage(lengths, defect.kind);
    unsigned last = 0;
    for (unsigned s = 0; s < kSymbolAlphabet; ++s)
      if (lengths[s] != 0) last = s + 1;
    unsigned n = c_.Percent(35) ? c_.Range(last, kSymbolAlphabet) : last;
    b.symbols.count = n;
    b.symbols.tokens = Tokenize(lengths, n);
    // Comes after the tokens and the count are set, since it replaces both.
    if (defect.kind == Defect::kZeroRunPastCount) ZeroRunPastCount(b.symbols);
    if (symDefect && defect.kind == Defect::kCountAboveAlphabet) b.symbols.count = 511;
  }

  // Length-code table: codes the tokens, or is never used.
  std::vector<unsigned> tokenSymbols;
  // In the single-symbol form there are no tokens, and an empty list leaves Small free to choose
  // any kind of table.
  if (b.symbols.count != 0) {
    std::vector<bool> seen(kLengthCodeAlphabet, false);
    for (const LengthToken& t : b.symbols.tokens)
      if (!seen[t.symbol]) seen[t.symbol] = true, tokenSymbols.push_back(t.symbol);
  }
  b.lengthCode = Small(kLengthCodeAlphabet, 5, true, tokenSymbols, {}, c_.Percent(20), plan.preferSingle,
                       defect.On(TableId::kLengthCode), defect.kind);

  // Distance table.
  b.distance = Small(kDistanceAlphabet, 4, false, classes, distFirst, longEnd || c_.Percent(10), plan.preferSingle,
                     defect.On(TableId::kDistance), defect.kind);
  return b;
}

// Features of the parts of a block that the reader takes: its tables, and
// its first `codesRead` codes.
uint64_t BlockFeatures(const Block& b, size_t codesRead) {
  uint64_t f = 0;
  auto small = [&f](const SmallTable& t, unsigned alphabet, int single, int empty, int trailing) {
    if (t.count == 0) {
      f |= Bit(single);
      return;
    }
    unsigned last = 0;
    for (unsigned s = 0; s < alphabet; ++s)
      if (t.lengths[s] != 0) last = s + 1;
    if (last == 0) f |= Bit(empty);
    // A table without lengths has to send a count of 1, so only a count above that is called
    // trailing.
    if (t.count > std::max(last, 1u)) f |= Bit(trailing);
    for (unsigned s = 0; s < alphabet && s < t.count; ++s) {
      if (t.lengths[s] >= 7) f |= Bit(kSmallLength7To13);
      if (t.lengths[s] >= 14) f |= Bit(kSmallLength14To16);
    }
  };
  small(b.lengthCode, kLengthCodeAlphabet, kSingleLengthCode, kEmptyLengthCode, kLengthCodeTrailingZeros);
  small(b.distance, kDistanceAlphabet, kSingleDistance, kEmptyDistance, kDistanceTrailingZeros);
  if (b.lengthCode.count >= 3 && b.lengthCode.zeroRun > 0) {
    f |= Bit(kZeroRunField);
    if (3 + b.lengthCode.zeroRun > b.lengthCode.count) f |= Bit(kZeroRunPastCount);
  }
  for (unsigned s = 0; b.distance.count != 0 && s < kDistanceAlphabet; ++s)
    if (b.distance.lengths[s] == 13) f |= Bit(kDistanceLength13);
  if (b.symbols.count == 0) {
    f |= Bit(kSingleSymbol);
  } else {
    for (const LengthToken& t : b.symbols.tokens) {
      if (t.symbol == 0) f |= Bit(kRunOfOne);
      if (t.symbol == 1) f |= Bit(kRunOf3To18);
      if (t.symbol == 2) f |= Bit(kRunOf20To531);
      // An extra above 255 needs the ninth bit of its field, and 255 + 20 is 275.
      if (t.symbol == 2 && t.extra + 20 > 275) f |= Bit(kRunAbove275);
      // Token symbols are lengths plus 2, so 18 is length 16.
      if (t.symbol == 18) f |= Bit(kSymbolLength16);
    }
    std::vector<uint8_t> lengths = TokenLengths(b.symbols);
    unsigned last = 0;
    for (unsigned s = 0; s < kSymbolAlphabet; ++s)
      if (lengths[s] != 0) last = s + 1;
    if (b.symbols.count > last) f |= Bit(kSymbolTrailingZeros);
  }
  for (size_t i = 0; i < codesRead && i < b.codes.size(); ++i) {
    const Code& code = b.codes[i];
    if (code.symbol < 256) continue;
    unsigned length = code.symbol - 253u, distance = code.distanceField + 1u;
    if (length == 3) f |= Bit(kLength3);
    if (length == kMaxMatch) f |= Bit(kLength256);
    if (distance == 1) f |= Bit(kDistance1);
    // The copy reads bytes that it has itself just written.
    if (distance < length) f |= Bit(kOverlap);
    if (distance == kWindow) f |= Bit(kDistance8192);
    if (distance > 4096) f |= Bit(kDistanceClass13);
  }
  return f;
}

// The first four lists behind the body run in step: one entry per code, numbered through the whole
// stream. blockFirst turns a block and a place in it into that number.
struct Written {
  Bytes body;
  std::vector<uint64_t> codeEnd;    // bit position after each code, all blocks in order
  std::vector<uint64_t> codeBits;   // bits each code takes
  std::vector<uint64_t> outEnd;     // bytes produced after each code
  std::vector<uint32_t> codeBlock;  // block of each code
  std::vector<size_t> blockFirst;   // index of each block's first code
};

// One BitWriter serves all blocks, so a block starts at the very bit where the one before ended,
// with no padding between them.
Written WriteAll(const std::vector<Block>& blocks) {
  BitWriter w;
  Written r;
  uint64_t produced = 0;
  for (uint32_t k = 0; k < blocks.size(); ++k) {
    std::vector<uint64_t> ends = WriteBlock(w, blocks[k]);
    // Taken before this block's codes are added, so the size is the number of its first code.
    r.blockFirst.push_back(r.codeEnd.size());
    for (size_t i = 0; i < blocks[k].codes.size(); ++i) {
      r.codeEnd.push_back(ends[i + 1]);
      r.codeBits.push_back(ends[i + 1] - ends[i]);
      produced += CodeOutput(blocks[k].codes[i]);
      r.outEnd.push_back(produced);
      r.codeBlock.push_back(k);
    }
  }
  r.body = w.Data();
  return r;
}

// Features of what the reader takes: blocks up to lastBlock, of which only
// the first codesInLast codes, from a body of bodyBytes.
uint64_t ReadFeatures(const std::vector<Block>& blocks, const Written& w, uint32_t lastBlock, size_t codesInLast,
                      size_t bodyBytes) {
  // Blocks before the last count with all their codes. What depends on leaving a block, such as
  // the bit it ends at or a full 65536 codes, is noted only for those.
  uint64_t f = 0;
  for (uint32_t k = 0; k <= lastBlock; ++k) {
    const Block& b = blocks[k];
    f |= BlockFeatures(b, k < lastBlock ? b.codes.size() : codesInLast);
    if (b.countField == 1) f |= Bit(kCount1);
    if (k == lastBlock) break;
    // The reader went on to the next block after this one's last code.
    const size_t end = w.blockFirst[k] + b.codes.size() - 1;
    // Relies on the eight block-end features having consecutive numbers.
    f |= Bit(kBlockEndsAtBit0 + static_cast<int>(w.codeEnd[end] % 8));
    // 41 is the most a code can take: 16 bits of symbol, 13 of distance class and 12 extra.
    if (w.codeBits[end] >= 41) f |= Bit(kLongCodeEndsBlock);
    // The end lies in the last 16 bytes of the body or beyond a cut. The 52-bit block that closes
    // a coda fits in that distance.
    if (w.codeBits[end] >= 29 && w.codeEnd[end] + 128 >= 8 * bodyBytes) f |= Bit(kLongCodeEndsBlockNearEnd);
    if (b.countField == 0) f |= Bit(kCount65536);
  }
  // The index is counted from 0, so this means 16 blocks or more.
  if (lastBlock >= 15) f |= Bit(kManyBlocks);
  return f;
}

Bytes RandomBytes(Chooser& c, size_t n) {
  Bytes b(n);
  for (uint8_t& x : b) x = static_cast<uint8_t>(c.Below(256));
  return b;
}

// The count goes in front with its low byte first, whatever the machine's byte order. 256 becomes
// 00 01 00 00, and -1 becomes four bytes of FF.
Bytes WithHeader(int32_t header, const Bytes& body) {
  Bytes s(4 + body.size());
  uint32_t h = static_cast<uint32_t>(header);
  for (size_t i = 0; i < 4; ++i) s[i] = static_cast<uint8_t>(h >> (8 * i));
  std::copy(body.begin(), body.end(), s.begin() + 4);
  return s;
}

// Favours short outputs, with a few large ones, and keeps the result between 1 and maxOutput.
uint64_t PickTarget(Chooser& c, const Limits& limits, bool damaged) {
  unsigned q = c.Below(100);
  uint64_t t;
  if (damaged) {
    t = q < 70 ? c.LogRange(1, 3000) : q < 95 ? c.Range(3000, 20000) : c.Range(20000, 70000);
  } else {
    t = q < 55   ? c.LogRange(1, 2000)
        : q < 83 ? c.Range(2000, 16000)
        : q < 97 ? c.Range(16000, 70000)
                 : c.Range(70000, 300000);
  }
  return std::max<uint64_t>(1, std::min<uint64_t>(t, limits.maxOutput));
}

std::vector<Block> BuildAll(Generator& g) {
  std::vector<Block> blocks;
  for (const BlockPlan& p : g.plans_) blocks.push_back(g.Build(p, DefectPlan{}));
  return blocks;
}

// A valid stream, and what a cut of it needs for its features: the blocks,
// their bits, and how far the reader goes.
struct ValidParts {
  Synthesized s;
  std::vector<Block> blocks;
  Written w;
  uint32_t lastBlock;
  size_t codesInLast;
};

// Plans, builds and writes a stream, and only then decides how much of its output the header asks
// for. The features therefore describe just the part a reader gets to, not all that was written.
ValidParts ValidWithData(Chooser& c, const Limits& limits) {
  Generator g(c, limits);
  const uint64_t target = PickTarget(c, limits, false);
  g.Plan(target, c.Percent(2));
  std::vector<Block> blocks = BuildAll(g);
  Written w = WriteAll(blocks);
  const uint64_t total = g.out_.size();

  // The header's count: everything, or it stops inside a match, on a code
  // boundary or anywhere.
  uint64_t header = total;
  if (total > 1 && c.Percent(35)) {
    unsigned q = c.Below(3);
    std::vector<size_t> matches;
    if (q == 0)
      for (size_t i = 0; i < blocks.size(); ++i)
        for (size_t j = 0; j < blocks[i].codes.size(); ++j)
          if (blocks[i].codes[j].symbol >= 256) matches.push_back(w.blockFirst[i] + j);
    if (!matches.empty()) {
      size_t m = matches[c.Below(static_cast<uint32_t>(matches.size()))];
      // The match begins where the code before it ended, or at 0 for the very first code. A match
      // at byte 10 of length 3 allows headers 11 and 12, which both stop inside it.
      uint64_t start = m == 0 ? 0 : w.outEnd[m - 1];
      header = start + c.Range(1, static_cast<uint32_t>(w.outEnd[m] - start - 1));
    } else if (q == 1 && w.outEnd.size() > 1) {
      // Leaves out the last code, whose end would be the full output.
      header = w.outEnd[c.Below(static_cast<uint32_t>(w.outEnd.size() - 1))];
    } else {
      header = c.Range(1, static_cast<uint32_t>(total - 1));
    }
  }
  // The code that produces the last byte wanted, and the end of its bits.
  const size_t last = static_cast<size_t>(std::lower_bound(w.outEnd.begin(), w.outEnd.end(), header) - w.outEnd.begin());
  const uint64_t lastBit = w.codeEnd[last];
  const uint32_t lastBlock = w.codeBlock[last];
  // Rounded up to whole bytes: 17 bits need 3.
  const size_t needed = static_cast<size_t>((lastBit + 7) / 8);

  Synthesized r;
  Bytes body = w.body;
  // After the last bit wanted: the rest of the stream, nothing, or junk.
  unsigned q = c.Below(10);
  // With a short header, 4 draws in 10 keep the rest of the stream, 3 cut it off, and 3 put junk
  // in its place. With a full header, 2 in 10 add junk.
  if (header < total && q >= 4) body.resize(needed);
  if (header < total ? q >= 7 : q >= 8) {
    Bytes junk = RandomBytes(c, c.Range(1, 64));
    body.insert(body.end(), junk.begin(), junk.end());
    r.features |= Bit(kTrailingBytes);
  }
  // Checked after the body has its final size, so a stream with nothing to cut counts as well.
  if (body.size() == needed) r.features |= Bit(kTightEnd);

  r.header = static_cast<int32_t>(header);
  r.stream = WithHeader(r.header, body);
  r.expected.assign(g.out_.begin(), g.out_.begin() + static_cast<long>(header));
  r.blocks = static_cast<unsigned>(blocks.size());
  r.lastBit = lastBit;

  // A number of codes, not an index: if the block starts at code 5 and the last one needed is 7,
  // the reader takes 3.
  const size_t codesInLast = last - w.blockFirst[lastBlock] + 1;
  r.features |= ReadFeatures(blocks, w, lastBlock, codesInLast, body.size());
  if (header >= 100000) r.features |= Bit(kLargeOutput);
  if (header < w.outEnd[last]) r.features |= Bit(kHeaderInsideMatch);
  // The header ends exactly with a code while others remain; the feature is for those left in the
  // same block.
  if (header == w.outEnd[last] && last + 1 < w.outEnd.size()) {
    if (w.codeBlock[last + 1] == lastBlock) r.features |= Bit(kHeaderLeavesCodes);
  }
  if (lastBlock + 1 < blocks.size()) r.features |= Bit(kHeaderLeavesBlocks);
  return ValidParts{std::move(r), std::move(blocks), std::move(w), lastBlock, codesInLast};
}

// Makes streams whose header asks for nothing, by a count of 0 or below, and leaves the expected
// output empty. What follows is nothing, noise or the body of a valid stream.
Synthesized EmptyOutput(Chooser& c, const Limits& limits) {
  int32_t header;
  uint64_t features;
  unsigned q = c.Below(8);
  if (q < 4) {
    header = 0;
    features = Bit(kEmptyHeader);
  } else {
    // INT32_MIN gets its own case, because negating values from 1 to INT32_MAX never reaches it.
    header = q == 4 ? -1 : q == 5 ? INT32_MIN : -static_cast<int32_t>(c.Range(1, INT32_MAX));
    features = Bit(kNegativeHeader);
  }
  Bytes body;
  unsigned b = c.Below(10);
  if (b >= 3 && b < 6) body = RandomBytes(c, c.Range(1, 64));
  if (b >= 6) {
    Limits small = limits;
    small.maxOutput = std::min<uint32_t>(limits.maxOutput, 4096);
    Synthesized real = ValidWithData(c, small).s;
    // Skips the valid stream's own 4 header bytes.
    body.assign(real.stream.begin() + 4, real.stream.end());
  }
  Synthesized r;
  r.header = header;
  r.stream = WithHeader(header, body);
  r.features = features;
  return r;
}

}  // namespace

Synthesized SynthesizeValid(Chooser& c, const Limits& limits) {
  if (c.Percent(3)) return EmptyOutput(c, limits);
  return ValidWithData(c, limits).s;
}

Synthesized SynthesizeDamaged(Chooser& c, Defect defect, const Limits& limits) {
  Synthesized r;
  if (defect == Defect::kTruncated) {
    Limits small = limits;
    small.maxOutput = std::min<uint32_t>(limits.maxOutput, 70000);
    ValidParts v = ValidWithData(c, small);
    // Cut before the byte that holds the last bit the reader must consume;
    // now and then inside the header itself.
    const size_t maxBody = static_cast<size_t>((v.s.lastBit - 1) / 8);
    unsigned q = c.Below(100);
    // The byte holding the last bit has index (lastBit - 1) / 8, which is also the number of bytes
    // before it. With 17 bits, 2 of the 3 bytes are kept, the longest body that is still too
    // short. Draws below 4 keep 0 to 3 bytes and so cut the header.
    size_t keep = q < 4 ? c.Below(4) : 4 + (q < 55 ? maxBody : c.Below(static_cast<uint32_t>(maxBody + 1)));
    r = std::move(v.s);
    r.stream.resize(keep);
    r.expected.clear();
    r.defect = defect;
    // Counted afresh from the kept size, which also drops the features that described the end of
    // the uncut stream.
    r.features = ReadFeatures(v.blocks, v.w, v.lastBlock, v.codesInLast, keep > 4 ? keep - 4 : 0);
    return r;
  }

  Generator g(c, limits);
  g.Plan(PickTarget(c, limits, true), false);
  std::vector<BlockPlan>& plans = g.plans_;
  // Half of the time the first block is hit, so the defect often comes before any output.
  size_t target = c.Percent(50) ? 0 : c.Below(static_cast<uint32_t>(plans.size()));
  DefectPlan damage{defect, static_cast<TableId>(c.Below(3))};
  // Only the symbol table is made of tokens with long zero runs, and only the two small tables
  // write lengths in the open-ended form, so these defects fix or narrow the table drawn above.
  if (defect == Defect::kZeroRunPastCount) damage.table = TableId::kSymbols;
  if (defect == Defect::kSmallLengthTooLong) damage.table = c.Percent(50) ? TableId::kLengthCode : TableId::kDistance;

  if (defect == Defect::kMatchBeforeStart) {
    // A code whose distance reaches one byte or more before the output's
    // first byte, in the part of the stream where that is possible.
    std::vector<std::pair<size_t, size_t>> places;
    uint64_t produced = 0;
    // Stops once a full window has been produced: from there on, even the greatest distance stays
    // within the output.
    for (size_t k = 0; k < plans.size() && produced < kWindow; ++k)
      for (size_t j = 0; j < plans[k].codes.size() && produced < kWindow; ++j) {
        places.emplace_back(k, j);
        produced += CodeOutput(plans[k].codes[j]);
      }
    size_t p = c.Percent(30) ? 0 : c.Below(static_cast<uint32_t>(places.size()));
    target = places[p].first;
    uint64_t before = 0;
    for (size_t q = 0; q < p; ++q) before += CodeOutput(plans[places[q].first].codes[places[q].second]);
    // One more than the bytes already made is the smallest distance that fails. After 10 bytes
    // that is 11, and for the first code of the stream it is 1. The places stop below kWindow, so
    // the value still fits the window.
    unsigned from = static_cast<unsigned>(before) + 1;
    unsigned distance = c.Percent(50) ? from : c.Percent(30) ? kWindow : c.Range(from, kWindow);
    // Swapped in before the blocks are built, so the tables contain the new symbol and its
    // distance class.
    plans[target].codes[places[p].second] =
        Code{static_cast<uint16_t>(c.Range(3, kMaxMatch) + 253), static_cast<uint16_t>(distance - 1)};
    // The defect sits in the codes, so Build must make sound tables around it.
    damage.kind = Defect::kNone;
  }

  std::vector<Block> blocks;
  uint64_t total = 0;
  for (size_t k = 0; k < plans.size(); ++k) {
    blocks.push_back(g.Build(plans[k], k == target ? damage : DefectPlan{}));
    for (const Code& code : plans[k].codes) total += CodeOutput(code);
  }
  Written w = WriteAll(blocks);
  Bytes body = w.body;
  if (c.Percent(20)) {
    Bytes junk = RandomBytes(c, c.Range(1, 40));
    body.insert(body.end(), junk.begin(), junk.end());
  }
  // The sum runs over all blocks, so the header asks for output from beyond the defect as well.
  r.header = static_cast<int32_t>(total);
  r.stream = WithHeader(r.header, body);
  r.defect = defect;
  r.blocks = static_cast<unsigned>(blocks.size());
  // Blocks before the damaged one count in full; of that block only the tables count, and none of
  // its codes.
  r.features = ReadFeatures(blocks, w, static_cast<uint32_t>(target), 0, body.size());
  return r;
}

}  // namespace vudo_synth
