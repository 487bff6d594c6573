// Files that cannot be used: missing, unnamed, directories, no permission, a
// full device, files that change between calls.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "vudo.h"

namespace {

using vudo_test::Bytes;
using vudo_test::TempDir;

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

bool Exists(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

// ExpandItFromFile into a fresh buffer; the bytes on success, and whether
// a failure left the buffer and its length alone.
struct FileExpansion {
  int32_t code;
  Bytes bytes;
  bool untouched;
};

FileExpansion ExpandFile(const char* name, int32_t capacity = 1 << 20) {
  Bytes out(static_cast<size_t>(capacity), 0xEE);
  int32_t outLength = capacity;
  FileExpansion r{ExpandItFromFile(name, out.data(), &outLength), {}, false};
  if (r.code >= 0) {
    out.resize(static_cast<size_t>(r.code));
    r.bytes = std::move(out);
  } else {
    r.untouched = outLength == capacity;
    for (uint8_t b : out) r.untouched = r.untouched && b == 0xEE;
  }
  return r;
}

const Bytes kData = vudo_test::TextLike(40000, 21);

Bytes Compressed(const Bytes& data) {
  vudo_test::Result r = vudo_test::Compress(data);
  EXPECT_GE(r.code, 0);
  return r.bytes;
}

// What CompressItToFile gives when it can write the file: the stream's size.
constexpr int32_t kWritten = INT32_MIN;

TEST(FileFaults, NamesThatNameNoUsableFile) {
  TempDir dir;
  const Bytes stream = Compressed(kData);
  WriteFile(dir.File("plain"), stream);
  WriteFile(dir.File("empty"), {});
  const std::string tooLong = dir.File(std::string(PATH_MAX + 10, 'n'));
  struct Case {
    const char* what;
    std::string name;
    bool null;
    int32_t expandCode;    // ExpandItFromFile
    int32_t compressCode;  // CompressItToFile
  };
  const Case cases[] = {
      {"null name", "", true, VUDO_FILE_FAILED, VUDO_FILE_FAILED},
      {"empty name", "", false, VUDO_FILE_FAILED, VUDO_FILE_FAILED},
      {"missing file", dir.File("missing"), false, VUDO_FILE_FAILED, kWritten},
      {"missing parent directory", dir.File("no/such/dir/file"), false, VUDO_FILE_FAILED, VUDO_FILE_FAILED},
      {"a directory", dir.path(), false, VUDO_FILE_FAILED, VUDO_FILE_FAILED},
      {"a directory with a slash", dir.path() + "/", false, VUDO_FILE_FAILED, VUDO_FILE_FAILED},
      {"a file used as a directory", dir.File("plain/inner"), false, VUDO_FILE_FAILED, VUDO_FILE_FAILED},
      {"a name longer than PATH_MAX", tooLong, false, VUDO_FILE_FAILED, VUDO_FILE_FAILED},
      // Files that open but hold less than a header: not a stream.
      {"an empty file", dir.File("empty"), false, VUDO_RUN_FAILED, kWritten},
      {"/dev/null", "/dev/null", false, VUDO_RUN_FAILED, kWritten},
  };
  const int32_t inLength = static_cast<int32_t>(kData.size());
  for (const Case& c : cases) {
    const char* name = c.null ? nullptr : c.name.c_str();
    FileExpansion e = ExpandFile(name);
    EXPECT_EQ(e.code, c.expandCode) << "ExpandItFromFile, " << c.what;
    EXPECT_TRUE(e.untouched) << "ExpandItFromFile, " << c.what;
    const int32_t compressCode = c.compressCode == kWritten ? static_cast<int32_t>(stream.size()) : c.compressCode;
    EXPECT_EQ(CompressItToFile(kData.data(), name, &inLength), compressCode) << "CompressItToFile, " << c.what;
  }
  // The names that could be written now hold the stream; a failed write
  // changed no other file.
  EXPECT_EQ(ReadFile(dir.File("missing")), stream);
  EXPECT_EQ(ReadFile(dir.File("empty")), stream);
  EXPECT_EQ(ReadFile(dir.File("plain")), stream) << "a failed CompressItToFile changed another file";
  struct stat info;
  EXPECT_TRUE(::stat(dir.path().c_str(), &info) == 0 && S_ISDIR(info.st_mode));
}

TEST(FileFaults, AFifoWithoutPeerDoesNotHang) {
  TempDir dir;
  const std::string fifo = dir.File("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // No writer: the read sees the end at once, and an empty source is no stream.
  FileExpansion e = ExpandFile(fifo.c_str());
  EXPECT_EQ(e.code, VUDO_RUN_FAILED);
  EXPECT_TRUE(e.untouched);
  // No reader: the file cannot be opened for writing.
  const int32_t inLength = static_cast<int32_t>(kData.size());
  EXPECT_EQ(CompressItToFile(kData.data(), fifo.c_str(), &inLength), VUDO_FILE_FAILED);
}

TEST(FileFaults, AFullDeviceIsAFileFailure) {
  struct stat info;
  if (::stat("/dev/full", &info) != 0 || !S_ISCHR(info.st_mode)) GTEST_SKIP() << "no /dev/full here";
  for (size_t size : {size_t{0}, size_t{1000}, size_t{300000}}) {
    Bytes data = vudo_test::TextLike(size, 22);
    int32_t inLength = static_cast<int32_t>(size);
    EXPECT_EQ(CompressItToFile(data.data(), "/dev/full", &inLength), VUDO_FILE_FAILED) << size << " bytes";
  }
}

TEST(FileFaults, AFailedCompressionTouchesNoFile) {
  TempDir dir;
  const std::string existing = dir.File("existing"), fresh = dir.File("fresh");
  WriteFile(existing, Bytes{1, 2, 3});
  int32_t inLength = 100;  // a null buffer with bytes to read
  EXPECT_EQ(CompressItToFile(nullptr, existing.c_str(), &inLength), VUDO_RUN_FAILED);
  EXPECT_EQ(CompressItToFile(nullptr, fresh.c_str(), &inLength), VUDO_RUN_FAILED);
  EXPECT_EQ(CompressItToFile(kData.data(), fresh.c_str(), nullptr), VUDO_RUN_FAILED);
  EXPECT_EQ(ReadFile(existing), (Bytes{1, 2, 3}));
  EXPECT_FALSE(Exists(fresh));
}

// A file read again after it changed gives what it holds now.
TEST(FileFaults, AFileThatChangesBetweenCalls) {
  TempDir dir;
  const std::string path = dir.File("changing.vudo");
  const Bytes stream = Compressed(kData);
  WriteFile(path, stream);
  ASSERT_EQ(ExpandFile(path.c_str()).bytes, kData);

  // Shrunk: the stream is cut short, or loses its header.
  for (off_t size : {static_cast<off_t>(stream.size() / 2), off_t{50}, off_t{3}, off_t{0}}) {
    ASSERT_EQ(::truncate(path.c_str(), size), 0);
    FileExpansion e = ExpandFile(path.c_str());
    EXPECT_EQ(e.code, VUDO_RUN_FAILED) << "cut to " << size << " bytes";
    EXPECT_TRUE(e.untouched);
  }
  // Replaced by another file under the same name.
  const Bytes other = vudo_test::BinaryLike(5000, 23);
  const std::string next = dir.File("next.vudo");
  const int32_t otherLength = static_cast<int32_t>(other.size());
  ASSERT_EQ(CompressItToFile(other.data(), next.c_str(), &otherLength), static_cast<int32_t>(Compressed(other).size()));
  ASSERT_EQ(std::rename(next.c_str(), path.c_str()), 0);
  EXPECT_EQ(ExpandFile(path.c_str()).bytes, other);
  // Grown: bytes after the end of the stream are ignored.
  {
    std::ofstream(path, std::ios::binary | std::ios::app) << "trailing bytes";
  }
  EXPECT_EQ(ExpandFile(path.c_str()).bytes, other);
  // Rewritten shorter in place: the old, longer content is truncated away.
  WriteFile(path, stream);
  const Bytes tiny = {'o', 'k'};
  int32_t tinyLength = 2;
  const int32_t written = CompressItToFile(tiny.data(), path.c_str(), &tinyLength);
  ASSERT_GT(written, 0);
  EXPECT_EQ(ReadFile(path).size(), static_cast<size_t>(written));
  EXPECT_EQ(ExpandFile(path.c_str()).bytes, tiny);
  // Replaced by a directory.
  ASSERT_EQ(std::remove(path.c_str()), 0);
  ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
  EXPECT_EQ(ExpandFile(path.c_str()).code, VUDO_FILE_FAILED);
}

// The permission checks, as seen by a user without privileges.
struct PermissionResults {
  int32_t readLocked;      // ExpandItFromFile of a file without read permission
  int32_t readOpen;        // ExpandItFromFile of a readable file
  int32_t writeIntoDir;    // CompressItToFile into a directory without write permission
  int32_t writeReadOnly;   // CompressItToFile over a read-only file
};

PermissionResults PermissionChecks(const TempDir& dir) {
  PermissionResults r;
  int32_t inLength = static_cast<int32_t>(kData.size());
  r.readLocked = ExpandFile(dir.File("open/locked.vudo").c_str()).code;
  r.readOpen = ExpandFile(dir.File("open/readable.vudo").c_str()).code;
  r.writeIntoDir = CompressItToFile(kData.data(), dir.File("closed/new.vudo").c_str(), &inLength);
  r.writeReadOnly = CompressItToFile(kData.data(), dir.File("open/readonly.vudo").c_str(), &inLength);
  return r;
}

TEST(FileFaults, FilesWithoutPermission) {
  TempDir dir;
  const Bytes stream = Compressed(kData);
  ASSERT_EQ(::mkdir(dir.File("open").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(dir.File("closed").c_str(), 0755), 0);
  for (const char* name : {"open/locked.vudo", "open/readable.vudo", "open/readonly.vudo"})
    WriteFile(dir.File(name), stream);
  ASSERT_EQ(::chmod(dir.File("open/locked.vudo").c_str(), 0), 0);
  ASSERT_EQ(::chmod(dir.File("open/readonly.vudo").c_str(), 0444), 0);
  ASSERT_EQ(::chmod(dir.File("closed").c_str(), 0555), 0);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);

  PermissionResults r;
  if (geteuid() != 0) {
    r = PermissionChecks(dir);
  } else {
    // Root passes every permission check: run them as nobody in a child.
    passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr) GTEST_SKIP() << "running as root and there is no user nobody to drop to";
    int channel[2];
    ASSERT_EQ(pipe(channel), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(channel[0]);
      if (setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) _exit(3);
      PermissionResults child = PermissionChecks(dir);
      _exit(write(channel[1], &child, sizeof child) == static_cast<ssize_t>(sizeof child) ? 0 : 4);
    }
    close(channel[1]);
    ssize_t got = read(channel[0], &r, sizeof r);
    close(channel[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "the unprivileged child crashed";
    if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "running as root and cannot drop to nobody";
    ASSERT_EQ(WEXITSTATUS(status), 0);
    ASSERT_EQ(got, static_cast<ssize_t>(sizeof r));
  }
  EXPECT_EQ(r.readLocked, VUDO_FILE_FAILED);
  EXPECT_EQ(r.readOpen, static_cast<int32_t>(kData.size())) << "the same user can read a readable file";
  EXPECT_EQ(r.writeIntoDir, VUDO_FILE_FAILED);
  EXPECT_EQ(r.writeReadOnly, VUDO_FILE_FAILED);
  EXPECT_FALSE(Exists(dir.File("closed/new.vudo")));
  ::chmod(dir.File("open/readonly.vudo").c_str(), 0644);
  EXPECT_EQ(ReadFile(dir.File("open/readonly.vudo")), stream) << "the read-only file was changed";
}

}  // namespace
