/*
 * vudo: compresses and expands blocks of bytes.
 *
 * The compressed form is a 4-byte little-endian signed count of the
 * uncompressed bytes, followed by an LZSS bit stream (8192-byte window,
 * matches of 3 to 256 bytes) whose literals, lengths and distances are
 * coded with canonical Huffman codes sent at the head of each block.
 * There is no checksum: damaged data that still decodes consistently
 * expands to wrong bytes.
 *
 * The one-shot functions (CompressIt, CompressItAtLevel, ExpandIt and the
 * two file functions) are each one complete, self-contained run. Each keeps
 * nothing between calls, allocates nothing that outlives the call, and is
 * safe to call from several threads at once. All lengths and results are
 * signed 32-bit: inputs and results are limited to 2^31 - 1 bytes. Each
 * returns a byte count (0 or more) on success, or one of the negative
 * result codes below. On any failure the caller's output buffer and the
 * integer at outLength are left unchanged.
 *
 * The streaming objects at the end (VudoExpander, VudoCompressor) take and
 * give a stream in pieces, in fixed memory.
 */
#ifndef VUDO_H
#define VUDO_H

#include <stddef.h>
#include <stdint.h>

/*
 * The version of this header. VudoVersion() returns the library's, which
 * may be newer than the header a program was built with (within one major
 * version the functions only grow).
 */
#define VUDO_VERSION_MAJOR 1
#define VUDO_VERSION_MINOR 1
#define VUDO_VERSION_PATCH 0
#define VUDO_VERSION_NUMBER (VUDO_VERSION_MAJOR * 10000 + VUDO_VERSION_MINOR * 100 + VUDO_VERSION_PATCH)
#define VUDO_VERSION_STRING "1.1.0"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(VUDO_BUILDING_LIBRARY)
#define VUDO_API __attribute__((visibility("default")))
#else
#define VUDO_API
#endif

/* Result codes. */
enum {
  /* The run failed: the compressed data is corrupt or truncated, memory ran
     out, or an argument was null where data was required. */
  VUDO_RUN_FAILED = -1,
  /* The complete result is larger than the capacity at *outLength (any
     negative capacity included). The size needed is not reported. */
  VUDO_DOES_NOT_FIT = -2,
  /* The named file could not be opened for reading (ExpandItFromFile), or
     could not be created or completely written (CompressItToFile). */
  VUDO_FILE_FAILED = -3,
  /* A compressor was given more input than the size declared for its
     stream, or was told the input had ended before it had all of it; or a
     size outside 0 to 2^31 - 1 was declared. */
  VUDO_WRONG_SIZE = -4
};

/* What the streaming functions return when nothing failed. */
enum {
  /* The stream goes on: call again with more input or more output room. */
  VUDO_STREAM_GOES_ON = 0,
  /* The stream is complete and all of its output has been handed out. */
  VUDO_STREAM_END = 1
};

/*
 * Two helpers, inline in the caller: they add no symbol to libvudo.so.
 *
 * VudoExpandedSize(stream, length): the size that the 4-byte header of the
 * stream of length bytes at stream announces, which is the capacity that
 * ExpandIt needs; 0 when the header holds 0 or less (the empty result);
 * VUDO_RUN_FAILED when there are fewer than 4 bytes or stream is null. It
 * reads the header only: a damaged stream may announce more than it holds.
 *
 * VudoResultText(result): a short English text for a result code, "success"
 * for a byte count; never null.
 */
#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 199901L)
#define VUDO_INLINE_ static inline
#else
#define VUDO_INLINE_ static __inline__
#endif
#ifdef __cplusplus
#define VUDO_CAST_(type, x) static_cast<type>(x)
#else
#define VUDO_CAST_(type, x) ((type)(x))
#endif

VUDO_INLINE_ int32_t VudoExpandedSize(const void* stream, int32_t length) {
  const unsigned char* b = VUDO_CAST_(const unsigned char*, stream);
  uint32_t size;
  if (b == 0 || length < 4) return VUDO_RUN_FAILED;
  size = VUDO_CAST_(uint32_t, b[0]) | VUDO_CAST_(uint32_t, b[1]) << 8 | VUDO_CAST_(uint32_t, b[2]) << 16 |
         VUDO_CAST_(uint32_t, b[3]) << 24;
  /* Signed in the format: a set top bit is a negative size, the empty result. */
  return size > 0x7FFFFFFFu ? 0 : VUDO_CAST_(int32_t, size);
}

VUDO_INLINE_ const char* VudoResultText(int32_t result) {
  if (result >= 0) return "success";
  switch (result) {
    case VUDO_WRONG_SIZE:
      return "the input is not the size declared for the stream";
    case VUDO_RUN_FAILED:
      return "corrupt or truncated stream, or out of memory";
    case VUDO_DOES_NOT_FIT:
      return "the result does not fit the capacity";
    case VUDO_FILE_FAILED:
      return "the file cannot be opened, created or written";
    default:
      return "unknown result code";
  }
}

/*
 * VUDO_COMPRESS_BOUND(n): the most bytes that CompressIt can produce from n
 * input bytes (0 or less: the empty input), as an int64_t constant
 * expression; n is evaluated more than once. A capacity of this size never
 * gets VUDO_DOES_NOT_FIT. From about 1.07e9 bytes on it exceeds INT32_MAX,
 * which is then the capacity to pass: no result can be longer. It is
 * generous, about twice the input, because it allows a 16-bit code for
 * every byte; random bytes, for one, grow by less than 1%.
 *
 * Why it holds, counting the bits that the writer sends:
 * - Codes: at most 16 bits per input byte. A literal is one code word, and
 *   no code word is longer than 16 bits; a match covers 3 bytes or more
 *   with at most 16 (length) + 16 (distance class) + 12 (distance bits).
 * - Tables: at most 8625 bits per block. 16 for the code count; 254 for the
 *   length-code table (5-bit count, 19 lengths of at most 13 bits, 2-bit
 *   zero run); 8169 for the symbol-length table (9-bit count, then at most
 *   16 bits per symbol of the 510, zero runs included); 186 for the distance
 *   table (4-bit count, 14 lengths of at most 13 bits). The single-code
 *   forms are shorter.
 * - Blocks: a block ends only where a group of 8 codes would start with 16360
 *   or more bytes of codes stored. A group stores 1 flag byte, then 1 byte
 *   per literal and 3 per match: at most 9/8 byte per input byte. So every
 *   block but the last covers 14543 input bytes or more, and there are at
 *   most B = n / 14543 + 1 blocks.
 * - Bytes: the 4-byte header, then all bits rounded up to whole bytes:
 *   4 + ceil((16 n + 8625 B) / 8) <= 4 + 2 n + 1079 B.
 *
 * It holds for CompressItAtLevel at every level too. Levels other than 6
 * cut the input into chunks of 261774 bytes (18 times 14543) and write each
 * chunk's blocks on their own. Within a chunk a block ends where its queue
 * of codes is full (then it covers 14543 bytes or more, as above), or where
 * the level chooses, but there only if the chunk's bits so far stay within
 * 16 per byte plus 8625 per whole 14543 bytes covered; otherwise the block
 * goes on. So a chunk of L bytes takes at most 16 L + 8625 ceil(L / 14543)
 * bits, and the chunks together (all but the last a multiple of 14543
 * bytes) at most 16 n + 8625 B bits, as above.
 */
#define VUDO_COMPRESS_BOUND(n)                                                                   \
  (VUDO_INT64_(n) > 0 ? VUDO_INT64_(4) + 2 * VUDO_INT64_(n) + (VUDO_INT64_(n) / 14543 + 1) * 1079 \
                      : VUDO_INT64_(4 + 1079))
#ifdef __cplusplus
#define VUDO_INT64_(x) static_cast<int64_t>(x)
#else
#define VUDO_INT64_(x) ((int64_t)(x))
#endif

/*
 * Compresses *inLength bytes at inBuffer (0 or a negative length is the
 * empty input) into outBuffer, whose capacity is *outLength on entry.
 * On success stores the compressed size at *outLength and returns it.
 * Returns VUDO_RUN_FAILED or VUDO_DOES_NOT_FIT.
 *
 * Threads: a call runs on its caller's thread alone unless the environment
 * variable VUDO_THREADS, read as each CompressIt and CompressItToFile call
 * starts, asks for more: a plain decimal number of threads, 0 for one per
 * core, at most 256. Unset, empty, 1, or anything but digits (a sign, a
 * space, a suffix) means one thread. Inputs below 1 MiB stay on one thread
 * whatever it says: there, starting threads costs more than it saves. The
 * threads search for matches (at most 24) and write the blocks that the
 * caller's thread, parsing, fills. Several threads take more memory than
 * one: a fixed budget, however large the input, of about 51 MiB on 8
 * threads and 60 MiB at most (24 or more), against about 480 KiB for one. The stream is the same
 * for every setting, bit for bit. The threads are the call's own: none
 * outlives it, calls from several host threads at once each have their own,
 * and a thread the system refuses to start only leaves the work to the
 * others. Set the variable while no call is running (setenv is not safe
 * beside a concurrent getenv). Expanding always runs on the caller's
 * thread.
 */
VUDO_API int32_t CompressIt(const void* inBuffer, void* outBuffer,
                            const int32_t* inLength, int32_t* outLength);

/*
 * Compresses as CompressIt does, at a compression level from 1 (fastest)
 * to 9 (smallest). Level 6 is CompressIt itself: the exact stream, bit for
 * bit, with its threads. Every other level writes a valid stream that is
 * NOT the exact one: any reader of the format (ExpandIt included) expands
 * it to the input, but its bytes differ from CompressIt's. Levels 1 to 5
 * look for matches in hash tables and chains (1 fastest), levels 7 to 9
 * choose among all matches by their cost in bits, blocks included (9
 * smallest). The size never exceeds VUDO_COMPRESS_BOUND(n), and a level
 * writes the same stream every time, on any number of threads.
 *
 * A level outside 1 to 9 returns VUDO_RUN_FAILED, touching nothing; the
 * other results are those of CompressIt.
 *
 * Threads: VUDO_THREADS as for CompressIt; at levels other than 6 the
 * input is cut into chunks of 261774 bytes, compressed independently (each
 * with the 8 KB before it as its dictionary) and written in order, so an
 * input of more than one chunk can use as many threads as it has chunks.
 *
 * Working memory, fixed whatever the input (as the benchmark measures it):
 * per thread 136 KiB at levels 1 and 2, 200 KiB at 3 to 5, 3.6 MiB at 7 to
 * 9; on more than one thread also two output slots of 530 KiB per thread.
 */
VUDO_API int32_t CompressItAtLevel(const void* inBuffer, void* outBuffer, const int32_t* inLength,
                                   int32_t* outLength, int32_t level);

/*
 * Expands the compressed stream of *inLength bytes at inBuffer into
 * outBuffer, whose capacity is *outLength on entry. Bytes after the end of
 * a complete stream are ignored; a stream whose header is 0 or negative
 * expands to 0 bytes. On success stores the expanded size at *outLength and
 * returns it. Returns VUDO_RUN_FAILED for a corrupt or truncated stream (or
 * one shorter than its 4-byte header), VUDO_DOES_NOT_FIT when the result
 * exceeds the capacity. Memory used follows the capacity, not the header.
 */
VUDO_API int32_t ExpandIt(const void* inBuffer, void* outBuffer,
                          const int32_t* inLength, int32_t* outLength);

/*
 * Compresses *inLength bytes at inBuffer and writes the whole compressed
 * stream to the file fileName, created or truncated, on as many threads as
 * VUDO_THREADS allows (see CompressIt). The file is touched only after
 * compression has succeeded. Returns the number of bytes
 * written, VUDO_RUN_FAILED, or VUDO_FILE_FAILED (cannot create, or the
 * write or the close failed; a partly written file may remain).
 */
VUDO_API int32_t CompressItToFile(const void* inBuffer, const char* fileName,
                                  const int32_t* inLength);

/*
 * Expands the compressed stream held in the file fileName into outBuffer,
 * whose capacity is *outLength on entry. On success stores the expanded
 * size at *outLength and returns it. Returns VUDO_FILE_FAILED when the file
 * cannot be opened or read (missing, empty or null name, a directory, no
 * permission), otherwise as ExpandIt.
 */
VUDO_API int32_t ExpandItFromFile(const char* fileName, void* outBuffer,
                                  int32_t* outLength);

/* The version of the library in use, as VUDO_VERSION_STRING; never null. */
VUDO_API const char* VudoVersion(void);

/*
 * Streaming: a stream compressed or expanded in pieces of any size, in
 * memory that does not grow with the stream. The objects below keep their
 * state between calls; each is used by one thread at a time (any thread),
 * and separate objects are independent, so many threads may each use their
 * own at once. The streams are those of the functions above: an expander
 * reads every stream that ExpandIt reads, and a compressor at level 6
 * writes CompressIt's stream, bit for bit, however the input is cut.
 *
 * A call takes what it can from in (from in->pos up to in->size) and puts
 * what it can into out (from out->pos up to out->size), and moves both pos
 * fields on by what it took and gave. Input it did not take is not part of
 * what it has seen: present it again, followed by whatever comes next.
 */
typedef struct VudoInBuffer {
  const void* data;
  size_t size;
  size_t pos;
} VudoInBuffer;

typedef struct VudoOutBuffer {
  void* data;
  size_t size;
  size_t pos;
} VudoOutBuffer;

/*
 * The expander: a stream in, its expanded bytes out.
 *
 * VudoExpanderCreate returns a new expander, or null when memory is short.
 * It holds about 180 KiB (the last 8 KiB of output, which matches copy
 * from; 42 KiB of code tables; 64 KiB each of room for input and output),
 * whatever size a stream claims. VudoExpanderFree frees one (null is
 * allowed); VudoExpanderReset makes one ready for a new stream, as a new
 * one is.
 *
 * VudoExpand takes the stream and gives its bytes. Set last to nonzero
 * when in holds the end of all the input there will be: only then can a
 * stream that is cut short be told from one that goes on. It returns
 * - VUDO_STREAM_END when the stream is complete and all its bytes are out.
 *   in->pos is then just past the stream's last byte: whatever follows it
 *   in the input is not taken. Further calls return VUDO_STREAM_END and
 *   take nothing, until a reset.
 * - VUDO_STREAM_GOES_ON when it needs more input or more output room: it
 *   has then taken all of in, or filled out, with one exception. Right
 *   after the header of empty data (0 or less) it leaves up to 6 zero bytes
 *   untaken until it sees whether all 7 follow: hand them over again with
 *   what comes next, or with last set.
 * - VUDO_RUN_FAILED for a stream that ExpandIt rejects: damaged, or, with
 *   last set, cut short; also when memory is short or a pointer is null.
 *   The bytes handed out before the damage showed are the caller's to
 *   discard (there is no checksum: some damage shows only as wrong bytes).
 *   Further calls fail too, until a reset.
 * A stream of empty data (a header of 0 or less) ends with the 7 zero
 * bytes a writer puts after it when they follow; an expander waits for
 * them, or for last, before it says VUDO_STREAM_END.
 *
 * VudoExpanderSize returns the size the stream's header announced once
 * the header has come in (0 for empty data), else -1.
 */
typedef struct VudoExpander VudoExpander;
VUDO_API VudoExpander* VudoExpanderCreate(void);
VUDO_API void VudoExpanderFree(VudoExpander* expander);
VUDO_API void VudoExpanderReset(VudoExpander* expander);
VUDO_API int32_t VudoExpand(VudoExpander* expander, VudoInBuffer* in, VudoOutBuffer* out, int last);
VUDO_API int64_t VudoExpanderSize(const VudoExpander* expander);

/*
 * The compressor: bytes in, a stream out.
 *
 * The stream's header holds its size, so every stream begins with
 * VudoCompressorStart(compressor, size), which declares how many bytes it
 * will be given (0 to 2^31 - 1). It returns VUDO_STREAM_GOES_ON, or
 * VUDO_WRONG_SIZE for any other size, or VUDO_RUN_FAILED when the
 * compressor is null, memory is short or its thread cannot be started; a
 * failure here is the stream's, as below. Start may be called again after
 * a stream ends or fails, or to abandon one.
 *
 * VudoCompressorCreate(level, threads) returns a new compressor, or null
 * when the level is outside 1 to 9, threads is below
 * VUDO_THREADS_FROM_ENV, or memory is short. The level is that
 * of CompressItAtLevel (6: CompressIt's exact stream). threads: 1 or more
 * for that many (at most 256), 0 for one per core, VUDO_THREADS_FROM_ENV
 * to read VUDO_THREADS when each stream starts, as CompressIt does. The
 * work runs on a thread of the compressor's own (started with the first
 * stream, ended by VudoCompressorFree), with the caller's thread waiting
 * while it works, so that the compressor can stop wherever the input or
 * the output room runs out; with more threads it starts those as
 * CompressIt does, and the stream stays the same. Memory is fixed: that of
 * the level's compression (CompressIt, CompressItAtLevel) and 128 KiB of
 * input and output staging. VudoCompressorFree frees one (null allowed),
 * abandoning a stream in progress.
 *
 * VudoCompress takes input and gives the stream. Set last to nonzero when
 * in holds the end of the stream's input. It returns
 * - VUDO_STREAM_END when all the declared input has been taken and the
 *   whole stream is out; further calls return it, until the next Start.
 * - VUDO_STREAM_GOES_ON when it needs more input or more output room.
 * - VUDO_WRONG_SIZE when in holds more bytes than the declared size leaves,
 *   or last is set before all of them came; nothing of in is then taken.
 * - VUDO_RUN_FAILED when memory is short, no thread could be started,
 *   a pointer is null (data may be null only where pos equals size), a
 *   pos is past its size, or no stream has been started.
 * A failure is final for the stream: further calls return it until the
 * next Start.
 */
#define VUDO_THREADS_FROM_ENV (-1)
typedef struct VudoCompressor VudoCompressor;
VUDO_API VudoCompressor* VudoCompressorCreate(int32_t level, int32_t threads);
VUDO_API void VudoCompressorFree(VudoCompressor* compressor);
VUDO_API int32_t VudoCompressorStart(VudoCompressor* compressor, int64_t size);
VUDO_API int32_t VudoCompress(VudoCompressor* compressor, VudoInBuffer* in, VudoOutBuffer* out, int last);

#ifdef __cplusplus
}
#endif

#endif /* VUDO_H */
