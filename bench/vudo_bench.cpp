// vudo_bench: compression ratio, throughput and peak memory of vudo next to
// general-purpose compressors, measured in one process with interleaved,
// repeated runs so that a noisy machine affects every codec alike.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "codec.h"
#include "inputs.h"
#include "measure.h"
#include "one_call.h"
#include "report.h"
#include "threads.h"

#ifndef VUDO_BENCH_CORPUS_DIR
#define VUDO_BENCH_CORPUS_DIR ""
#endif

namespace {

using namespace bench;

constexpr std::size_t kGeneratedSize = 1 << 20;
// Serves twice: as the size of the generated inputs under --quick, and as the length that longer
// files are cut to. 64 << 10 is 65536 bytes, a sixteenth of kGeneratedSize.
constexpr std::size_t kQuickSize = 64 << 10;

// The command line after parsing. The *_given flags tell a typed value from a default: runs_given
// keeps --quick from overriding --runs, corpus_given turns off the quiet fallback to generated
// inputs, and thread_counts_given decides whether --one-call takes these counts or its own.
struct Options {
  int runs = 5;
  bool runs_given = false;
  double min_time_ms = 20;
  bool csv = false;
  bool quick = false;
  bool generated = true;
  bool mem = true;
  bool keep_going = false;
  bool threads = false;
  bool one_call = false;
  std::vector<int> thread_counts = {1, 2, 4, 8};
  bool thread_counts_given = false;
  double thread_time = 0.5;
  // Empty means no filter: every codec, or vudo and zlib:6 under --threads.
  std::string only;
  std::string corpus = VUDO_BENCH_CORPUS_DIR;
  bool corpus_given = false;
  std::vector<std::string> files;
};

// The caller picks the stream: stdout when help was asked for, stderr after a mistake. The text is
// a printf format whose one %s takes the corpus directory, so a literal percent sign added here
// must be doubled.
void usage(std::FILE* f) {
  std::fprintf(f,
               "usage: vudo_bench [options] [FILE...]\n"
               "Benchmarks vudo against zlib, zstd, lz4, libdeflate, bzip2 and xz (those found at\n"
               "build time). Inputs: the FILEs, or else every file of the corpus directory (when\n"
               "the default one is missing, the generated inputs alone); plus generated 1 MB\n"
               "inputs (random, all-equal, periodic).\n"
               "\n"
               "  --runs N          repetitions; the median and min-max are reported (default 5)\n"
               "  --only LIST       codecs to run, comma-separated: a family (zlib) or one level\n"
               "                    (zlib:6); vudo brings zlib:6 along as its reference\n"
               "  --csv             machine-readable output on stdout (notes go to stderr)\n"
               "  --quick           smoke run: 1 run, inputs cut to 64 KiB, single calls\n"
               "  --no-generated    skip the generated inputs\n"
               "  --corpus DIR      corpus directory (default: %s)\n"
               "  --min-time MS     each sample repeats a call for at least MS ms (default 20)\n"
               "  --no-mem          skip the peak-memory measurement\n"
               "  --keep-going      drop a codec that returns an error (exit status stays 1)\n"
               "                    instead of stopping; wrong bytes always stop the run\n"
               "  --threads         scaling mode: vudo (or --only codecs) from several threads\n"
               "  --one-call        one large CompressIt call with VUDO_THREADS 1, 2, 4, 8 and the\n"
               "                    CPU count: speed-up, heap of all threads, stream check; inputs:\n"
               "                    the FILEs, or the 3 largest corpus files, the corpus joined and\n"
               "                    8 MiB generated ones\n"
               "  --thread-counts L thread counts for --threads (default 1,2,4,8) or --one-call\n"
               "  --thread-time S   seconds of fixed work per thread, sized on 1 thread (default 0.5)\n"
               "  --list            list the codecs of this build\n"
               "  -h, --help        this text\n",
               VUDO_BENCH_CORPUS_DIR);
}

// Exit status 2 is kept for command-line mistakes; main returns 1 or 3 for failures while running.
// Callers rely on this not returning: value() in parse would otherwise read past the last
// argument.
[[noreturn]] void bad_usage(const std::string& msg) {
  std::fprintf(stderr, "vudo_bench: %s\n", msg.c_str());
  usage(stderr);
  std::exit(2);
}

// Empty items are dropped, so "zlib,,lz4," gives two entries and an empty string gives none, which
// select reads as "no filter".
std::vector<std::string> split(const std::string& s) {
  std::vector<std::string> out;
  std::stringstream ss(s);
  std::string item;
  while (std::getline(ss, item, ','))
    if (!item.empty()) out.push_back(item);
  return out;
}

// The whole text has to be a number: for "5x" strtod stops at the x, *end is not zero and the
// value is refused. The bound lo is itself allowed.
double number(const std::string& flag, const char* text, double lo) {
  char* end = nullptr;
  double v = std::strtod(text, &end);
  if (!end || *end || v < lo) bad_usage("bad value for " + flag + ": " + text);
  return v;
}

// Reads the arguments left to right, so a repeated option takes its last value. --list and --help
// act on the spot and exit before later arguments are looked at. A lone "-" counts as a file name.
// Rules that depend on several options wait until the loop is done.
Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Advances the loop's own index, so the value is not read again as an option. It takes the
    // next argument whatever it looks like, even one that starts with a dash.
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) bad_usage(a + " needs a value");
      return argv[++i];
    };
    if (a == "--runs") {
      // The cast cuts off a fraction: "2.9" means 2 runs. The lower bound of 1 is checked before
      // the cast.
      o.runs = static_cast<int>(number(a, value(), 1));
      o.runs_given = true;
    } else if (a == "--only") o.only = value();
    else if (a == "--csv") o.csv = true;
    else if (a == "--quick") o.quick = true;
    else if (a == "--no-generated") o.generated = false;
    else if (a == "--corpus") {
      o.corpus = value();
      o.corpus_given = true;
    }
    else if (a == "--min-time") o.min_time_ms = number(a, value(), 0);
    else if (a == "--no-mem") o.mem = false;
    else if (a == "--keep-going") o.keep_going = true;
    else if (a == "--threads") o.threads = true;
    else if (a == "--one-call") o.one_call = true;
    else if (a == "--thread-counts") {
      // The typed list replaces the default 1, 2, 4, 8 instead of extending it.
      o.thread_counts.clear();
      o.thread_counts_given = true;
      for (const auto& t : split(value())) o.thread_counts.push_back(static_cast<int>(number(a, t.c_str(), 1)));
      // A list such as "," splits into nothing and ends here, so both thread modes get at least
      // one count.
      if (o.thread_counts.empty()) bad_usage("--thread-counts needs at least one count");
    } else if (a == "--thread-time") o.thread_time = number(a, value(), 0);
    else if (a == "--list") {
      for (const auto& c : all_codecs()) std::printf("%s\n", c->id().c_str());
      std::exit(0);
    } else if (a == "-h" || a == "--help") {
      usage(stdout);
      std::exit(0);
    } else if (a.starts_with("-") && a != "-") bad_usage("unknown option " + a);
    else o.files.push_back(a);
  }
  if (o.threads && o.one_call) bad_usage("--threads and --one-call are separate modes; pick one");
  // Applied after the loop so that the order of options does not matter: "--runs 3 --quick" and
  // "--quick --runs 3" both make 3 runs. The two times are zeroed even when they were given.
  if (o.quick) {
    if (!o.runs_given) o.runs = 1;
    o.min_time_ms = 0;
    o.thread_time = 0;
  }
  return o;
}

// The codecs --only asks for (all by default), in roster order. Without
// --threads, vudo's reference zlib:6 is kept so its ratios can be computed.
// --threads defaults to vudo and zlib:6: zlib's scaling shows what the
// machine allows, so vudo's can be read against it.
CodecList select(const Options& o, std::vector<std::string>& notes) {
  CodecList all = all_codecs();
  std::vector<std::string> want = split(o.only);
  if (o.threads && want.empty()) want = {"vudo", "zlib:6"};
  if (want.empty()) return all;
  std::set<std::string> used;
  auto wanted = [&](const Codec& c) {
    for (const auto& w : want)
      if (w == c.name() || w == c.id()) {
        used.insert(w);
        return true;
      }
    return false;
  };
  bool has_vudo = false, has_ref = false;
  CodecList out;
  // This pass only looks and moves nothing out of the list. The error message below still reads
  // the id of every codec in it, so the moves have to wait for the last loop.
  for (auto& c : all) {
    if (!wanted(*c)) continue;
    has_vudo |= c->id() == "vudo";
    has_ref |= c->id() == "zlib:6";
  }
  for (const auto& w : want) {
    if (!used.count(w)) {
      std::string ids;
      for (const auto& c : all) {
        ids += ' ';
        ids += c->id();
      }
      bad_usage("--only: no codec '" + w + "' in this build; known:" + ids);
    }
  }
  // With --only vudo the result is vudo and zlib:6, plus a note. With --only vudo,zlib the
  // reference is already in and nothing is added. Under --threads the typed list is taken as it
  // stands.
  bool add_ref = has_vudo && !has_ref && !o.threads;
  for (auto& c : all) {
    bool keep = false;
    for (const auto& w : want) keep |= w == c->name() || w == c->id();
    // A build without zlib:6 never gets here, so vudo then runs without the reference and no note
    // is made.
    if (add_ref && c->id() == "zlib:6") {
      keep = true;
      notes.push_back("zlib:6 added as vudo's reference");
    }
    if (keep) out.push_back(std::move(c));
  }
  return out;
}

// Collects the inputs in a fixed order of steps: load, append the generated ones, cut for --quick,
// drop the empty, check the size. Cutting comes before the size check, so --quick accepts a file
// that a full run refuses. Problems are thrown and end in main with status 1.
std::vector<Input> gather(const Options& o) {
  std::vector<Input> inputs;
  // Named files replace the corpus altogether, even if --corpus was given too. The generated
  // inputs are still added to them unless --no-generated is set.
  if (!o.files.empty()) {
    inputs = load_files(o.files);
  } else if (!o.corpus_given && !std::filesystem::is_directory(o.corpus) && o.generated) {
    // A checkout without the corpus beside it still benchmarks something,
    // and says what is missing.
    std::fprintf(stderr,
                 "vudo_bench: no corpus at %s (the Canterbury corpus files, in any tree of folders); "
                 "the generated inputs alone. Pass --corpus DIR or FILEs for real data.\n",
                 o.corpus.c_str());
  } else {
    if (o.corpus.empty()) throw std::runtime_error("no corpus directory known; pass --corpus DIR or files");
    inputs = load_corpus(o.corpus);
  }
  if (o.generated) {
    auto gen = generated_inputs(o.quick ? kQuickSize : kGeneratedSize);
    for (auto& g : gen) inputs.push_back(std::move(g));
  }
  if (o.quick)
    for (auto& in : inputs)
      if (in.data.size() > kQuickSize) in.data.resize(kQuickSize);
  // Nothing to time in an empty input, and some peers refuse its null
  // buffer; the test suite covers the empty round trip.
  std::erase_if(inputs, [](const Input& in) {
    // The predicate runs once per input, so each skipped one is reported once.
    if (!in.data.empty()) return false;
    std::fprintf(stderr, "vudo_bench: skipping empty input %s\n", in.label.c_str());
    return true;
  });
  if (inputs.empty()) throw std::runtime_error("no non-empty inputs");
  // The codec interface counts bytes in int32_t, whose largest value is 0x7FFFFFFF, or 2147483647.
  for (const auto& in : inputs)
    if (in.data.size() > 0x7FFFFFFFu) throw std::runtime_error(in.label + ": over 2^31-1 bytes");
  return inputs;
}

// --one-call: vudo alone, through VUDO_THREADS.
int run_one_call_mode(const Options& o) {
  // Does not go through gather: the generated inputs are an option of one_call_inputs only, so
  // named FILEs are measured without them. Cutting and dropping empty inputs are therefore
  // repeated below.
  std::vector<Input> inputs = o.files.empty() ? one_call_inputs(o.corpus, o.generated) : load_files(o.files);
  if (o.quick)
    for (auto& in : inputs)
      if (in.data.size() > kQuickSize) in.data.resize(kQuickSize);
  std::erase_if(inputs, [](const Input& in) { return in.data.empty(); });
  if (inputs.empty()) throw std::runtime_error("no non-empty inputs for --one-call");
  OneCallOptions c;
  // Without --thread-counts, the counts that OneCallOptions starts with stay in force, not the
  // default list in Options.
  if (o.thread_counts_given) c.counts = o.thread_counts;
  c.runs = o.runs;
  c.mem = o.mem;
  c.csv = o.csv;
  std::fprintf(o.csv ? stderr : stdout, "vudo_bench --one-call: %zu inputs; %d run%s%s\n", inputs.size(), o.runs,
               o.runs == 1 ? "" : "s", o.quick ? "; --quick (inputs cut to 64 KiB)" : "");
  run_one_call(stdout, inputs, c);
  return 0;
}

}  // namespace

// Exit status for scripts: 0 for success, 1 when a codec was dropped or another error stopped the
// run, 2 for bad usage (from bad_usage), 3 for a codec error or a failed round trip.
int main(int argc, char** argv) {
  Options o = parse(argc, argv);
  // With --csv, stdout carries nothing but the data, so the notes move to stderr.
  std::FILE* notes_out = o.csv ? stderr : stdout;
  try {
    // Has to branch off before select and gather, since this mode chooses its own inputs and
    // codec.
    if (o.one_call) return run_one_call_mode(o);
    std::vector<std::string> notes;
    // Comes before gather so that a misspelt --only ends the program before any file is loaded.
    CodecList codecs = select(o, notes);
    std::vector<Input> inputs = gather(o);
    std::size_t total = 0;
    for (const auto& in : inputs) total += in.data.size();

    std::fprintf(notes_out,
                 "vudo_bench: %zu inputs, %zu bytes; %d run%s; %d CPUs usable (%d online), load "
                 "average %.2f%s\n",
                 inputs.size(), total, o.runs, o.runs == 1 ? "" : "s", usable_cpus(), online_cpus(),
                 load_average(), o.quick ? "; --quick (inputs cut to 64 KiB)" : "");
    if (o.runs < 5 && !o.quick)
      std::fprintf(notes_out, "  note: fewer than 5 runs; medians and spreads are only indicative\n");
    // Notes for the families that run; each note starts with its family's name.
    for (const auto& n : codec_notes()) {
      bool used = false;
      for (const auto& c : codecs) {
        // A note belongs to a family if it starts with the family's name and a ':' or ' ' follows.
        // Without that last test a name would also claim notes of a longer name that begins with
        // it. The size test comes first, which keeps n[f.size()] inside the string.
        const std::string& f = c->name();
        used |= n.size() > f.size() && n.compare(0, f.size(), f) == 0 &&
                (n[f.size()] == ':' || n[f.size()] == ' ');
      }
      if (used) std::fprintf(notes_out, "  %s\n", n.c_str());
    }
    for (const auto& n : notes) std::fprintf(notes_out, "  %s\n", n.c_str());

    if (o.threads) {
      std::fprintf(notes_out,
                   "  threads mode: each thread has its own copy of every input; aggregate MB/s of "
                   "uncompressed bytes (1e6 B/s); median (min-max) of %d runs; scaling = aggregate / "
                   "1-thread aggregate of the same run\n",
                   o.runs);
      ThreadOptions t;
      t.counts = o.thread_counts;
      t.runs = o.runs;
      t.target = o.thread_time;
      t.csv = o.csv;
      run_threads(stdout, codecs, inputs, t);
      return 0;
    }

    RunOptions r;
    r.runs = o.runs;
    // Milliseconds to seconds: the default 20 becomes 0.02.
    r.min_time = o.min_time_ms / 1000.0;
    r.mem = o.mem;
    r.keep_going = o.keep_going;
    std::fprintf(notes_out,
                 "  MB/s = 1e6 uncompressed bytes per second, median (min-max) of %d runs; each run "
                 "calls every codec once per input, in rotating order; a sample repeats one call for "
                 ">= %.0f ms; ratio = original / compressed\n",
                 o.runs, o.min_time_ms);
    std::fprintf(notes_out,
                 "  comp / zlib-6, exp / inflate: vudo's MB/s over zlib level 6's (and over inflate "
                 "of the zlib-6 stream), median (min-max) of per-run ratios\n");
    if (o.mem) std::fprintf(notes_out, "  %s\n", memory_method().c_str());
    // Gets the notes out before the progress lines, which go to stderr and would otherwise
    // overtake buffered output.
    std::fflush(notes_out);

    std::vector<std::string> dropped;
    auto progress = [&](const std::string& label) {
      std::fprintf(stderr, "  ... %s\n", label.c_str());
    };
    auto results = run_benchmark(codecs, inputs, r, dropped, progress);
    if (o.csv) print_csv(stdout, codecs, results);
    else print_table(stdout, codecs, results);
    // The results are printed even if codecs were dropped; the list then goes to stderr and turns
    // the exit status into 1.
    for (const auto& d : dropped) std::fprintf(stderr, "vudo_bench: dropped %s\n", d.c_str());
    return dropped.empty() ? 0 : 1;
  } catch (const RoundTripError& e) {
    // Flushed first, so results already printed appear ahead of the error message when both
    // streams share a terminal.
    std::fflush(stdout);
    std::fprintf(stderr, "vudo_bench: ROUND TRIP FAILED: %s\n", e.what());
    return 3;
  } catch (const CodecError& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "vudo_bench: CODEC FAILED: %s\n", e.what());
    // Must stay last: handlers are tried in order, and this one takes whatever standard exception
    // the two above did not.
    return 3;
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "vudo_bench: %s\n", e.what());
    return 1;
  }
}
