// vudo_profile: calls CompressIt or ExpandIt on one file N times and does
// nothing else worth counting, so that a profiler restricted to those two
// functions (bench/profile.sh runs callgrind with --toggle-collect) sees only
// the codec. It is no benchmark: it times nothing.
//
//   vudo_profile compress|expand FILE [N]
//
// "expand" first compresses FILE once (outside ExpandIt), then expands that
// stream N times. Either way the result is checked against FILE at the end,
// and one line of key=value pairs goes to stdout for scripts.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "vudo.h"
// The worst-case compressed size, from vudo.h or else from its own header.
#if !defined(VUDO_COMPRESS_BOUND) && __has_include("vudo_bound.h")
#include "vudo_bound.h"
#endif

namespace {

[[noreturn]] void die(const std::string& msg) {
  std::fprintf(stderr, "vudo_profile: %s\n", msg.c_str());
  std::exit(1);
}

std::vector<std::uint8_t> read_file(const char* path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) die(std::string("cannot open ") + path);
  std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (f.bad()) die(std::string("cannot read ") + path);
  if (data.size() > static_cast<std::size_t>(INT32_MAX)) die("file over 2^31-1 bytes");
  return data;
}

// A capacity that always fits, so no call is repeated for lack of room.
std::size_t capacity_for(std::size_t n) {
#ifdef VUDO_COMPRESS_BOUND
  long long b = static_cast<long long>(VUDO_COMPRESS_BOUND(static_cast<long long>(n)));
#else
  long long b = 2LL * static_cast<long long>(n) + 1080LL * static_cast<long long>(n / 8192 + 2) + 64;
#endif
  return b > INT32_MAX ? static_cast<std::size_t>(INT32_MAX) : static_cast<std::size_t>(b);
}

int32_t compress(const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& out) {
  int32_t inLength = static_cast<int32_t>(in.size());
  int32_t outLength = static_cast<int32_t>(out.size());
  int32_t rc = CompressIt(in.data(), out.data(), &inLength, &outLength);
  if (rc < 0) die("CompressIt returned " + std::to_string(rc));
  return rc;
}

int32_t expand(const std::vector<std::uint8_t>& stream, std::size_t n, std::vector<std::uint8_t>& out) {
  int32_t inLength = static_cast<int32_t>(n);
  int32_t outLength = static_cast<int32_t>(out.size());
  int32_t rc = ExpandIt(stream.data(), out.data(), &inLength, &outLength);
  if (rc < 0) die("ExpandIt returned " + std::to_string(rc));
  return rc;
}

void check(const std::vector<std::uint8_t>& original, const std::vector<std::uint8_t>& back, int32_t got) {
  if (static_cast<std::size_t>(got) != original.size() ||
      (got > 0 && std::memcmp(back.data(), original.data(), original.size()) != 0))
    die("ROUND TRIP FAILED: the expansion differs from the file");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: vudo_profile compress|expand FILE [N]\n");
    return 2;
  }
  const std::string mode = argv[1];
  if (mode != "compress" && mode != "expand") die("mode must be compress or expand, not " + mode);
  long calls = 1;
  if (argc == 4) {
    char* end = nullptr;
    calls = std::strtol(argv[3], &end, 10);
    if (!end || *end || calls < 1) die(std::string("bad N: ") + argv[3]);
  }

  const std::vector<std::uint8_t> original = read_file(argv[2]);
  // Buffers are never empty, so data() is never null even for an empty file.
  std::vector<std::uint8_t> stream(capacity_for(original.size()) + 1);
  // Capacity exactly the original size, as a host that knows it would pass.
  std::vector<std::uint8_t> back(original.empty() ? 1 : original.size());

  int32_t size = 0;
  int32_t got = 0;
  if (mode == "compress") {
    for (long i = 0; i < calls; ++i) size = compress(original, stream);
    got = expand(stream, static_cast<std::size_t>(size), back);
  } else {
    size = compress(original, stream);
    for (long i = 0; i < calls; ++i) got = expand(stream, static_cast<std::size_t>(size), back);
  }
  check(original, back, got);

  std::printf("mode=%s file=%s bytes=%zu compressed=%d calls=%ld\n", mode.c_str(), argv[2],
              original.size(), size, calls);
  return 0;
}
