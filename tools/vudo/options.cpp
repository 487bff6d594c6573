// vudo: compresses and expands files with the library's own code, in the
// manner of gzip and zstd. Both directions stream in fixed memory: the
// input is read as the codec needs it and the output written as it comes
// (an input of unknown size to compress is first copied to a temporary
// file, whose size the header records). Testing and listing check a stream
// without keeping its bytes. Bytes after the end of a stream are reported,
// as gzip does, so that a join made elsewhere is noticed. Outputs go to a
// temporary file beside the target, put into place only once complete;
// -r walks directories. Installed as unvudo it is vudo -d, as vudocat
// vudo -dc. This file reads the command line; see cli.h for the others.
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <vudo.h>

#include "cli.h"
#include "output_file.h"

namespace {

using namespace vudo_cli;

void PrintHelp() {
  std::printf(
      "Usage: vudo [OPTION]... [FILE]...\n"
      "Compress FILEs to FILE.vudo (by default), or expand them back.\n"
      "With no FILE, or when FILE is -, read standard input and write standard output.\n"
      "Inputs are kept unless --rm is given; an existing output is never replaced without -f.\n"
      "unvudo is vudo -d, and vudocat is vudo -dc.\n"
      "\n"
      "  -z, --compress     compress (the default)\n"
      "  -d, --decompress   expand FILE.vudo to FILE\n"
      "  -t, --test         check that each FILE decodes completely and consistently;\n"
      "                     write nothing. The format has no checksum: damage that\n"
      "                     still decodes is not found\n"
      "  -l, --list         list compressed size, expanded size, ratio (expanded\n"
      "                     / compressed) and name; expands each stream to check it\n"
      "  -c, --stdout       write to standard output, keep inputs\n"
      "  -o FILE, --output=FILE\n"
      "                     write the result to FILE (one input only); a device or\n"
      "                     FIFO is written into as it is\n"
      "  -r, --recursive    compress the files in each directory FILE and below it,\n"
      "                     except FILE.vudo ones; with -d, -t, -l only those\n"
      "  -f, --force        overwrite existing outputs; write compressed data to a\n"
      "                     terminal; read it from one; compress FILE.vudo again;\n"
      "                     follow symbolic links; read a device or FIFO named as\n"
      "                     FILE; --rm a file with other links\n"
      "  -T N, --threads=N  compress with N threads, 0 for one per core, at most %d\n"
      "                     (more than 24 work as 24); the default is VUDO_THREADS\n"
      "                     when set, else one per core up to %d. The output is\n"
      "                     the same for any N\n"
      "  -k, --keep         keep the input files (the default)\n"
      "      --rm           remove each input file once its output is in place\n"
      "      --synchronous  sync each output file and its folder to the disk before\n"
      "                     counting it as written (and removing the input)\n"
      "      --no-progress  no progress line (shown on a terminal for work that\n"
      "                     takes over a second)\n"
      "  -v, --verbose      report sizes, ratio and speed for each file\n"
      "  -q, --quiet        suppress warnings\n"
      "  -h, --help         show this help and exit\n"
      "  -V, --version      show the version and exit\n"
      "  -1 ... -9          compression level: 1 fastest, 9 smallest. 6, the\n"
      "                     default, writes the exact stream, the same bits as\n"
      "                     the library's CompressIt; every other level writes a\n"
      "                     valid stream that is not the exact one (every reader\n"
      "                     expands it, and it is the same for any -T)\n"
      "      --fast[=N], --best\n"
      "                     -1 (whatever N: 1 is the fastest level), -9\n"
      "\n"
      "Compressing puts one input into one stream: several inputs into one output\n"
      "(-c or -o) are refused, since a stream has no boundary to join them at.\n"
      "Inputs to compress are limited to 2147483647 bytes, the format's limit.\n"
      "Bytes after the end of a stream are reported as trailing data and ignored.\n"
      "Exit status, as gzip's: 0 when every file succeeded; 1 when any failed, or for\n"
      "a wrong command line; 2 for a warning when none failed: a file passed over\n"
      "unharmed (an existing output, a directory without -r...), even with -q, or\n"
      "trailing data, unless -q.\n",
      kMaxThreads, kDefaultThreads);
}

// Standard output's buffer written out; false, reported, when it could
// not be (a full device, a closed pipe).
bool FlushStdout() {
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
  Report("stdout", WithErrno("cannot write", errno));
  return false;
}

[[noreturn]] void UsageError(const std::string& text) {
  std::fprintf(stderr, "vudo: %s\nTry 'vudo --help' for more information.\n", text.c_str());
  std::exit(1);  // as gzip and zstd: an error
}

// The count of -T/--threads: a number from 0 to the cap a compressor
// has whoever asks (VUDO_THREADS alike).
int ThreadCount(const char* text) {
  const char* p = text;
  long n = 0;
  while (*p >= '0' && *p <= '9' && n <= kMaxThreads) n = n * 10 + (*p++ - '0');
  if (p == text || *p != '\0' || n > kMaxThreads) {
    UsageError(std::string("-T needs a number of threads from 0 (one per core) to ") + std::to_string(kMaxThreads) +
               ", not '" + text + "'");
  }
  return static_cast<int>(n);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vudo_cli;
  enum { kRm = 256, kFast, kBest, kNoProgress, kSynchronous };
  static const struct option kLong[] = {
      {"compress", no_argument, nullptr, 'z'}, {"decompress", no_argument, nullptr, 'd'},
      {"test", no_argument, nullptr, 't'},     {"list", no_argument, nullptr, 'l'},
      {"stdout", no_argument, nullptr, 'c'},   {"output", required_argument, nullptr, 'o'},
      {"force", no_argument, nullptr, 'f'},    {"keep", no_argument, nullptr, 'k'},
      {"rm", no_argument, nullptr, kRm},       {"verbose", no_argument, nullptr, 'v'},
      {"quiet", no_argument, nullptr, 'q'},    {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},  {"recursive", no_argument, nullptr, 'r'},
      {"fast", optional_argument, nullptr, kFast}, {"best", no_argument, nullptr, kBest},
      {"no-progress", no_argument, nullptr, kNoProgress}, {"synchronous", no_argument, nullptr, kSynchronous},
      {"threads", required_argument, nullptr, 'T'}, {nullptr, 0, nullptr, 0}};

  Options& o = g_options;
  bool compressFlag = false, expandFlag = false, testFlag = false, listFlag = false;
  const char* threadsText = nullptr;  // the last -T
  // The names gzip users know for expanding: unvudo is vudo -d, vudocat
  // vudo -dc (installed as links to vudo).
  const std::string self = argc > 0 ? BaseOf(argv[0]) : "vudo";
  if (self == "unvudo" || self == "vudocat") expandFlag = true;
  if (self == "vudocat") o.toStdout = true;
  opterr = 0;
  int c;
  while ((c = getopt_long(argc, argv, ":zdtlco:fkvqhVrT:123456789", kLong, nullptr)) != -1) {
    switch (c) {
      case 'z': compressFlag = true; break;
      case 'd': expandFlag = true; break;
      case 't': testFlag = true; break;
      case 'l': listFlag = true; break;
      case 'c': o.toStdout = true; break;
      case 'o': o.output = optarg; break;
      case 'f': o.force = true; break;
      case 'k': o.removeInput = false; break;
      case kRm: o.removeInput = true; break;
      case 'v': o.verbose = true, o.quiet = false; break;
      case 'q': o.quiet = true, o.verbose = false; break;
      case 'r': o.recursive = true; break;
      case 'T': threadsText = optarg; break;
      // Levels as gzip and zstd spell them; the last one given counts.
      case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
        o.level = c - '0';
        break;
      case kBest: o.level = 9; break;
      // zstd's --fast=N, a number of 1 or more, asks for something faster
      // than level 1: here level 1 is the fastest there is.
      case kFast:
        if (optarg != nullptr && (*optarg < '1' || *optarg > '9' || optarg[std::strspn(optarg, "0123456789")] != '\0')) {
          UsageError(std::string("--fast= needs a number from 1 on, not '") + optarg + "'");
        }
        o.level = 1;
        break;
      case kNoProgress: o.progress = false; break;
      case kSynchronous: o.synchronous = true; break;
      case 'h': PrintHelp(); return FlushStdout() ? 0 : 1;
      case 'V': std::printf("vudo %s\n", VudoVersion()); return FlushStdout() ? 0 : 1;
      case ':':
        UsageError(std::string("option '") + argv[optind - 1] + "' needs " +
                   (optopt == 'T' || std::strncmp(argv[optind - 1], "--threads", 9) == 0 ? "a number" : "a file name"));
      default:
        if (optopt != 0) UsageError(std::string("unknown option '-") + static_cast<char>(optopt) + "'");
        UsageError(std::string("unknown option '") + argv[optind - 1] + "'");
    }
  }
  // -T decides; without it VUDO_THREADS, which the compressor then reads
  // as the library reads it for every caller; without either, one per core
  // up to a few (measured: past that, more cores cost more time than they
  // save on a busy machine). The stream is the same for any count.
  const char* setting = std::getenv("VUDO_THREADS");
  if (threadsText != nullptr) {
    o.threads = ThreadCount(threadsText);
  } else if (setting != nullptr && *setting != '\0') {
    o.threads = VUDO_THREADS_FROM_ENV;
  } else {
    o.threads = std::min(kDefaultThreads, static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
  }
  if (testFlag && listFlag) UsageError("-t and -l cannot be used together");
  if (compressFlag && (expandFlag || testFlag || listFlag)) UsageError("-z cannot be used with -d, -t or -l");
  o.mode = listFlag ? Mode::List : testFlag ? Mode::Test : expandFlag ? Mode::Expand : Mode::Compress;

  std::vector<std::string> operands(argv + optind, argv + argc);
  if (operands.empty()) operands.push_back("-");
  // gzip and zstd join members in one output; a vudo stream has no member
  // boundary, so a joined stream would expand to its first input alone.
  if (o.mode == Mode::Compress && (o.toStdout || o.output != nullptr) && (operands.size() > 1 || o.recursive)) {
    UsageError(std::string(o.toStdout ? "-c" : "-o") + " with " +
               (o.recursive ? "-r" : "several inputs") +
               " refused: a stream has no boundary between inputs, so expanding it would give back "
               "only the first (compress each file on its own, or tar them first)");
  }
  if (o.output != nullptr && o.recursive) UsageError("-o cannot be used with -r");
  if (o.output != nullptr) {
    if (o.toStdout) UsageError("-o and -c cannot be used together");
    if (o.mode == Mode::Test || o.mode == Mode::List) UsageError("-o cannot be used with -t or -l");
    if (operands.size() > 1) UsageError("-o takes one input only");
    if (*o.output == '\0') UsageError("-o needs a file name");
  }
  if (o.removeInput && (o.toStdout || o.mode == Mode::Test || o.mode == Mode::List)) {
    Warn("--rm ignored: it applies only where an output file is written");
    o.removeInput = false;
  }

  mode_t mask = ::umask(0);
  ::umask(mask);
  g_createMode = 0666 & ~mask;
  InstallSignalHandlers();

  bool allGood = true;
  for (const std::string& operand : operands) allGood = ProcessOne(operand) && allGood;
  if (o.mode == Mode::List && g_listTotals.files > 1) {
    std::printf("%12lld %12lld %7s  (totals)\n", static_cast<long long>(g_listTotals.compressed),
                static_cast<long long>(g_listTotals.expanded),
                Ratio(g_listTotals.compressed, g_listTotals.expanded).c_str());
  }
  if (!FlushStdout()) allGood = false;
  return !allGood ? 1 : g_warned || g_skipped ? 2 : 0;
}
