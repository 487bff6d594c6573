#include "support/block_end_inputs.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace vudo_test {

namespace {

// The compressor's block buffer: a block ends at the first group start that
// finds this many bytes stored. A group is a flag byte and up to 8 codes.
constexpr int kFlushAt = 16360;
// A group starting from here ends the block whatever its codes (a flag byte,
// 7 literals and the far match store 11), so it is the last one.
constexpr int kLastGroupFrom = kFlushAt - 11;
// A group starting from here could end the block (it stores up to 25 bytes),
// so its matches are counted to make the next group start the last one.
constexpr int kApproachFrom = kLastGroupFrom - 25;
// The compressor looks back 8191 positions.
constexpr int kMaxDistance = 8191;
// Literal positions on each side of the far match's source, so that the
// source can slide to any distance the estimate of the block end allows.
constexpr int kZoneMargin = 160;

int DistanceLow(int cls) { return cls == 0 ? 1 : (1 << (cls - 1)) + 1; }
int DistanceHigh(int cls) { return cls == 0 ? 1 : std::min(1 << cls, kMaxDistance); }

// F(2), F(3), ...: 1, 2, 3, 5, 8, ...
int Fibonacci(int i) {
  int a = 1, b = 2;
  for (int k = 0; k < i; ++k) std::swap(a, b), b += a;
  return a;
}

// splitmix64: the same numbers on every platform, unlike <random>'s
// distributions.
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  int Below(int n) { return static_cast<int>(Next() % static_cast<uint64_t>(n)); }
  int Between(int lo, int hi) { return lo + Below(hi - lo + 1); }
  bool Chance(int percent) { return Below(100) < percent; }
  template <typename T>
  void Shuffle(std::vector<T>& v) {
    for (size_t i = v.size(); i > 1; --i) std::swap(v[i - 1], v[static_cast<size_t>(Below(static_cast<int>(i)))]);
  }

 private:
  uint64_t state_;
};

// Occurrences of each 3-byte string so far: open addressing, keys never removed.
class TrigramCounts {
 public:
  TrigramCounts() : keys_(kSize, kEmpty), counts_(kSize, 0) {}
  unsigned Count(uint32_t key) const {
    for (size_t i = Slot(key);; i = (i + 1) & (kSize - 1)) {
      if (keys_[i] == key) return counts_[i];
      if (keys_[i] == kEmpty) return 0;
    }
  }
  void Add(uint32_t key, int delta) {
    size_t i = Slot(key);
    while (keys_[i] != key && keys_[i] != kEmpty) i = (i + 1) & (kSize - 1);
    keys_[i] = key;
    counts_[i] = static_cast<uint16_t>(counts_[i] + delta);
  }

 private:
  static constexpr size_t kSize = size_t{1} << 18;  // inputs stay under 60000 bytes
  static constexpr uint32_t kEmpty = 0xFFFFFFFFu;
  static size_t Slot(uint32_t key) { return (key * 0x9E3779B1u) >> (32 - 18); }
  std::vector<uint32_t> keys_;
  std::vector<uint16_t> counts_;
};

// What a position is to the compressor's parse, which decides what the
// 3-byte string starting there may be.
enum Role : uint8_t {
  kLiteral,       // new: no match can start here
  kMatchStart,    // seen exactly once, at the match's source
  kMatchInner,    // seen once, at the source: the next position has no longer match
  kOverlapInner,  // inside a match that overlaps its source: a run, nothing to check
  kMatchEnd,      // its last two: new, so the match cannot run on
};

// The input under construction; every byte appended keeps the parse as planned.
class Text {
 public:
  size_t Size() const { return bytes_.size(); }
  uint8_t At(size_t i) const { return bytes_[i]; }
  Bytes Take() { return std::move(bytes_); }

  bool Append(uint8_t b, Role role) {
    bytes_.push_back(b);
    roles_.push_back(role);
    if (bytes_.size() < 3) return true;
    size_t q = bytes_.size() - 3;
    uint32_t key = Key(q);
    unsigned seen = grams_.Count(key);
    bool ok = roles_[q] == kOverlapInner ||
              ((roles_[q] == kLiteral || roles_[q] == kMatchEnd) ? seen == 0 : seen == 1);
    if (!ok) {
      bytes_.pop_back();
      roles_.pop_back();
      return false;
    }
    grams_.Add(key, 1);
    return true;
  }

  void Truncate(size_t n) {
    while (bytes_.size() > n) {
      if (bytes_.size() >= 3) grams_.Add(Key(bytes_.size() - 3), -1);
      bytes_.pop_back();
      roles_.pop_back();
    }
  }

  // The next `length` bytes as a match `distance` back.
  bool Copy(int distance, int length) {
    size_t start = bytes_.size();
    for (int o = 0; o < length; ++o) {
      Role role = o == 0 ? kMatchStart
                  : o <= length - 3 ? (distance >= length ? kMatchInner : kOverlapInner)
                                    : kMatchEnd;
      if (!Append(bytes_[bytes_.size() - static_cast<size_t>(distance)], role)) {
        Truncate(start);
        return false;
      }
    }
    return true;
  }

 private:
  uint32_t Key(size_t q) const {
    return static_cast<uint32_t>(bytes_[q] << 16 | bytes_[q + 1] << 8 | bytes_[q + 2]);
  }
  Bytes bytes_;
  std::vector<uint8_t> roles_;
  TrigramCounts grams_;
};

// The compressor's block buffer, followed code by code.
struct BlockBuffer {
  int stored = 0;
  unsigned codes = 0;  // groups run on across blocks
  bool AtGroupStart() const { return codes % 8 == 0; }
  bool BlockEndsHere() const { return AtGroupStart() && stored >= kFlushAt; }
  void Add(bool match) {
    if (AtGroupStart()) {
      if (stored >= kFlushAt) stored = 0;
      ++stored;
    }
    stored += match ? 3 : 1;
    ++codes;
  }
};

// Distance classes, rarest first in the shaped block; the short and the
// overlapping ones are the hardest to place, so they get the small counts.
constexpr int kClassOrder[] = {0, 1, 12, 2, 11, 3, 10, 4, 9, 8, 5, 7, 6, 13};

int Rank(int cls) { return static_cast<int>(std::find(std::begin(kClassOrder), std::end(kClassOrder), cls) - std::begin(kClassOrder)); }

struct CopySpec {
  int cls;
  int length;
};

// Writes one input: an optional ordinary block, the shaped block that the
// far match ends, then the tail. Run() fails when some step finds no bytes
// that keep the parse; the caller then tries another seed.
class Generator {
 public:
  Generator(const BlockEndShape& shape, uint64_t seed) : shape_(shape), rng_(seed) {
    std::vector<uint8_t> values;
    for (int v = 1; v < 256; ++v) values.push_back(static_cast<uint8_t>(v));
    rng_.Shuffle(values);
    flat_.assign(values.begin(), values.begin() + shape.flatAlphabet);
    rare_.assign(values.begin() + shape.flatAlphabet, values.begin() + shape.flatAlphabet + shape.rareLiterals);
  }

  bool Run() {
    if (shape_.leadingBlock) {
      while (!buffer_.BlockEndsHere()) {
        if (!Ordinary()) return false;
      }
    }
    if (!ShapedBlock()) return false;
    return Tail();
  }

  Bytes Take() { return text_.Take(); }
  int farDistance() const { return farDistance_; }
  size_t farEnd() const { return farEnd_; }

 private:
  bool Flat() {
    for (int tries = 0; tries < 64; ++tries) {
      if (text_.Append(flat_[static_cast<size_t>(rng_.Below(static_cast<int>(flat_.size())))], kLiteral)) {
        buffer_.Add(false);
        return true;
      }
    }
    for (uint8_t v : flat_) {
      if (text_.Append(v, kLiteral)) {
        buffer_.Add(false);
        return true;
      }
    }
    return false;
  }

  bool Literal(uint8_t v) {
    if (!text_.Append(v, kLiteral)) return false;
    buffer_.Add(false);
    return true;
  }

  bool SourceAllowed(int distance, int length) const {
    size_t size = text_.Size();
    if (distance > static_cast<int>(size)) return false;
    size_t from = size - static_cast<size_t>(distance);
    size_t to = from + static_cast<size_t>(std::min(distance, length));
    return to <= zoneBegin_ || from >= zoneEnd_;
  }

  // A match of the class and length at any distance (from minDistance on)
  // that keeps the parse.
  bool Match(int cls, int length, int minDistance = 0) {
    int lo = std::max(DistanceLow(cls), minDistance), hi = DistanceHigh(cls);
    if (lo > hi) return false;
    int tries = std::min(hi - lo + 1, 48);
    for (int t = 0; t < tries; ++t) {
      int d = hi - lo + 1 <= 48 ? lo + (t + static_cast<int>(text_.Size())) % (hi - lo + 1) : rng_.Between(lo, hi);
      if (!SourceAllowed(d, length)) continue;
      if (text_.Copy(d, length)) {
        buffer_.Add(true);
        return true;
      }
    }
    return false;
  }

  static int LengthFor(Rng& rng, int cls) {
    int r = rng.Below(100);
    int length = r < 50 ? 3 : r < 75 ? 4 : r < 90 ? 5 : 6;
    return cls >= 2 ? std::min(length, DistanceLow(cls)) : length;
  }

  // Data outside the shaped block: literals and now and then a short match.
  bool Ordinary() {
    if (rng_.Chance(12)) {
      int cls = rng_.Between(2, 12);
      if (Match(cls, rng_.Between(3, std::min(8, DistanceLow(cls))))) return true;
    }
    return Flat();
  }

  // A match where only its 3 stored bytes count (the groups that close the
  // block): the block's own next one, else one of a common class.
  bool AnyMatch() {
    if (!copies_.empty() && Match(copies_.back().cls, copies_.back().length)) {
      copies_.pop_back();
      return true;
    }
    // The commonest classes, whose counts one more does not change.
    for (int t = 0; t < 64; ++t) {
      if (Match(rng_.Between(5, 7), 3)) return true;
    }
    return false;
  }

  bool ShapedBlock() {
    int wanted = shape_.distanceClasses - 1;
    int rank = 0;
    for (int cls : kClassOrder) {
      if (rank == wanted) break;
      if (cls == shape_.farClass) continue;
      for (int k = Fibonacci(rank); k > 0; --k) copies_.push_back({cls, LengthFor(rng_, cls)});
      ++rank;
    }
    // Taken from the back: the rare classes first, so that none is left
    // over when the block fills.
    rng_.Shuffle(copies_);
    std::stable_sort(copies_.begin(), copies_.end(),
                     [&](const CopySpec& a, const CopySpec& b) { return Rank(a.cls) > Rank(b.cls); });
    std::vector<uint8_t> rares;
    for (int i = 0; i < shape_.rareLiterals; ++i) {
      for (int k = Fibonacci(i); k > 0; --k) rares.push_back(rare_[static_cast<size_t>(i)]);
    }
    rng_.Shuffle(rares);
    // A literal counted 13 or 21 times has a code of about 10 bits, one of
    // them kept for the code right before the far match.
    int midRare = -1;
    if (shape_.rareLiterals >= 6) {
      midRare = rare_[static_cast<size_t>(std::min(shape_.rareLiterals - 4, 6))];
      rares.erase(std::find(rares.begin(), rares.end(), static_cast<uint8_t>(midRare)));
    }

    const int farLo = DistanceLow(shape_.farClass), farHi = DistanceHigh(shape_.farClass);
    const int distance = std::clamp(shape_.farDistance, farLo, farHi);
    const size_t zoneLength = static_cast<size_t>(shape_.farLength + 2 * kZoneMargin);
    bool zoneStarted = false;

    // The long match that goes two codes before the far one, one of the
    // block's own when it has one of the class.
    const int longClass = shape_.farClass == 12 ? 11 : 12;
    CopySpec longMatch{longClass, 3};
    auto reserved = std::find_if(copies_.begin(), copies_.end(), [&](const CopySpec& c) { return c.cls == longClass; });
    if (reserved != copies_.end()) longMatch = *reserved, copies_.erase(reserved);

    while (true) {
      if (buffer_.AtGroupStart() && !buffer_.BlockEndsHere()) {
        if (buffer_.stored >= kLastGroupFrom) break;
        if (buffer_.stored >= kApproachFrom) {
          // 8 codes with just enough matches that the next group start lies
          // in [kLastGroupFrom, kFlushAt). No match may land in the zone.
          zoneEnd_ = std::min(zoneEnd_, text_.Size());
          int matches = std::max(0, (kLastGroupFrom - 9 - buffer_.stored + 1) / 2);
          bool slot[8] = {};
          for (int placed = 0; placed < matches;) {
            int k = rng_.Below(8);
            if (!slot[k]) slot[k] = true, ++placed;
          }
          for (bool match : slot) {
            if (!(match ? AnyMatch() : Flat())) return false;
          }
          continue;
        }
      }
      bool inZone = zoneStarted && text_.Size() < zoneEnd_;
      if (!zoneStarted && !buffer_.BlockEndsHere()) {
        // Input bytes until the block end, from the bytes the buffer can
        // still take: a code stores 1 + 1/8 bytes, a match 2 more.
        double copies = static_cast<double>(copies_.size());
        double codes = std::max(1.0, (kFlushAt - buffer_.stored - 2.0 * copies) / 1.125);
        double input = codes - copies + copies * 3.9;
        if (input <= distance + kZoneMargin) {
          zoneStarted = inZone = true;
          zoneBegin_ = text_.Size();
          zoneEnd_ = zoneBegin_ + zoneLength;
        }
      }
      if (inZone) {
        if (!Flat()) return false;
        continue;
      }
      double bytesLeft = kFlushAt - (buffer_.BlockEndsHere() ? 0 : buffer_.stored);
      int codesLeft = std::max(1, static_cast<int>((bytesLeft - 2.0 * static_cast<double>(copies_.size())) / 1.125));
      int r = rng_.Below(codesLeft);
      if (r < static_cast<int>(copies_.size())) {
        if (Match(copies_.back().cls, copies_.back().length)) {
          copies_.pop_back();
          continue;
        }
      } else if (r < static_cast<int>(copies_.size() + rares.size())) {
        if (Literal(rares.back())) {
          rares.pop_back();
          continue;
        }
      }
      if (!Flat()) return false;
    }
    if (!zoneStarted) return false;

    // The last group: 7 codes, then the far match. With a long code two
    // before it and a literal right before it, the reader tops up its bits
    // at the literal and then has just too few for the far match and the
    // next block's count.
    zoneEnd_ = std::min(zoneEnd_, text_.Size());
    for (int k = 0; k < 7; ++k) {
      bool ok;
      if (shape_.beforeFar >= 3 && k == 5) {
        ok = Match(longMatch.cls, longMatch.length) || AnyMatch();
      } else if (shape_.beforeFar == 4 && k == 6 && midRare >= 0) {
        ok = Literal(static_cast<uint8_t>(midRare)) || Flat();
      } else if ((shape_.beforeFar == 1 || shape_.beforeFar >= 3) && k == 6) {
        ok = Flat();
      } else if (shape_.beforeFar == 2 && k == 6) {
        ok = AnyMatch();
      } else {
        ok = rng_.Chance(12) ? AnyMatch() : Flat();
      }
      if (!ok) return false;
    }

    // The far match, its source inside the zone no other match copied.
    size_t at = text_.Size();
    long lo = std::max<long>(static_cast<long>(zoneBegin_), static_cast<long>(at) - farHi);
    long hi = std::min<long>(static_cast<long>(zoneEnd_) - shape_.farLength, static_cast<long>(at) - farLo);
    if (lo > hi) return false;
    long want = std::clamp<long>(static_cast<long>(at) - distance, lo, hi);
    for (long step = 0; step < 64; ++step) {
      long from = want + (step % 2 ? (step + 1) / 2 : -(step / 2));
      if (from < lo || from > hi) continue;
      if (text_.Copy(static_cast<int>(static_cast<long>(at) - from), shape_.farLength)) {
        buffer_.Add(true);
        farDistance_ = static_cast<int>(static_cast<long>(at) - from);
        farEnd_ = text_.Size();
        zoneBegin_ = zoneEnd_ = 0;
        return buffer_.BlockEndsHere();
      }
    }
    return false;
  }

  bool Tail() {
    switch (shape_.tail) {
      case BlockEndTail::OneLiteral:
        return Flat();
      case BlockEndTail::OneMatch:
      case BlockEndTail::SameMatches: {
        // One length and one class: the last block's tables are single codes.
        int count = shape_.tail == BlockEndTail::OneMatch ? 1 : std::clamp(shape_.tailCount, 2, 4);
        int length = 3 + shape_.tailCount % 4;
        int cls = shape_.tailClass;
        // Sources must be bytes copied by nothing: beyond the far match and
        // the tail's own matches, unless one run repeats the last bytes.
        int reach = shape_.farLength + count * length + 40;
        if (cls < 2 && count > 1) cls = 2;
        if (cls >= 2) {
          while (DistanceHigh(cls) < reach) ++cls;
          length = std::min(length, DistanceLow(cls));
        }
        for (int i = 0; i < count; ++i) {
          int minDistance = cls >= 2 ? static_cast<int>(text_.Size() - farEnd_) + shape_.farLength + length : 0;
          if (!Match(cls, length, minDistance)) return false;
        }
        return true;
      }
      case BlockEndTail::FewLiterals:
        for (int i = std::clamp(shape_.tailCount, 2, 8); i > 0; --i) {
          if (!Flat()) return false;
        }
        return true;
      case BlockEndTail::AnotherBlock:
        for (int i = std::clamp(shape_.tailCount, 1, 20000); i > 0; --i) {
          if (!Ordinary()) return false;
        }
        return true;
    }
    return false;
  }

  const BlockEndShape shape_;
  Rng rng_;
  Text text_;
  BlockBuffer buffer_;
  std::vector<uint8_t> flat_, rare_;
  std::vector<CopySpec> copies_;
  size_t zoneBegin_ = 0, zoneEnd_ = 0;  // the far match's source region, copied by nothing else
  int farDistance_ = 0;
  size_t farEnd_ = 0;
};

BlockEndShape Clamped(BlockEndShape s) {
  s.flatAlphabet = std::clamp(s.flatAlphabet, 36, 200);
  s.rareLiterals = std::clamp(s.rareLiterals, 0, 12);
  s.distanceClasses = std::clamp(s.distanceClasses, 1, 14);
  s.farLength = std::clamp(s.farLength, 7, 256);
  s.farClass = std::clamp(s.farClass, 11, 13);
  s.tailClass = std::clamp(s.tailClass, 0, 13);
  s.beforeFar = std::clamp(s.beforeFar, 0, 4);
  return s;
}

}  // namespace

BlockEndShape ShapeFromSeed(uint32_t seed) {
  Rng rng(0xB10CE17Dull * (seed + 1));
  BlockEndShape s;
  s.seed = seed;
  s.flatAlphabet = rng.Chance(70) ? rng.Between(56, 80) : rng.Between(36, 200);
  s.rareLiterals = rng.Chance(75) ? rng.Between(9, 10) : rng.Between(0, 12);
  s.distanceClasses = rng.Chance(75) ? 14 : rng.Between(1, 13);
  s.farClass = rng.Chance(80) ? 13 : rng.Between(11, 12);
  s.farLength = rng.Chance(60) ? rng.Between(150, 256) : rng.Between(7, 149);
  s.farDistance = rng.Between(DistanceLow(s.farClass), DistanceHigh(s.farClass));
  int t = rng.Below(100);
  s.tail = t < 30 ? BlockEndTail::OneLiteral
           : t < 70 ? BlockEndTail::OneMatch
           : t < 80 ? BlockEndTail::SameMatches
           : t < 88 ? BlockEndTail::FewLiterals
                    : BlockEndTail::AnotherBlock;
  s.tailCount = s.tail == BlockEndTail::AnotherBlock ? rng.Between(1, 20000) : rng.Between(1, 8);
  s.tailClass = rng.Chance(75) ? rng.Between(9, 13) : rng.Between(0, 13);
  s.leadingBlock = rng.Chance(15);
  // What before the far match suits each end best (see the header).
  if (s.tail == BlockEndTail::OneLiteral) {
    s.beforeFar = rng.Chance(70) ? 4 : rng.Between(0, 3);
  } else if (s.tail == BlockEndTail::OneMatch) {
    s.beforeFar = rng.Chance(60) ? 1 : rng.Between(0, 4);
  } else {
    s.beforeFar = rng.Between(0, 4);
  }
  return s;
}

BlockEndShape ShapeFromBytes(const uint8_t* data, size_t size) {
  auto byte = [&](size_t i) -> int { return i < size ? data[i] : 0; };
  uint32_t hash = 2166136261u;
  for (size_t i = 12; i < size; ++i) hash = (hash ^ data[i]) * 16777619u;
  BlockEndShape s;
  s.seed = hash;
  s.flatAlphabet = 36 + byte(0) % 165;
  s.rareLiterals = byte(1) % 13;
  s.distanceClasses = 1 + byte(2) % 14;
  s.farLength = 7 + byte(3) % 250;
  s.farClass = 11 + byte(4) % 3;
  s.farDistance = DistanceLow(s.farClass) + (byte(5) << 8 | byte(6)) % (DistanceHigh(s.farClass) - DistanceLow(s.farClass) + 1);
  s.tail = static_cast<BlockEndTail>(byte(7) % 5);
  s.tailCount = s.tail == BlockEndTail::AnotherBlock ? 1 + (byte(8) << 8 | byte(9)) % 20000 : 1 + byte(8) % 8;
  s.tailClass = byte(10) % 14;
  s.leadingBlock = byte(11) & 1;
  s.beforeFar = (byte(11) >> 1) % 5;
  return s;
}

Bytes BlockEndInput(const BlockEndShape& shape, BlockEndPlan* plan) {
  const BlockEndShape s = Clamped(shape);
  Bytes last;
  BlockEndPlan got;
  for (uint64_t attempt = 0; attempt < 16; ++attempt) {
    Generator g(s, (static_cast<uint64_t>(s.seed) << 8 | attempt) * 0x2545F4914F6CDD1Dull + 1);
    got = BlockEndPlan();
    got.steered = g.Run();
    got.farDistance = g.farDistance();
    got.farLength = s.farLength;
    got.farEnd = g.farEnd();
    last = g.Take();
    if (got.steered) break;
  }
  // Unsteered bytes are still a fair round trip, just not one that ends
  // where it was meant to.
  if (plan) *plan = got;
  return last;
}

std::string Describe(const BlockEndShape& s) {
  std::string tail;
  switch (s.tail) {
    case BlockEndTail::OneLiteral: tail = "one literal"; break;
    case BlockEndTail::OneMatch: tail = "one match, class " + std::to_string(s.tailClass); break;
    case BlockEndTail::SameMatches:
      tail = std::to_string(std::clamp(s.tailCount, 2, 4)) + " matches, class " + std::to_string(s.tailClass);
      break;
    case BlockEndTail::FewLiterals: tail = std::to_string(std::clamp(s.tailCount, 2, 8)) + " literals"; break;
    case BlockEndTail::AnotherBlock: tail = std::to_string(std::clamp(s.tailCount, 1, 20000)) + " more codes"; break;
  }
  return "seed " + std::to_string(s.seed) + ": " + std::to_string(s.flatAlphabet) + " common and " +
         std::to_string(s.rareLiterals) + " rare literals, " + std::to_string(s.distanceClasses) +
         " distance classes, far match " + std::to_string(s.farLength) + " at " + std::to_string(s.farDistance) +
         " (class " + std::to_string(s.farClass) + "), before it " + std::to_string(s.beforeFar) + ", then " + tail +
         (s.leadingBlock ? ", after a leading block" : "");
}

}  // namespace vudo_test
