// The codec roster. Each peer's adapter is compiled only when CMake found its
// library, which it signals with VUDO_BENCH_HAVE_<NAME>.
#include <zlib.h>

#include "codec.h"

namespace bench {

// The order of the calls is the order of the list, and so of the reports. vudo and zlib have no
// guard and are required by every build; the other add functions may be called only under their
// macro, as their definitions exist only then.
CodecList all_codecs() {
  CodecList list;
  add_vudo(list);
  add_zlib(list);
#ifdef VUDO_BENCH_HAVE_ZSTD
  add_zstd(list);
#endif
#ifdef VUDO_BENCH_HAVE_LZ4
  add_lz4(list);
#endif
#ifdef VUDO_BENCH_HAVE_LIBDEFLATE
  add_libdeflate(list);
#endif
#ifdef VUDO_BENCH_HAVE_BZIP2
  add_bzip2(list);
#endif
#ifdef VUDO_BENCH_HAVE_XZ
  add_xz(list);
#endif
  return list;
}

// Uses the same macros as all_codecs(), so a peer added there needs a matching pair of notes here.
std::vector<std::string> codec_notes() {
  std::vector<std::string> notes = {
      "vudo: CompressIt/ExpandIt from libvudo.so (4-byte header, no checksum)",
  };
  // zlibVersion() names the library loaded at run time, which can differ from the header compiled
  // against.
  notes.push_back(std::string("zlib ") + zlibVersion() +
                  ": raw deflate (deflateInit2/inflateInit2, windowBits -15, no header or Adler-32), "
                  "z_stream per call");
#ifdef VUDO_BENCH_HAVE_ZSTD
  notes.push_back("zstd: ZSTD_compress/ZSTD_decompress (context per call, no checksum)");
#else
  // A missing peer still gets a line, so its absence from the results is explained.
  notes.push_back("zstd: not found at build time");
#endif
#ifdef VUDO_BENCH_HAVE_LZ4
  notes.push_back("lz4: LZ4_compress_default/LZ4_decompress_safe (block format)");
#else
  notes.push_back("lz4: not found at build time");
#endif
#ifdef VUDO_BENCH_HAVE_LIBDEFLATE
  notes.push_back("libdeflate: raw deflate, (de)compressor allocated per call");
#else
  notes.push_back("libdeflate: not found at build time");
#endif
#ifdef VUDO_BENCH_HAVE_BZIP2
  notes.push_back("bzip2: BZ2_bzBuffToBuff* block size 9 (built-in CRC)");
#else
  notes.push_back("bzip2: not found at build time");
#endif
#ifdef VUDO_BENCH_HAVE_XZ
  notes.push_back("xz: lzma_easy_buffer_encode preset 6, LZMA_CHECK_NONE / lzma_stream_buffer_decode");
#else
  notes.push_back("xz: not found at build time");
#endif
  return notes;
}

}  // namespace bench
