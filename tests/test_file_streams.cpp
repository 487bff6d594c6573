// Compressing from an open file into an open file, as the tool does for
// inputs too large to hold: the same stream as from memory, and the faults
// of either file reported rather than written over.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "compress/compressor.h"
#include "platform/streams.h"
#include "support/test_support.h"

namespace {

using vudo_test::Bytes;

// The temporary stream closes at the end of the statement, so the descriptors opened afterwards
// see every byte.
void WriteFile(const std::string& name, const Bytes& bytes) {
  std::ofstream(name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

// Stream buffer iterators copy raw bytes without skipping whitespace. A file that cannot be opened
// reads as empty.
Bytes ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(FileStreams, CompressFromFileToFileGivesTheSameStream) {
  vudo_test::TempDir dir;
  const Bytes input = vudo_test::TextLike(70000, 41);
  WriteFile(dir.File("in"), input);
  const int in = ::open(dir.File("in").c_str(), O_RDONLY);
  const int out = ::open(dir.File("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(in, 0);
  ASSERT_GE(out, 0);
  // The size is given by the caller, not found from the descriptor; it is what the stream's header
  // will announce.
  vudo::FileInput source(in, input.size());
  vudo::FileOutput dest(out);
  vudo::CompressStream(source, dest);
  ::close(in);
  ::close(out);
  EXPECT_EQ(source.Taken(), input.size());
  // dest is still in scope here, so a full match shows that CompressStream had pushed out all its
  // output before returning, without waiting for a destructor.
  EXPECT_EQ(ReadFile(dir.File("out")), vudo_test::Compress(input).bytes);
}

TEST(FileStreams, AFileShorterThanMeasuredShowsInWhatWasTaken) {
  vudo_test::TempDir dir;
  WriteFile(dir.File("in"), vudo_test::RandomBytes(1000, 42));
  const int in = ::open(dir.File("in").c_str(), O_RDONLY);
  ASSERT_GE(in, 0);
  // The file holds 1000 bytes but 5000 are declared. Compression is expected to finish without
  // throwing, which leaves Taken() as the caller's only sign of the shortfall.
  vudo::FileInput source(in, 5000);  // as if it shrank after being measured
  vudo::MemorySink dest;
  vudo::CompressStream(source, dest);
  ::close(in);
  EXPECT_EQ(source.Taken(), 1000u) << "the caller must see that the header's 5000 bytes were not there";
}

TEST(FileStreams, FailedReadsAndWritesRaise) {
  vudo_test::TempDir dir;
  // Opening a directory read-only succeeds on Linux but reading from it fails, which gives a read
  // error on a valid descriptor.
  const int directory = ::open(dir.path().c_str(), O_RDONLY);
  ASSERT_GE(directory, 0);
  vudo::FileInput unreadable(directory, 100);
  vudo::MemorySink sink;
  EXPECT_THROW(vudo::CompressStream(unreadable, sink), std::runtime_error);
  ::close(directory);

  // Opening /dev/full works and each write to it fails as if the disk were full. The skip comes
  // after the read half, so that half runs on systems without the device.
  const int full = ::open("/dev/full", O_WRONLY);
  if (full < 0) GTEST_SKIP() << "no /dev/full here";
  // Random bytes hardly compress, so there is plenty of output to write, and the memory source
  // leaves the write as the only step that can fail.
  const Bytes input = vudo_test::RandomBytes(20000, 43);
  vudo::ByteSource source(input.data(), input.size());
  vudo::FileOutput dest(full);
  EXPECT_THROW(vudo::CompressStream(source, dest), std::runtime_error);
  ::close(full);
}

}  // namespace
