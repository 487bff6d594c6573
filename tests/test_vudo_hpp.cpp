// The header-only C++ interface, vudo.hpp: round trips in memory and through
// files from any byte range, expanding into the caller's room, the
// capacities it picks, and the errors it throws; and the inline helpers of
// vudo.h.
#include "vudo.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <list>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/test_support.h"

namespace {

using vudo_test::Bytes;
using vudo_test::TempDir;

// Copies rather than views, since a span has no == and would dangle once b is gone; the tests
// compare the copy directly with the vectors that vudo::compress and vudo::expand return.
std::vector<std::byte> AsBytes(const Bytes& b) {
  auto s = std::as_bytes(std::span(b));
  return {s.begin(), s.end()};
}

// The stream-buffer iterators take every byte as it is, whitespace included. A file that cannot be
// opened reads as empty, so callers compare the size or contents with what they expect.
std::vector<std::byte> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> chars((std::istreambuf_iterator<char>(in)), {});
  auto s = std::as_bytes(std::span(chars));
  return {s.begin(), s.end()};
}

struct Input {
  const char* name;
  Bytes bytes;
};

// Built on the first call and shared by the tests that loop over it. The cases run from no bytes
// at all through repetitive and random data to one long run of a single value.
const std::vector<Input>& Inputs() {
  static const std::vector<Input> inputs = {
      {"empty", {}},
      {"one byte", {0x41}},
      {"text", vudo_test::TextLike(100000)},
      {"random", vudo_test::RandomBytes(70000)},
      {"one value", vudo_test::Repeated(300000, 0)},
  };
  return inputs;
}

TEST(CppInterface, RoundTripsGiveTheInputBackAndTheSameStreamAsTheCFunctions) {
  for (const Input& input : Inputs()) {
    SCOPED_TRACE(input.name);
    std::vector<std::byte> data = AsBytes(input.bytes);
    std::vector<std::byte> packed = vudo::compress(data);
    // The C call gets room for VUDO_COMPRESS_BOUND bytes, so that a lack of room is not what
    // decides the comparison, even for random data.
    vudo_test::Result c = vudo_test::Compress(input.bytes, static_cast<int32_t>(VUDO_COMPRESS_BOUND(input.bytes.size())));
    ASSERT_GE(c.code, 0);
    EXPECT_EQ(packed, AsBytes(c.bytes));
    EXPECT_EQ(vudo::expand(packed), data);
  }
}

TEST(CppInterface, ALevelGivesTheStreamOfCompressItAtLevel) {
  for (const Input& input : Inputs()) {
    SCOPED_TRACE(input.name);
    std::vector<std::byte> data = AsBytes(input.bytes);
    // Level 6 is the default, so naming it must not change a single byte.
    EXPECT_EQ(vudo::compress(data, 6), vudo::compress(data));
    // Both ends of the range and one level between them.
    for (int level : {1, 5, 9}) {
      SCOPED_TRACE(level);
      std::vector<std::byte> packed = vudo::compress(data, level);
      Bytes out(static_cast<size_t>(VUDO_COMPRESS_BOUND(input.bytes.size())));
      int32_t inLength = static_cast<int32_t>(input.bytes.size());
      int32_t outLength = static_cast<int32_t>(out.size());
      // The lengths go in by pointer, but the count of bytes produced is taken from the return
      // value; a negative one is an error. The buffer was made as large as the bound, so it is cut
      // to that count before it is compared.
      const int32_t code = CompressItAtLevel(input.bytes.data(), out.data(), &inLength, &outLength, level);
      ASSERT_GE(code, 0);
      out.resize(static_cast<size_t>(code));
      EXPECT_EQ(packed, AsBytes(out));
      EXPECT_EQ(vudo::expand(packed), data);
    }
  }
  // Just below and just above the range 1 to 9, and a negative number whose digits alone would be
  // a valid level.
  for (int level : {0, 10, -6}) {
    try {
      vudo::compress(std::string_view("abc"), level);
      // Reached only when compress did not throw; without this line a level wrongly accepted would
      // pass unnoticed.
      ADD_FAILURE() << "level " << level << " was taken";
    } catch (const vudo::error& e) {
      EXPECT_EQ(e.code(), VUDO_RUN_FAILED);
      // The message has to name the level that was refused.
      EXPECT_NE(std::string(e.what()).find(std::to_string(level)), std::string::npos) << e.what();
    }
  }
}

TEST(CppInterface, FilesHoldTheSameStreamAsMemory) {
  TempDir dir;
  for (const Input& input : Inputs()) {
    SCOPED_TRACE(input.name);
    // The same name serves every round, so from the second input on the file already exists. Bytes
    // left over from a longer earlier stream would make stored differ from the stream in memory.
    std::string path = dir.File("data.vudo");
    std::vector<std::byte> data = AsBytes(input.bytes);
    std::size_t written = vudo::compress_to_file(data, path);
    std::vector<std::byte> stored = ReadFile(path);
    EXPECT_EQ(written, stored.size());
    EXPECT_EQ(stored, vudo::compress(data));
    EXPECT_EQ(vudo::expand_from_file(path), data);
  }
}

TEST(CppInterface, ExpandReadsOnlyWhatTheHeaderAnnounces) {
  std::vector<std::byte> data = AsBytes(vudo_test::TextLike(5000));
  std::vector<std::byte> packed = vudo::compress(data);
  packed.insert(packed.end(), 100, std::byte{0x5A});
  EXPECT_EQ(vudo::expand(packed), data) << "bytes after the stream are ignored";
  // A header of zero or less means an empty result, so these four bytes alone are a complete
  // stream.
  for (int32_t header : {0, -1, INT32_MIN}) {
    std::vector<std::byte> stream(4);
    // Lowest byte first: -1 becomes FF FF FF FF and INT32_MIN becomes 00 00 00 80. The shift is
    // done on the unsigned value, and the cast to std::byte keeps its low eight bits.
    for (size_t i = 0; i < 4; ++i) stream[i] = static_cast<std::byte>(static_cast<uint32_t>(header) >> (8 * i));
    EXPECT_TRUE(vudo::expand(stream).empty()) << "header " << header;
  }
}

// The error a call throws, with its code and message.
struct Thrown {
  bool thrown = false;
  // Stays 0 when nothing is thrown, so a test can compare it with 0 to expect success.
  int code = 0;
  std::string message;
};

// Takes only vudo::error; an exception of another type passes through and fails the test that made
// the call.
Thrown Catch(const std::function<void()>& call) {
  Thrown t;
  try {
    call();
  } catch (const vudo::error& e) {
    t = {true, e.code(), e.what()};
  }
  return t;
}

// A plausible header, then a block whose length-code count is out of range.
const Bytes kCorrupt = {0x64, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

TEST(CppInterface, BadStreamsThrowRunFailed) {
  std::vector<std::byte> packed = vudo::compress(AsBytes(vudo_test::TextLike(20000)));
  // The half stream still has its header and breaks off later, while the last two cases, of 3 and
  // 0 bytes, cannot even fill the four-byte header. All of them must end in the same code and
  // message.
  struct Case {
    const char* name;
    std::vector<std::byte> stream;
  } cases[] = {
      {"corrupt", AsBytes(kCorrupt)},
      {"truncated", {packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(packed.size() / 2)}},
      {"shorter than a header", {packed.begin(), packed.begin() + 3}},
      {"nothing", {}},
  };
  for (const Case& c : cases) {
    Thrown t = Catch([&] { vudo::expand(c.stream); });
    ASSERT_TRUE(t.thrown) << c.name;
    EXPECT_EQ(t.code, VUDO_RUN_FAILED) << c.name;
    EXPECT_EQ(t.message, "vudo: expand: corrupt or truncated data") << c.name;
  }
}

TEST(CppInterface, FilesThatCannotBeUsedThrowFileFailed) {
  TempDir dir;
  // Never created. It serves as a file that is not there and, with a name added below it, as a
  // folder that is not there.
  std::string missing = dir.File("missing.vudo");
  std::string corrupt = dir.File("corrupt.vudo");
  // The stream is a temporary, destroyed at the end of this statement, so the file is flushed and
  // closed before a case reads it.
  std::ofstream(corrupt, std::ios::binary)
      .write(reinterpret_cast<const char*>(kCorrupt.data()), static_cast<std::streamsize>(kCorrupt.size()));
  struct Case {
    const char* name;
    // The lambdas capture the paths by reference and run in the loop below, while those strings
    // still exist.
    std::function<void()> call;
    int code;
    std::string message;
  } cases[] = {
      {"missing file", [&] { vudo::expand_from_file(missing); }, VUDO_FILE_FAILED,
       "vudo: " + missing + ": cannot open"},
      {"a directory", [&] { vudo::expand_from_file(dir.path()); }, VUDO_FILE_FAILED,
       "vudo: " + dir.path() + ": cannot open"},
      {"no such folder", [&] { vudo::compress_to_file(AsBytes({1, 2, 3}), missing + "/x.vudo"); },
       VUDO_FILE_FAILED, "vudo: " + missing + "/x.vudo: cannot write"},
      {"corrupt file", [&] { vudo::expand_from_file(corrupt); }, VUDO_RUN_FAILED,
       "vudo: " + corrupt + ": corrupt or truncated data"},
  };
  for (const Case& c : cases) {
    Thrown t = Catch(c.call);
    ASSERT_TRUE(t.thrown) << c.name;
    EXPECT_EQ(t.code, c.code) << c.name;
    EXPECT_EQ(t.message, c.message) << c.name;
  }
}

TEST(CppInterface, AnInputPastTheFormatsLimitIsRefusedBeforeAnyRead) {
  // Never read: the length alone is refused.
  static const std::byte one{0};
  // 2^31 is 2147483648, one more than INT32_MAX. Only one byte really stands behind the span, so
  // the refusal must come from the length.
  std::span<const std::byte> huge(&one, std::size_t{1} << 31);
  // The unary plus turns each lambda into a plain function pointer; two lambdas have different
  // types and could not share one list otherwise.
  for (auto call : {+[](std::span<const std::byte> s) { vudo::compress(s); },
                    +[](std::span<const std::byte> s) { vudo::expand(s); }}) {
    Thrown t = Catch([&] { call(huge); });
    ASSERT_TRUE(t.thrown);
    EXPECT_EQ(t.code, VUDO_RUN_FAILED);
    EXPECT_NE(t.message.find("larger than the format's limit"), std::string::npos) << t.message;
  }
}

TEST(CppInterface, ADamagedHeaderCostsNoMemoryItAnnounces) {
  // 2 GiB announced by a stream that fails at once: the room for the
  // result is reserved, not filled. Filling it would add 2 GiB to the peak;
  // reserving it adds little (a quarter of it under AddressSanitizer, for
  // the shadow of freed memory).
  Bytes stream = kCorrupt;
  // Lowest byte first this makes 0x7FFFFFFF, the largest size a signed header can announce. The
  // damaged block behind it stays as in kCorrupt.
  stream[0] = stream[1] = stream[2] = 0xFF, stream[3] = 0x7F;
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  Thrown t = Catch([&] { vudo::expand(AsBytes(stream)); });
  getrusage(RUSAGE_SELF, &after);
  EXPECT_EQ(t.code, VUDO_RUN_FAILED);
  // ru_maxrss is the peak of the whole process in KiB, so the difference is how far this call
  // raised it. The limit of 1024 * 1024 KiB is 1 GiB: half of what filling the room would add, and
  // twice the quarter that AddressSanitizer may take.
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 1024 * 1024) << "KiB";
}

// What a caller may hand over: contiguous ranges of one-byte elements, not
// lists, not wider elements, not bool, and no built-in array (a literal's
// terminating zero would come along).
static_assert(vudo::byte_range<std::string> && vudo::byte_range<std::string_view> &&
              vudo::byte_range<std::vector<uint8_t>> && vudo::byte_range<std::span<const std::byte>> &&
              vudo::byte_range<std::u8string>);
static_assert(!vudo::byte_range<std::list<char>> && !vudo::byte_range<std::vector<int>> &&
              !vudo::byte_range<std::vector<bool>> && !vudo::byte_range<const char (&)[4]>);
// A writable range also needs elements that can be assigned, which rules out std::string_view and
// a span of const bytes although both can be read from.
static_assert(vudo::writable_byte_range<std::span<std::byte>> && vudo::writable_byte_range<std::string&> &&
              !vudo::writable_byte_range<std::string_view> && !vudo::writable_byte_range<std::span<const std::byte>>);

TEST(CppInterface, EveryKindOfByteRangeGivesTheSameStream) {
  Bytes text = vudo_test::TextLike(20000);
  std::vector<std::byte> data = AsBytes(text);
  std::vector<std::byte> expected = vudo::compress(std::span<const std::byte>(data));
  std::string asString(text.begin(), text.end());
  std::u8string asU8(text.begin(), text.end());
  std::vector<char> asChars(text.begin(), text.end());
  struct Case {
    const char* name;
    std::vector<std::byte> packed;
  } cases[] = {
      {"std::string", vudo::compress(asString)},
      {"std::string_view", vudo::compress(std::string_view(asString))},
      {"std::vector<uint8_t>", vudo::compress(text)},
      {"std::vector<char>", vudo::compress(asChars)},
      {"std::u8string", vudo::compress(asU8)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.packed, expected) << c.name;
  }
  // The length is passed because a stream holds zero bytes: the header for 20000 is 20 4E 00 00,
  // and a string built from the pointer alone would end at its third byte.
  std::string packedString(reinterpret_cast<const char*>(expected.data()), expected.size());
  EXPECT_EQ(vudo::expand(packedString), data) << "a stream held in a std::string";
  EXPECT_EQ(vudo::expand(std::string_view(packedString)), data);
}

TEST(CppInterface, ExpandIntoFillsTheCallersRoomOrLeavesItAsItWas) {
  Bytes text = vudo_test::TextLike(5000);
  std::vector<std::byte> packed = vudo::compress(text);
  // The room in the cases below is counted from text.size(), so the header has to announce exactly
  // that.
  ASSERT_EQ(vudo::expanded_size(packed), text.size());
  // Fills the room beforehand, so that a write past the result, or during a failed call, shows up.
  const std::byte untouched{0xEE};
  struct Case {
    const char* name;
    std::vector<std::byte> stream;
    std::size_t room;
    int code;  // 0: success
  } cases[] = {
      {"exact room", packed, text.size(), 0},
      {"more room", packed, text.size() + 100, 0},
      {"one byte short", packed, text.size() - 1, VUDO_DOES_NOT_FIT},
      {"no room", packed, 0, VUDO_DOES_NOT_FIT},
      {"corrupt", AsBytes(kCorrupt), 1000, VUDO_RUN_FAILED},
      {"truncated", {packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(packed.size() / 2)}, text.size(),
       VUDO_RUN_FAILED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::byte> room(c.room, untouched);
    Thrown t;
    // Declared outside the lambda because Catch passes on no return value.
    std::size_t n = 0;
    t = Catch([&] { n = vudo::expand_into(c.stream, std::span(room)); });
    EXPECT_EQ(t.code, c.code) << t.message;
    if (c.code == 0) {
      ASSERT_EQ(n, text.size());
      EXPECT_TRUE(std::equal(room.begin(), room.begin() + static_cast<std::ptrdiff_t>(n), AsBytes(text).begin()));
      // With 100 bytes more than needed, those 100 must still hold the fill value; with exact room
      // this range is empty and the check holds trivially.
      EXPECT_TRUE(std::all_of(room.begin() + static_cast<std::ptrdiff_t>(n), room.end(),
                              [&](std::byte b) { return b == untouched; }));
    } else {
      // A failed call must leave no partial output, even for the truncated stream, whose header
      // and first half are intact.
      EXPECT_TRUE(std::all_of(room.begin(), room.end(), [&](std::byte b) { return b == untouched; }));
    }
  }
  // Room of another kind: a std::string.
  std::string room(text.size(), '\0');
  // The string already has its full size, since expand_into writes into the elements that are
  // there.
  ASSERT_EQ(vudo::expand_into(packed, room), text.size());
  EXPECT_EQ(0, std::memcmp(room.data(), text.data(), text.size()));
}

TEST(CHeaderHelpers, ExpandedSizeReadsTheSignedLittleEndianHeader) {
  // length is given apart from the bytes, so a case can offer fewer than it holds: 64 00 00 00
  // gives 100 with length 4 but fails with 3. In the second case the fifth byte, FF, lies after
  // the header and does not count.
  struct Case {
    Bytes stream;
    int32_t length;
    int32_t size;
  } cases[] = {
      {{0x64, 0, 0, 0}, 4, 100},
      {{0x01, 0x02, 0x03, 0x04, 0xFF}, 5, 0x04030201},
      {{0xFF, 0xFF, 0xFF, 0x7F}, 4, INT32_MAX},
      {{0, 0, 0, 0}, 4, 0},
      {{0xFF, 0xFF, 0xFF, 0xFF}, 4, 0},  // -1: the empty result
      {{0, 0, 0, 0x80}, 4, 0},           // INT32_MIN: the empty result
      {{0x64, 0, 0, 0}, 3, VUDO_RUN_FAILED},
      {{}, 0, VUDO_RUN_FAILED},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VudoExpandedSize(c.stream.data(), c.length), c.size) << vudo_test::ToHex(c.stream) << " of " << c.length;
  }
  EXPECT_EQ(VudoExpandedSize(nullptr, 4), VUDO_RUN_FAILED);
  // The size ExpandIt delivers for a real stream.
  Bytes text = vudo_test::TextLike(12345);
  vudo_test::Result packed = vudo_test::Compress(text);
  ASSERT_GE(packed.code, 0);
  // A successful Compress or Expand returns its byte count as the code, so packed.code serves as
  // the stream's length here.
  EXPECT_EQ(VudoExpandedSize(packed.bytes.data(), packed.code), vudo_test::Expand(packed.bytes).code);
}

TEST(CHeaderHelpers, EveryResultCodeHasItsOwnText) {
  std::set<std::string> texts;
  // -5 stands for a negative value that has no name of its own.
  for (int32_t code : std::initializer_list<int32_t>{0, VUDO_RUN_FAILED, VUDO_DOES_NOT_FIT, VUDO_FILE_FAILED, VUDO_WRONG_SIZE, -5}) {
    const char* text = VudoResultText(code);
    ASSERT_NE(text, nullptr) << code;
    EXPECT_GT(std::strlen(text), 5u) << code;
    // The set holds copies of the texts, so two codes with equal wording would merge into one
    // entry and the count below would fall short of six.
    texts.insert(text);
  }
  EXPECT_EQ(texts.size(), 6u);
  EXPECT_STREQ(VudoResultText(12345), VudoResultText(0)) << "any byte count is a success";
  EXPECT_STREQ(VudoResultText(INT32_MIN), VudoResultText(-5)) << "any other negative value is unknown";
}

}  // namespace
