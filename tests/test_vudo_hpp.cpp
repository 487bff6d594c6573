// The header-only C++ interface, vudo.hpp: round trips in memory and through
// files, the capacities it picks, and the errors it throws.
#include "vudo.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

using vudo_test::Bytes;
using vudo_test::TempDir;

std::vector<std::byte> AsBytes(const Bytes& b) {
  auto s = std::as_bytes(std::span(b));
  return {s.begin(), s.end()};
}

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
    vudo_test::Result c = vudo_test::Compress(input.bytes, static_cast<int32_t>(VUDO_COMPRESS_BOUND(input.bytes.size())));
    ASSERT_GE(c.code, 0);
    EXPECT_EQ(packed, AsBytes(c.bytes));
    EXPECT_EQ(vudo::expand(packed), data);
  }
}

TEST(CppInterface, FilesHoldTheSameStreamAsMemory) {
  TempDir dir;
  for (const Input& input : Inputs()) {
    SCOPED_TRACE(input.name);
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
  for (int32_t header : {0, -1, INT32_MIN}) {
    std::vector<std::byte> stream(4);
    for (size_t i = 0; i < 4; ++i) stream[i] = static_cast<std::byte>(static_cast<uint32_t>(header) >> (8 * i));
    EXPECT_TRUE(vudo::expand(stream).empty()) << "header " << header;
  }
}

// The error a call throws, with its code and message.
struct Thrown {
  bool thrown = false;
  int code = 0;
  std::string message;
};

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
  std::string missing = dir.File("missing.vudo");
  std::string corrupt = dir.File("corrupt.vudo");
  std::ofstream(corrupt, std::ios::binary)
      .write(reinterpret_cast<const char*>(kCorrupt.data()), static_cast<std::streamsize>(kCorrupt.size()));
  struct Case {
    const char* name;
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
  std::span<const std::byte> huge(&one, std::size_t{1} << 31);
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
  stream[0] = stream[1] = stream[2] = 0xFF, stream[3] = 0x7F;
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  Thrown t = Catch([&] { vudo::expand(AsBytes(stream)); });
  getrusage(RUSAGE_SELF, &after);
  EXPECT_EQ(t.code, VUDO_RUN_FAILED);
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 1024 * 1024) << "KiB";
}

}  // namespace
