// The output file of one input, made so that no failure and no signal
// leaves a partial or temporary file behind, and no device or FIFO is
// replaced by a file.
#pragma once

#include <sys/stat.h>

#include <string>

namespace vudo_cli {

// Makes every signal that ends the run remove the named temporary output,
// if there is one; a signal ignored when the run started stays ignored.
void InstallSignalHandlers();

// The output file of one input. Normally a temporary file beside the
// target that becomes the target only through Commit, and is removed in
// every other case. A target that exists and is not a regular file (a
// device, a FIFO) is instead written into in place: replacing it by a
// regular file would destroy it (as root, /dev/null), and it holds nothing
// that a partial write could spoil the way it would a file's contents.
class OutputFile {
 public:
  ~OutputFile() { Discard(); }

  // Returns false (errno set) when the file cannot be created.
  bool Create(const std::string& target);

  // Opens the existing non-regular target for writing into it as it is:
  // no temporary file, nothing truncated, renamed, synced or given a mode.
  // A FIFO's open waits for a reader, as a shell's redirection does.
  // Returns false (errno set) on failure; EEXIST when it turned into a
  // regular file meanwhile, which is then not written.
  bool OpenInPlace(const std::string& target);

  // Where the output is written before Commit.
  int Fd() const { return fd_; }
  bool InPlace() const { return inPlace_; }

  // Gives the written file its mode (and the input file's owner, group and
  // times when there is one), syncs it (--synchronous) and puts it in place
  // as the target; an existing target is replaced only when allowed.
  // Returns false (errno set) on any failure, and the target is then
  // untouched. In place, it only closes the target, which reports a late
  // write error.
  bool Commit(mode_t mode, const struct stat* source, bool replace);

  void Discard();

 private:
  // Six letters or digits from the clock, the process and the attempt.
  static void FillSuffix(char* at, int attempt);

  // The unnamed file under the name /proc gives its descriptor.
  std::string ProcName() const { return "/proc/self/fd/" + std::to_string(fd_); }

  // Gives the unnamed file a name: linkat by descriptor where permitted,
  // else through /proc.
  bool LinkAs(const char* name);

  // Links the unnamed file in as the target. A link fails on an existing
  // name, just as a refusal to replace needs; to replace, it is linked
  // under a hidden name first and renamed over the target, with the
  // signals held off so that nothing ends the run in between.
  bool LinkIntoPlace(bool replace);

  bool MoveIntoPlace(bool replace);

  std::string target_;
  std::string pattern_;  // of a hidden name beside the target
  std::string path_;     // the named temporary file, until renamed
  int fd_ = -1;
  bool unnamed_ = false;  // made with O_TMPFILE: no name until linked
  bool inPlace_ = false;
};

}  // namespace vudo_cli
