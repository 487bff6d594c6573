// vudo_pieces: what compressing in pieces costs against one call, for the
// compressor object (VudoCompress) and for zlib's deflate as its peer, in
// one process. Each run times every variant once, in an order that rotates
// from run to run, so that machine noise hits all alike; the figures are
// medians. The ratio that matters is pieces against one call of the same
// codec: on a shared machine absolute MB/s mean little.
//
// Also counted: the voluntary context switches per MiB of input, which show
// whether small pieces cost the compressor's worker a handoff each (they
// must not: pieces are staged until the worker can go on).
//
//   vudo_pieces [--runs N] [--level L] [--room BYTES] [--pieces LIST] [--quick] FILE
#include <sys/resource.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "vudo.h"

namespace {

using Bytes = std::vector<uint8_t>;

[[noreturn]] void Usage() {
  std::fprintf(stderr,
               "usage: vudo_pieces [--runs N] [--level L] [--room BYTES] [--pieces LIST] [--quick] FILE\n"
               "  --runs N       repetitions, medians reported (default 7)\n"
               "  --level L      vudo's level (default 6) against zlib's level 6\n"
               "  --room BYTES   output room per call (default 65536)\n"
               "  --pieces LIST  input piece sizes, comma-separated (default 1,64,4096,65536)\n"
               "  --quick        smoke run: 1 run, the input cut to 64 KiB\n");
  std::exit(2);
}

long VoluntarySwitches() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_nvcsw;
}

// The stream of the one call, which the pieces must give too.
Bytes VudoOneCall(const Bytes& input, int level) {
  const int32_t n = static_cast<int32_t>(input.size());
  Bytes out(static_cast<size_t>(std::min<int64_t>(VUDO_COMPRESS_BOUND(n), INT32_MAX)));
  int32_t outLength = static_cast<int32_t>(out.size());
  const int32_t got = CompressItAtLevel(input.data(), out.data(), &n, &outLength, level);
  if (got < 0) {
    std::fprintf(stderr, "CompressItAtLevel failed: %s\n", VudoResultText(got));
    std::exit(1);
  }
  out.resize(static_cast<size_t>(got));
  return out;
}

Bytes VudoPieces(VudoCompressor* c, const Bytes& input, size_t piece, size_t room) {
  Bytes stream;
  Bytes out(room);
  if (VudoCompressorStart(c, static_cast<int64_t>(input.size())) != VUDO_STREAM_GOES_ON) std::exit(1);
  size_t pos = 0;
  int32_t code = VUDO_STREAM_GOES_ON;
  while (code == VUDO_STREAM_GOES_ON) {
    const size_t end = std::min(input.size(), pos + piece);
    VudoInBuffer in{input.data(), end, pos};
    VudoOutBuffer o{out.data(), out.size(), 0};
    code = VudoCompress(c, &in, &o, end == input.size());
    stream.insert(stream.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(o.pos));
    pos = in.pos;
  }
  if (code != VUDO_STREAM_END) {
    std::fprintf(stderr, "VudoCompress failed: %s\n", VudoResultText(code));
    std::exit(1);
  }
  return stream;
}

// piece 0: one call with all the input and room for the whole stream.
Bytes ZlibDeflate(const Bytes& input, size_t piece, size_t room) {
  z_stream z{};
  if (deflateInit(&z, 6) != Z_OK) std::exit(1);
  Bytes stream;
  Bytes out(piece == 0 ? deflateBound(&z, input.size()) : room);
  size_t pos = 0;
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    const size_t take = piece == 0 ? input.size() - pos : std::min(piece, input.size() - pos);
    z.next_in = const_cast<Bytef*>(input.data() + pos);
    z.avail_in = static_cast<uInt>(take);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    rc = deflate(&z, pos + take == input.size() ? Z_FINISH : Z_NO_FLUSH);
    if (rc == Z_STREAM_ERROR) std::exit(1);
    pos += take - z.avail_in;
    stream.insert(stream.end(), out.data(), z.next_out);
  }
  deflateEnd(&z);
  return stream;
}

struct Variant {
  std::string name;
  bool vudo;
  size_t piece;  // 0: one call
  std::vector<double> seconds;
  std::vector<double> switches;
  size_t streamBytes = 0;
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 7;
  int level = 6;
  size_t room = 65536;
  std::vector<size_t> pieces = {1, 64, 4096, 65536};
  bool quick = false;
  std::string file;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) Usage();
      return argv[++i];
    };
    if (a == "--runs") {
      runs = std::atoi(value().c_str());
    } else if (a == "--level") {
      level = std::atoi(value().c_str());
    } else if (a == "--room") {
      room = std::strtoull(value().c_str(), nullptr, 10);
    } else if (a == "--pieces") {
      pieces.clear();
      const std::string list = value();
      for (size_t at = 0; at < list.size();) {
        const size_t comma = std::min(list.find(',', at), list.size());
        pieces.push_back(std::strtoull(list.substr(at, comma - at).c_str(), nullptr, 10));
        at = comma + 1;
      }
    } else if (a == "--quick") {
      quick = true;
    } else if (!a.empty() && a[0] == '-') {
      Usage();
    } else {
      file = a;
    }
  }
  if (file.empty() || runs < 1 || room < 1 || level < 1 || level > 9) Usage();
  for (size_t p : pieces) {
    if (p < 1) Usage();
  }
  std::ifstream f(file, std::ios::binary);
  Bytes input((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (!f.good() && !f.eof()) {
    std::fprintf(stderr, "cannot read %s\n", file.c_str());
    return 1;
  }
  if (quick) {
    runs = 1;
    input.resize(std::min<size_t>(input.size(), 65536));
  }

  std::vector<Variant> variants;
  variants.push_back({"vudo one call", true, 0, {}, {}});
  for (size_t p : pieces) variants.push_back({"vudo pieces of " + std::to_string(p), true, p, {}, {}});
  variants.push_back({"zlib-6 one call", false, 0, {}, {}});
  for (size_t p : pieces) variants.push_back({"zlib-6 pieces of " + std::to_string(p), false, p, {}, {}});

  VudoCompressor* c = VudoCompressorCreate(level, 1);
  if (c == nullptr) return 1;
  const Bytes exact = VudoOneCall(input, level);
  for (int run = 0; run < runs; ++run) {
    for (size_t k = 0; k < variants.size(); ++k) {
      Variant& v = variants[(k + static_cast<size_t>(run)) % variants.size()];
      const long switchesBefore = VoluntarySwitches();
      const auto start = std::chrono::steady_clock::now();
      Bytes stream;
      if (v.vudo) {
        stream = v.piece == 0 ? VudoOneCall(input, level) : VudoPieces(c, input, v.piece, room);
      } else {
        stream = ZlibDeflate(input, v.piece, room);
      }
      const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      v.seconds.push_back(s);
      v.switches.push_back(static_cast<double>(VoluntarySwitches() - switchesBefore));
      v.streamBytes = stream.size();
      if (v.vudo && stream != exact) {
        std::fprintf(stderr, "%s: not the one call's stream\n", v.name.c_str());
        return 1;
      }
    }
  }
  VudoCompressorFree(c);

  const double mib = static_cast<double>(input.size()) / (1 << 20);
  std::printf("%s: %zu bytes, vudo level %d, output room %zu, %d runs (medians)\n", file.c_str(), input.size(),
              level, room, runs);
  std::printf("%-24s %10s %10s %14s %16s\n", "variant", "MB/s", "stream", "time / 1 call", "switches / MiB");
  const double vudoOne = Median(variants[0].seconds);
  const double zlibOne = Median(variants[pieces.size() + 1].seconds);
  for (const Variant& v : variants) {
    const double s = Median(v.seconds);
    std::printf("%-24s %10.1f %10zu %14.2f %16.1f\n", v.name.c_str(), s > 0 ? input.size() / s / 1e6 : 0.0,
                v.streamBytes, s / (v.vudo ? vudoOne : zlibOne), mib > 0 ? Median(v.switches) / mib : 0.0);
  }
  return 0;
}
