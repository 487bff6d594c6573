// The four exported functions: argument contracts, files, result codes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "support/test_support.h"
#include "vudo.h"

namespace {

using vudo_test::Bytes;
using vudo_test::TempDir;
using vudo_test::FromHex;

// The first four bytes are the header, the expanded length in little-endian order: 09 00 00 00 is
// 9, the size of "abcabcabc".
const Bytes kAbcAbcAbc = FromHex("09 00 00 00 00 04 28 05 30 41 37 91 70 21 B0");

// The stream is a temporary, so it is flushed and closed when the statement ends and the next
// statement can open the complete file. Empty bytes still create an empty file.
void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

TEST(Exports, NullArgumentsFailInsteadOfCrashing) {
  uint8_t buf[64];
  int32_t len = 8, cap = 64;
  // Each call passes one null pointer and keeps the others valid, so a failure can only come from
  // that argument.
  EXPECT_EQ(CompressIt(buf, buf, nullptr, &cap), VUDO_RUN_FAILED);
  EXPECT_EQ(CompressIt(buf, buf, &len, nullptr), VUDO_RUN_FAILED);
  EXPECT_EQ(CompressIt(nullptr, buf, &len, &cap), VUDO_RUN_FAILED);
  EXPECT_EQ(ExpandIt(buf, buf, nullptr, &cap), VUDO_RUN_FAILED);
  EXPECT_EQ(ExpandIt(buf, buf, &len, nullptr), VUDO_RUN_FAILED);
  EXPECT_EQ(ExpandIt(nullptr, buf, &len, &cap), VUDO_RUN_FAILED);
  EXPECT_EQ(CompressItToFile(buf, "/tmp/unused", nullptr), VUDO_RUN_FAILED);
  EXPECT_EQ(CompressItToFile(nullptr, "/tmp/unused", &len), VUDO_RUN_FAILED);
  // A missing file gives VUDO_FILE_FAILED, so the code expected here shows that a null length is
  // reported ahead of any trouble with the file.
  EXPECT_EQ(ExpandItFromFile("/tmp/unused", buf, nullptr), VUDO_RUN_FAILED);
  // A null buffer with no bytes to read is the empty input.
  int32_t zero = 0;
  int32_t outLength = 0;
  EXPECT_EQ(ExpandIt(nullptr, buf, &zero, &outLength), VUDO_RUN_FAILED) << "shorter than a header";
}

TEST(Exports, SourcesShorterThanTheHeaderAreRejected) {
  // Lengths 0 to 3, each short of the four-byte header.
  for (const char* hex : {"", "01", "01 00", "01 00 00"}) {
    Bytes stream = FromHex(hex);
    uint8_t out[8] = {0xEE};
    int32_t inLength = static_cast<int32_t>(stream.size()), outLength = 8;
    EXPECT_EQ(ExpandIt(stream.data(), out, &inLength, &outLength), VUDO_RUN_FAILED) << hex;
    // The length is in/out, and a failed call must leave the caller's capacity as it was.
    EXPECT_EQ(outLength, 8);
  }
}

TEST(Exports, ExpandItFromFileReadsAGoodFile) {
  TempDir dir;
  WriteFile(dir.File("abc.vudo"), kAbcAbcAbc);
  uint8_t out[16] = {};
  // Goes in as the capacity of out and comes back as the number of bytes written, which is also
  // the return value.
  int32_t outLength = 16;
  EXPECT_EQ(ExpandItFromFile(dir.File("abc.vudo").c_str(), out, &outLength), 9);
  EXPECT_EQ(outLength, 9);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 9), "abcabcabc");
  // One byte less than the 9 that the header announces. The call must refuse and leave the 8 in
  // place.
  outLength = 8;
  EXPECT_EQ(ExpandItFromFile(dir.File("abc.vudo").c_str(), out, &outLength), VUDO_DOES_NOT_FIT);
  EXPECT_EQ(outLength, 8);
}

TEST(Exports, ExpandItFromFileReportsFilesItCannotUse) {
  TempDir dir;
  // Keeps 12 of the 15 bytes: the header is whole and still promises 9 bytes, but the data ends
  // early.
  WriteFile(dir.File("cut.vudo"), Bytes(kAbcAbcAbc.begin(), kAbcAbcAbc.end() - 3));
  WriteFile(dir.File("empty.vudo"), {});
  struct Case {
    std::string name;
    int32_t code;
  };
  // VUDO_FILE_FAILED covers names that cannot be opened and read as a file; once the bytes are in
  // hand, a bad stream gives the same VUDO_RUN_FAILED as expanding from memory.
  const Case cases[] = {
      {dir.File("missing.vudo"), VUDO_FILE_FAILED},
      {"", VUDO_FILE_FAILED},
      {dir.path(), VUDO_FILE_FAILED},  // a directory
      {dir.File("no/such/dir.vudo"), VUDO_FILE_FAILED},
      {dir.File("cut.vudo"), VUDO_RUN_FAILED},    // opened, but truncated
      {dir.File("empty.vudo"), VUDO_RUN_FAILED},  // opened, but no header
  };
  for (const Case& c : cases) {
    uint8_t out[16] = {};
    int32_t outLength = 16;
    EXPECT_EQ(ExpandItFromFile(c.name.c_str(), out, &outLength), c.code) << c.name;
    EXPECT_EQ(outLength, 16);
  }
  int32_t outLength = 16;
  uint8_t out[16];
  // A null name counts as a file failure, unlike a null length, which gives VUDO_RUN_FAILED.
  EXPECT_EQ(ExpandItFromFile(nullptr, out, &outLength), VUDO_FILE_FAILED);
}

TEST(Exports, ExpandItFromFileNeedsReadPermission) {
  // Root bypasses the permission bits, so the open would succeed and the expectation below would
  // not hold.
  if (geteuid() == 0) GTEST_SKIP() << "running as root: permissions do not apply";
  TempDir dir;
  WriteFile(dir.File("locked.vudo"), kAbcAbcAbc);
  // Permissions are dropped only after the content is written, because WriteFile has to open the
  // file itself.
  chmod(dir.File("locked.vudo").c_str(), 0);
  uint8_t out[16];
  int32_t outLength = 16;
  EXPECT_EQ(ExpandItFromFile(dir.File("locked.vudo").c_str(), out, &outLength), VUDO_FILE_FAILED);
}

}  // namespace
