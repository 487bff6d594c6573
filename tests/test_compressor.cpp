// The compressor end to end: exact streams, the literal/match decisions the
// parser hands to the block writer, and those decisions checked against a
// brute-force search of the window across slides.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "compress/compressor.h"
#include "compress/lazy_parser.h"
#include "compress/trie/trie_finder.h"
#include "compress/window.h"
#include "platform/streams.h"
#include "support/test_support.h"

namespace {

using vudo_test::Bytes;

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// One code as the driver hands it to the block encoder.
struct Code {
  uint16_t symbol;
  uint16_t distance;
  bool operator==(const Code&) const = default;
  bool IsMatch() const { return symbol >= 256; }
  int Length() const { return IsMatch() ? symbol - 253 : 1; }
};

std::ostream& operator<<(std::ostream& os, const Code& c) {
  if (c.IsMatch()) return os << "M(" << c.Length() << "," << c.distance << ")";
  return os << "L(" << c.symbol << ")";
}

// Builds expected code sequences: Codes().Lit("abc").Match(4, 5).
class Codes {
 public:
  Codes& Lit(const std::string& bytes) {
    for (unsigned char b : bytes) codes_.push_back({b, 0});
    return *this;
  }
  Codes& Match(int length, uint16_t field, int times = 1) {
    for (int i = 0; i < times; ++i) codes_.push_back({static_cast<uint16_t>(length + 253), field});
    return *this;
  }
  const std::vector<Code>& codes() const { return codes_; }

 private:
  std::vector<Code> codes_;
};

// Takes the parser's codes in place of the block writer.
struct RecordingSink {
  std::vector<Code> codes;
  bool finished = false;
  void Literal(uint8_t byte) { codes.push_back({byte, 0}); }
  void Match(int length, uint32_t field) {
    codes.push_back({static_cast<uint16_t>(length + 253), static_cast<uint16_t>(field)});
  }
  void Finish() { finished = true; }
};

// The codes the parser emits for input, in order.
std::vector<Code> TraceCodes(const Bytes& input) {
  vudo::ByteSource source(input.data(), input.size());
  auto window = std::make_unique<vudo::SlidingWindow>(source);
  auto finder = std::make_unique<vudo::TrieFinder>(window->Data());
  RecordingSink sink;
  vudo::ParseLazily(*window, *finder, sink);
  EXPECT_TRUE(sink.finished);
  return sink.codes;
}

TEST(Compressor, StreamsMatchTheFormatByteForByte) {
  struct Case {
    const char* name;
    Bytes input;
    const char* stream;
  };
  const Case cases[] = {
      {"empty: one block of no codes", {}, "00 00 00 00 00 00 00 00 00 00 00"},
      {"one literal", {0x41}, "01 00 00 00 00 01 00 00 04 10 00"},
      {"three literals and a match", Text("abcabcabc"), "09 00 00 00 00 04 28 05 30 41 37 91 70 21 B0"},
      {"a literal and an overlapping match", Text("aaaaaaaaaa"), "0A 00 00 00 00 02 20 04 30 71 36 48 40 10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vudo_test::Result r = vudo_test::Compress(c.input);
    ASSERT_EQ(r.code, static_cast<int32_t>(r.bytes.size()));
    EXPECT_EQ(vudo_test::ToHex(r.bytes), vudo_test::ToHex(vudo_test::FromHex(c.stream)));
  }
}

TEST(Compressor, DecidesBetweenLiteralAndMatchOnePositionLate) {
  struct Case {
    const char* name;
    Bytes input;
    Codes expected;
  };
  const Case cases[] = {
      {"too short for a match", Text("ab"), Codes().Lit("ab")},
      {"a match is cut to the bytes left", Text("aaa"), Codes().Lit("aaa")},
      {"shortest match", Text("aaaa"), Codes().Lit("a").Match(3, 0)},
      {"a longer match at the next position wins", Text("abcXbcdeYabcde"),
       Codes().Lit("abcXbcdeYa").Match(4, 5)},
      {"a tie goes to the earlier position", Text("abcXbcdYabcd"),
       Codes().Lit("abcXbcdY").Match(3, 7).Lit("d")},
      {"a match running past the input is cut", Text("abcdabcd"), Codes().Lit("abcd").Match(4, 3)},
      {"a run longer than the longest match", Concat({Text("b"), vudo_test::Repeated(1000, 'a'), Text("c")}),
       Codes().Lit("ba").Match(256, 0, 3).Match(231, 0).Lit("c")},
      // Both earlier abc match all that is left; the zero bytes after the
      // input decide for the nearer one.
      {"equal candidates at the end of the input", Text("abcYabcZabc"),
       Codes().Lit("abcY").Match(3, 3).Lit("Z").Match(3, 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TraceCodes(c.input), c.expected.codes());
  }
}

// Reference: the longest match at every position among the 8191 before it,
// at most 256 bytes and not past the end of the input; 0 when below 3.
std::vector<int> LongestMatches(const Bytes& in) {
  std::vector<int> best(in.size() + 1, 0);
  std::unordered_map<uint32_t, std::vector<size_t>> byPrefix;  // positions by first 3 bytes
  for (size_t p = 0; p + 3 <= in.size(); ++p) {
    size_t cap = std::min<size_t>(256, in.size() - p);
    auto& earlier = byPrefix[static_cast<uint32_t>(in[p] << 16 | in[p + 1] << 8 | in[p + 2])];
    for (auto q = earlier.rbegin(); q != earlier.rend() && p - *q <= 8191; ++q) {
      size_t len = 3;
      while (len < cap && in[*q + len] == in[p + len]) ++len;
      best[p] = std::max(best[p], static_cast<int>(len));
      if (len == cap) break;
    }
    earlier.push_back(p);
  }
  return best;
}

// The lengths the driver must emit: a match is taken when it has 3 bytes or
// more and the next position has no strictly longer one. 1 stands for a literal.
std::vector<int> ReferenceParse(const Bytes& in) {
  std::vector<int> best = LongestMatches(in);
  std::vector<int> lengths;
  for (size_t p = 0; p < in.size();) {
    bool match = best[p] >= 3 && best[p + 1] <= best[p];
    lengths.push_back(match ? best[p] : 1);
    p += static_cast<size_t>(lengths.back());
  }
  return lengths;
}

TEST(Compressor, EmitsTheLongestMatchesInTheWindowAcrossSlides) {
  Bytes x = vudo_test::RandomBytes(100, 2);
  Bytes half = vudo_test::RandomBytes(8192, 3);
  Bytes justInReach = vudo_test::RandomBytes(8191, 4);
  struct Case {
    const char* name;
    Bytes input;
  };
  const Case cases[] = {
      {"text over three slides", vudo_test::TextLike(30000, 7)},
      {"binary records", vudo_test::BinaryLike(20000, 3)},
      {"random", vudo_test::RandomBytes(20000, 5)},
      {"one half", vudo_test::TextLike(8192, 8)},
      {"one half and one byte", vudo_test::TextLike(8193, 9)},
      {"the first read", vudo_test::TextLike(8448, 10)},
      {"two halves", vudo_test::TextLike(16384, 11)},
      {"two halves and one byte", vudo_test::TextLike(16385, 12)},
      {"period 300", vudo_test::Periodic(20000, 300)},
      {"runs and text", Concat({vudo_test::TextLike(5000, 13), vudo_test::Repeated(3000, 0),
                                vudo_test::TextLike(4000, 14), vudo_test::Repeated(700, 'e'),
                                vudo_test::TextLike(6000, 15)})},
      // A match that starts at the last position of the half is decided
      // after the slide, and runs on past it.
      {"match at the last position before a slide", Concat({vudo_test::RandomBytes(8091, 16), x, x,
                                                            vudo_test::RandomBytes(500, 17)})},
      {"repeat at distance 8191", Concat({justInReach, justInReach})},
      {"repeat at distance 8192, out of reach", Concat({half, half})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Code> codes = TraceCodes(c.input);

    // The codes give the input back, every match within the window.
    Bytes replayed;
    for (const Code& code : codes) {
      if (!code.IsMatch()) {
        replayed.push_back(static_cast<uint8_t>(code.symbol));
        continue;
      }
      ASSERT_LE(code.Length(), 256);
      ASSERT_LE(code.distance, 8191);
      ASSERT_LE(code.distance + 1u, replayed.size()) << "match before the first byte";
      for (int i = 0; i < code.Length(); ++i) replayed.push_back(replayed[replayed.size() - code.distance - 1]);
    }
    ASSERT_EQ(replayed, c.input);

    std::vector<int> lengths;
    for (const Code& code : codes) lengths.push_back(code.Length());
    EXPECT_EQ(lengths, ReferenceParse(c.input));
  }
}

TEST(Compressor, OutputIsTheSameOnEveryRun) {
  const Bytes inputs[] = {
      Text("abcYabcZabc"),  // its last match runs into the bytes past the input
      Concat({vudo_test::TextLike(20000, 21), vudo_test::TextLike(300, 21)}),
  };
  for (const Bytes& input : inputs) {
    vudo_test::Result first = vudo_test::Compress(input);
    // Another run in between leaves its own bytes in freed memory.
    ASSERT_GE(vudo_test::Compress(vudo_test::RandomBytes(40000, 22)).code, 0);
    vudo_test::Result second = vudo_test::Compress(input);
    ASSERT_GE(first.code, 0);
    EXPECT_EQ(first.bytes, second.bytes);
  }
}

TEST(Compressor, CompressesOnlyTheRestOfAPositionedSource) {
  Bytes all = Text("xyzabcabcabc");
  vudo::ByteSource source(all.data(), all.size());
  source.SetPosition(3);
  vudo::MemorySink sink;
  vudo::CompressStream(source, sink);
  Bytes out(sink.Total());
  sink.CopyTo(out.data());
  EXPECT_EQ(vudo_test::ToHex(out), "09 00 00 00 00 04 28 05 30 41 37 91 70 21 B0");
}

// A destination that fails once it has taken a given number of bytes.
class FailingSink final : public vudo::ByteSink {
 public:
  explicit FailingSink(size_t limit) : limit_(limit) {}
  void Write(const uint8_t*, size_t n) override {
    if (taken_ + n > limit_) throw std::runtime_error("destination full");
    taken_ += n;
  }

 private:
  size_t limit_;
  size_t taken_ = 0;
};

TEST(Compressor, AFailingDestinationEndsTheRun) {
  // Stages more than one 8192-byte write; what the run took is released on
  // the way out (the sanitizer builds check for leaks).
  Bytes input = vudo_test::RandomBytes(50000, 23);
  vudo::ByteSource source(input.data(), input.size());
  FailingSink sink(5000);
  EXPECT_THROW(vudo::CompressStream(source, sink), std::runtime_error);
}

}  // namespace
