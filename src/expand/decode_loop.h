// The loop that turns a stream's codes into bytes, templated on where the
// bytes go: the result (ResultWriter, which is also the window matches copy
// from), nowhere (CountingWriter, which checks the stream for a result
// that will not be handed over, in fixed memory), or a window that is
// flushed to a sink as it fills (WindowWriter, window_writer.h); and on
// where the body is: whole in memory (WholeBody), or in a buffer refilled
// between blocks (RefilledBody, stream_expander.h).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "expand/bit_reader.h"
#include "expand/block_header.h"
#include "expand/match_copy.h"
#include "format/format.h"

namespace vudo {

// Bytes a match copy may write past the end of what it produces, so that it
// can move whole words.
inline constexpr size_t CopySlack = 16;

// Copies n bytes that start distance bytes back, each seeing the bytes the
// same copy has already produced (a distance below the length repeats).
inline void CopyMatch(uint8_t* out, uint32_t distance, uint32_t n) {
  const uint8_t* from = out - distance;
  if (distance >= 8) {
    // Every word read lies wholly before the word being written. Most
    // matches are short: two words cover them without a loop.
    std::memcpy(out, from, 8);
    std::memcpy(out + 8, from + 8, 8);
    for (uint32_t k = 16; k < n; k += 8) std::memcpy(out + k, from + k, 8);
  } else if (distance == 1) {
    std::memset(out, from[0], n);
  } else {
    // A period of 2 to 7 bytes: the first `span` bytes one at a time, where
    // span is the smallest multiple of the period that is 8 or more; from
    // there on the bytes span back are the same pattern and lie wholly
    // before the word being written.
    const uint32_t span = (8 + distance - 1) / distance * distance;
    uint32_t k = 0;
    for (; k < n && k < span; ++k) out[k] = from[k];
    for (; k < n; k += 8) std::memcpy(out + k, out + k - span, 8);
  }
}

// The whole result, with CopySlack bytes of scratch after it.
class ResultWriter {
 public:
  static constexpr bool Stores = true;
  ResultWriter(uint8_t* result, uint64_t size) : begin_(result), out_(result), end_(result + size) {}
  bool Full() const { return out_ == end_; }
  uint64_t Room() const { return static_cast<uint64_t>(end_ - out_); }
  uint64_t Produced() const { return static_cast<uint64_t>(out_ - begin_); }
  void Literal(uint8_t byte) { *out_++ = byte; }
  void Copy(uint32_t distance, uint32_t n) {
    CopyMatch(out_, distance, n);
    out_ += n;
  }
  // For the fast loop, which keeps the cursor in a local.
  uint8_t* Begin() const { return begin_; }
  uint8_t* Cursor() const { return out_; }
  uint8_t* End() const { return end_; }
  void SetCursor(uint8_t* out) { out_ = out; }

 private:
  uint8_t* const begin_;
  uint8_t* out_;
  uint8_t* const end_;
};

// Counts the bytes instead of storing them: the codes, tables and distances
// are judged as they would be for a stored result.
class CountingWriter {
 public:
  static constexpr bool Stores = false;
  explicit CountingWriter(uint64_t size) : size_(size) {}
  bool Full() const { return produced_ == size_; }
  uint64_t Room() const { return size_ - produced_; }
  uint64_t Produced() const { return produced_; }
  void Literal(uint8_t) { ++produced_; }
  void Copy(uint32_t, uint32_t n) { produced_ += n; }

 private:
  const uint64_t size_;
  uint64_t produced_ = 0;
};

// Input the fast loop leaves unread: it refills from 8-byte loads without
// a test, at most twice an iteration.
inline constexpr ptrdiff_t FastInputMargin = 16;
// Input bytes one iteration may take at most: two literals and a match are
// 73 bits; the bits held on entry are counted in the margin.
inline constexpr ptrdiff_t FastInputPerIteration = 10;
// Output room the fast loop keeps: the longest match and its overrun.
inline constexpr uint64_t FastOutputMargin = format::MaxMatch + FastCopyOverrun;
// Codes one iteration of the fast loop may take: three literals, or two
// and a match.
inline constexpr uint32_t FastCodesPerIteration = 3;

// The state the fast loop works on, in and out.
struct FastState {
  uint64_t bits;
  uint32_t held;  // as the low 6 bits
  const uint8_t* in;
  uint8_t* out;
  uint32_t codesLeft;
};

// Tops the held bits up to 56 or more from the next 8 bytes, without
// testing whether it is needed: the test would be a data-dependent jump.
// The bits below the held ones are those of the bytes that follow (or
// zero), so OR-ing them in again is harmless, and a lookup may look at
// them before they are counted: right after a refill all 64 bits are the
// stream's.
[[gnu::always_inline]] inline void RefillWord(uint64_t& bits, uint32_t& held, const uint8_t*& in) {
  uint64_t word;
  std::memcpy(&word, in, 8);
  bits |= __builtin_bswap64(word) >> (held & 63);
  in += (63 - (held & 63)) >> 3;
  held |= BitReader::MaxNeed;
}

// Consumes the count of entry e. The held count is kept as its low 6 bits:
// the entry is subtracted whole, and its bits above the count only spoil
// the bits above those.
[[gnu::always_inline]] inline void ConsumeEntry(uint64_t& bits, uint32_t& held, uint32_t e) {
  bits <<= (e & code_entry::CountMask);
  held -= e;
}

// Runs codes while more than `stop` of the block's are left, which the
// caller has chosen (FastStop) so that the block holds the codes of every
// iteration begun and the input the bytes; and while the output has
// FastOutputMargin bytes of room (so no match is cut and chunk copies stay
// inside: outLimit is the last cursor allowed). No other bound is tested.
// With NearStart a distance is checked against the bytes produced; from a
// whole window on no distance can reach past the first byte.
template <bool NearStart>
[[gnu::always_inline]] inline void FastDecodeBody(FastState& state, const BlockTables& tables, const uint8_t* begin,
                                                  uint32_t stop, const uint8_t* outLimit) {
  using namespace code_entry;
  constexpr int SymbolIndex = SymbolDecodeTable::Index;
  constexpr int DistanceIndex = DistanceDecodeTable::Index;
  const uint64_t* const symbolEntries = tables.symbols.EntryData();
  const uint64_t* const distanceEntries = tables.distances.EntryData();
  uint64_t bits = state.bits;
  uint32_t held = state.held;
  const uint8_t* in = state.in;
  uint8_t* out = state.out;
  // The codes left above stop: one register for the block's count and the
  // input's bound.
  int32_t codesLeft = static_cast<int32_t>(state.codesLeft - stop);
  auto literals = [&](uint64_t e) __attribute__((always_inline)) {
    ConsumeEntry(bits, held, static_cast<uint32_t>(e));
    *out++ = LiteralByte(static_cast<uint32_t>(e));
    --codesLeft;
  };
  // At the top of each iteration 56 bits or more are held, and e is the
  // entry of the code they start with.
  RefillWord(bits, held, in);
  uint64_t e = symbolEntries[bits >> (64 - SymbolIndex)];
  do {
    if (e & Literal) {
      // Up to three literals (16 bits each at most) from one refill.
      literals(e);
      e = symbolEntries[bits >> (64 - SymbolIndex)];
      if (e & Literal) {
        literals(e);
        e = symbolEntries[bits >> (64 - SymbolIndex)];
        if (e & Literal) {
          // 48 bits at most went since the refill: the top 16 are still
          // the stream's, so the lookup need not wait for it.
          literals(e);
          e = symbolEntries[bits >> (64 - SymbolIndex)];
          RefillWord(bits, held, in);
          continue;
        }
      }
      RefillWord(bits, held, in);
    }
    if (e & Exceptional) [[unlikely]] {
      e = SymbolDecodeTable::Resolve(symbolEntries, e, bits);
      if (e & Literal) {
        literals(e);
        e = symbolEntries[bits >> (64 - SymbolIndex)];
        RefillWord(bits, held, in);
        continue;
      }
    }
    // A match: its symbol (16 bits at most), then a distance code and its
    // extra bits (25 at most); mostly all three in one entry.
    const size_t length = MatchLength(static_cast<uint32_t>(e));
    size_t distance;
    if (e & Fused) [[likely]] {
      distance = FusedDistanceOf(e, bits);
      ConsumeEntry(bits, held, static_cast<uint32_t>(e));
    } else {
      ConsumeEntry(bits, held, static_cast<uint32_t>(e));
      uint64_t d = distanceEntries[bits >> (64 - DistanceIndex)];
      if (d & Exceptional) [[unlikely]] d = DistanceDecodeTable::Resolve(distanceEntries, d, bits);
      distance = DistanceDecodeTable::DistanceOf(d, bits);
      ConsumeEntry(bits, held, static_cast<uint32_t>(d));
    }
    // No match may reach back before the first byte of the output.
    if (NearStart && distance > static_cast<uint64_t>(out - begin)) [[unlikely]] throw CorruptStream();
    // The next entry is looked up before the refill (41 bits at most went
    // since the last one, so the top 23 are the stream's) and before the
    // copy: neither is on its way.
    e = symbolEntries[bits >> (64 - SymbolIndex)];
    RefillWord(bits, held, in);
    FastCopyMatch(out, distance, length);
    out += length;
    --codesLeft;
  } while (codesLeft > 0 && out <= outLimit);
  state = FastState{bits, held & 63, in, out, static_cast<uint32_t>(codesLeft) + stop};
}

// FastDecodeBody compiled for each copy path.
template <bool NearStart>
[[gnu::noinline]] void FastDecode(PortableCopies, FastState& state, const BlockTables& tables, const uint8_t* begin,
                                  uint32_t stop, const uint8_t* outLimit) {
  FastDecodeBody<NearStart>(state, tables, begin, stop, outLimit);
}
#if VUDO_HAVE_AVX2_PATH
template <bool NearStart>
[[gnu::noinline, gnu::target("avx2")]] void FastDecode(Avx2Copies, FastState& state, const BlockTables& tables,
                                                      const uint8_t* begin, uint32_t stop, const uint8_t* outLimit) {
  FastDecodeBody<NearStart>(state, tables, begin, stop, outLimit);
}
#endif

// The count of codes left at which the fast loop stops, or codesLeft when
// it cannot run. An iteration takes 1 to FastCodesPerIteration codes, so
// with more than stop left the block holds those of each iteration begun
// (stop >= FastCodesPerIteration - 1), and there are at most codesLeft -
// stop iterations: as many as the input has FastInputPerIteration bytes
// for, after a refill's FastInputMargin.
inline uint32_t FastStop(uint32_t codesLeft, ptrdiff_t inputLeft) {
  const ptrdiff_t byInput = (inputLeft - FastInputMargin) / FastInputPerIteration;
  const uint32_t floor = FastCodesPerIteration - 1;
  if (byInput <= 0 || codesLeft <= floor) return codesLeft;
  return codesLeft - static_cast<uint32_t>(std::min<ptrdiff_t>(byInput, codesLeft - floor));
}

// The loop from a whole window on: an iteration takes exactly two codes,
// and a literal goes the way of a match (of one byte, copied from a slot
// that holds it), so that no jump depends on whether a code is a literal:
// such jumps are mispredicted about as often as the kinds alternate. Only a
// match that is not fused, a code longer than the index, and a match that
// reaches its own bytes or is longer than the block's inline copy take a
// jump of their own.
inline constexpr uint32_t FlatCodesPerIteration = 2;
// Two non-fused matches of 41 bits.
inline constexpr ptrdiff_t FlatInputPerIteration = 11;
// The bytes every code of the flat loop copies (and so may write past it):
// 32, or 64 for a block whose matches of 33 to 64 bytes take at least
// FlatWideSpace of the code space (of 2^16). 64 takes most of the lines a
// chemical table repeats without a jump (nci-like data about 15% faster,
// where such blocks have about 8000), but costs text, whose blocks have a
// few hundred, about 3% in the wider stores.
inline constexpr size_t FlatNarrowCopy = 32;
inline constexpr size_t FlatWideCopy = 64;
inline constexpr uint32_t FlatWideSpace = 2048;
inline constexpr uint64_t FlatOutputMargin = 2 * format::MaxMatch + FlatWideCopy;
// A block whose literals take this much of the code space (of 2^16) or
// more is mostly literals: their jumps are then mostly foreseen, and the
// loop that tests the kind (and takes up to three literals an iteration at
// a few instructions each) is the faster.
inline constexpr uint32_t FlatLiteralSpaceLimit = 56000;
inline constexpr uint32_t FlatChoiceCodes = 64;

// The stop for FastDecodeFlat, as FastStop: with more than stop left an
// iteration's two codes are there, and the iterations (half the codes above
// stop, rounded up) have their input.
inline uint32_t FlatStop(uint32_t codesLeft, ptrdiff_t inputLeft) {
  const ptrdiff_t byInput = (inputLeft - FastInputMargin) / FlatInputPerIteration;
  const uint32_t floor = FlatCodesPerIteration - 1;
  if (byInput <= 0 || codesLeft <= floor) return codesLeft;
  return codesLeft - static_cast<uint32_t>(std::min<ptrdiff_t>(FlatCodesPerIteration * byInput, codesLeft - floor));
}

// The flat loop's state, handed by value to its out-of-line path, so that
// the loop keeps it in registers.
struct FlatRegisters {
  uint64_t e;  // the entry of the next code
  uint64_t bits;
  uint32_t held;
  const uint8_t* in;
  uint8_t* out;
};

// A code whose entry is neither a literal nor fused: a non-fused match, or
// a code longer than the index. Up to 41 bits from a fresh refill, and a
// refill after, so that the next code has its bits as after any other.
[[gnu::always_inline]] inline FlatRegisters FlatSlowCodeBody(uint64_t entry, uint64_t bits, uint32_t held,
                                                             const uint8_t* in, uint8_t* out, const BlockTables& tables) {
  using namespace code_entry;
  const uint64_t* const symbolEntries = tables.symbols.EntryData();
  const uint64_t* const distanceEntries = tables.distances.EntryData();
  FlatRegisters r{entry, bits, held, in, out};
  RefillWord(r.bits, r.held, r.in);
  uint64_t e = r.e;
  if (e & Exceptional) e = SymbolDecodeTable::Resolve(symbolEntries, e, r.bits);
  if (e & Literal) {
    ConsumeEntry(r.bits, r.held, static_cast<uint32_t>(e));
    *r.out++ = LiteralByte(static_cast<uint32_t>(e));
  } else {
    const size_t length = MatchLength(static_cast<uint32_t>(e));
    ConsumeEntry(r.bits, r.held, static_cast<uint32_t>(e));
    uint64_t d = distanceEntries[r.bits >> (64 - DistanceDecodeTable::Index)];
    if (d & Exceptional) d = DistanceDecodeTable::Resolve(distanceEntries, d, r.bits);
    const size_t distance = DistanceDecodeTable::DistanceOf(d, r.bits);
    ConsumeEntry(r.bits, r.held, static_cast<uint32_t>(d));
    FastCopyMatch(r.out, distance, length);
    r.out += length;
  }
  r.e = symbolEntries[r.bits >> (64 - SymbolDecodeTable::Index)];
  RefillWord(r.bits, r.held, r.in);
  return r;
}

[[gnu::noinline]] inline FlatRegisters FlatSlowCode(PortableCopies, uint64_t entry, uint64_t bits, uint32_t held,
                                                    const uint8_t* in, uint8_t* out, const BlockTables& tables) {
  return FlatSlowCodeBody(entry, bits, held, in, out, tables);
}
#if VUDO_HAVE_AVX2_PATH
[[gnu::noinline, gnu::target("avx2")]] inline FlatRegisters FlatSlowCode(Avx2Copies, uint64_t entry, uint64_t bits,
                                                                        uint32_t held, const uint8_t* in, uint8_t* out,
                                                                        const BlockTables& tables) {
  return FlatSlowCodeBody(entry, bits, held, in, out, tables);
}
#endif

// Runs whole iterations while more than stop codes are left (FlatStop) and
// the output has FlatOutputMargin bytes of room; a whole window has been
// produced, so no distance reaches past the first byte.
template <typename Copies, size_t FlatInlineCopy>
[[gnu::always_inline]] inline void FastDecodeFlatBody(FastState& state, const BlockTables& tables, uint32_t stop,
                                                      const uint8_t* outLimit) {
  using namespace code_entry;
  constexpr int SymbolIndex = SymbolDecodeTable::Index;
  const uint64_t* const symbolEntries = tables.symbols.EntryData();
  uint64_t bits = state.bits;
  uint32_t held = state.held;
  const uint8_t* in = state.in;
  uint8_t* out = state.out;
  int32_t codesLeft = static_cast<int32_t>(state.codesLeft - stop);
  using Lanes = uint64_t __attribute__((vector_size(32)));
  alignas(32) uint8_t slot[FlatInlineCopy] = {};
  // A literal or a fused match: 23 bits at most, so two of them go from one
  // refill.
  auto code = [&](uint64_t& e) __attribute__((always_inline)) {
    if (!(e & (Literal | Fused))) [[unlikely]] {
      const FlatRegisters r = FlatSlowCode(Copies{}, e, bits, held, in, out, tables);
      e = r.e;
      bits = r.bits;
      held = r.held;
      in = r.in;
      out = r.out;
      return;
    }
    const size_t distance = FusedDistanceOf(e, bits);
    const size_t length = MatchLength(static_cast<uint32_t>(e));
    const uint32_t low = static_cast<uint32_t>(e);
    ConsumeEntry(bits, held, low);
    e = symbolEntries[bits >> (64 - SymbolIndex)];
    // FlatInlineCopy bytes are the match when it is no longer and does not
    // reach its own bytes; the rest, matches only (a literal is 1 byte from
    // LiteralDistance back), take the full copy. (Longer than the inline
    // copy or than the distance: either difference negative, as one test.)
    const int64_t n = static_cast<int64_t>(length);
    if (((static_cast<int64_t>(FlatInlineCopy) - n) | (static_cast<int64_t>(distance) - n)) < 0) [[unlikely]] {
      FastCopyMatch(out, distance, length);
      out += length;
      return;
    }
    // A literal is copied from the slot, which holds its byte. The byte
    // goes in every lane, so that the slot is stored at the width it is
    // read at: a read that spans more than one store waits until they
    // reach the cache, and an all-but-one-lane-zero chunk is stored
    // narrower.
    const Lanes literalChunk = Lanes{} + uint64_t{LiteralByte(low)};
    std::memcpy(slot, &literalChunk, sizeof literalChunk);
    // Chosen by a mask the compiler cannot see through: as a jump it would
    // be mispredicted about as often as the kinds alternate.
    uintptr_t literal = uintptr_t{0} - ((low & Literal) >> 8);
    asm("" : "+r"(literal));
    const uint8_t* from = reinterpret_cast<const uint8_t*>(
        (reinterpret_cast<uintptr_t>(slot) & literal) | (reinterpret_cast<uintptr_t>(out - distance) & ~literal));
    // Every chunk is read before any is stored: the match does not reach
    // its own bytes, and below 64 back a later read would overlap an
    // earlier store of this copy and wait for it.
    uint8_t chunks[FlatInlineCopy];
    for (size_t k = 0; k < FlatInlineCopy; k += 16) std::memcpy(chunks + k, from + k, 16);
    for (size_t k = 0; k < FlatInlineCopy; k += 16) std::memcpy(out + k, chunks + k, 16);
    out += length;
  };
  RefillWord(bits, held, in);
  uint64_t e = symbolEntries[bits >> (64 - SymbolIndex)];
  do {
    code(e);
    code(e);
    RefillWord(bits, held, in);
    codesLeft -= static_cast<int32_t>(FlatCodesPerIteration);
  } while (codesLeft > 0 && out <= outLimit);
  state = FastState{bits, held & 63, in, out, static_cast<uint32_t>(codesLeft + static_cast<int32_t>(stop))};
}

template <size_t InlineCopy>
[[gnu::noinline]] void FastDecodeFlat(PortableCopies, FastState& state, const BlockTables& tables, uint32_t stop,
                                     const uint8_t* outLimit) {
  FastDecodeFlatBody<PortableCopies, InlineCopy>(state, tables, stop, outLimit);
}
#if VUDO_HAVE_AVX2_PATH
template <size_t InlineCopy>
[[gnu::noinline, gnu::target("avx2")]] void FastDecodeFlat(Avx2Copies, FastState& state, const BlockTables& tables,
                                                          uint32_t stop, const uint8_t* outLimit) {
  FastDecodeFlatBody<Avx2Copies, InlineCopy>(state, tables, stop, outLimit);
}
#endif

// The body whole in memory: nothing to do between blocks.
struct WholeBody {
  static constexpr bool Refills = false;
  static constexpr bool Partial = false;
  void BeforeBlock(BitReader&) {}
};

// Where the decoding stands within a block, kept between the runs of a
// decoding that pauses (a body that arrives in pieces, a writer that waits
// for its output to be taken).
struct BlockProgress {
  uint32_t codesLeft = 0;  // 0: a block header comes next
  // The entry of every code of a block whose symbol code is a single-code
  // form (its table is then not filled), else 0.
  uint64_t single = 0;
  bool flat = false;      // the block goes through FastDecodeFlat
  bool wideFlat = false;  // with FlatWideCopy
};

// Decodes codes until the writer is full. The reader's state lives in
// locals: byte stores through the output could alias it, which would force
// reloads on every byte. It goes back to `reader` around what is done out
// of line (a block header, a refill near the end of the body).
//
// A writer that stores runs most codes in a fast loop that tests no bounds
// per code (FastDecodeFlat from a whole window on, FastDecode before): it
// runs only while the input has the bytes its iterations can take (so every
// 8-byte load lies inside it, and no bit past the end is ever taken), the
// output the room of an iteration's longest matches (so no match is cut and
// chunk copies stay inside), and the block the codes of an iteration.
// The rest, every code of a block in single-code form for its symbols, and
// every code of a counting writer, goes one code at a time with every test.
//
// A body that refills is given the reader before each block header, and may
// move its bytes (and so reader.next and reader.end); a writer with
// MakeRoom() is given the chance to flush before each step, and pauses the
// decoding when it says no. A partial body holds only the input so far, and
// pauses the decoding before a header or a code that runs past it, unless
// it says nothing more is coming (then the end is the stream's end, as for
// a whole body): it reads headers itself (TryBlockHeader, which leaves the
// reader where it was when it cannot finish one), and near its end each
// code is decoded from a saved reader and undone when it took a bit the
// body does not have yet. None of this costs the other writers and bodies
// anything: it is decided at compile time.
//
// ResumeCodes decodes on from `block` and leaves it where it paused;
// DecodeCodes runs a whole stream. `path` picks the fast loops' copies (a
// path this machine can take).
template <typename Writer, typename Body>
void ResumeCodes(BitReader& reader, BlockTables& tables, BlockProgress& block, Writer& writer, Body& body,
                 CopyPath path = BestCopyPath());

template <typename Writer, typename Body = WholeBody>
void DecodeCodes(BitReader& reader, BlockTables& tables, Writer& writer, Body&& body = Body{},
                 CopyPath path = BestCopyPath()) {
  BlockProgress block;
  ResumeCodes(reader, tables, block, writer, body, path);
}

template <typename Writer, typename Body>
void ResumeCodes(BitReader& reader, BlockTables& tables, BlockProgress& block, Writer& writer, Body& body,
                 CopyPath path) {
  using namespace format;
  using namespace code_entry;
  uint64_t bits = reader.bits;
  uint32_t held = reader.held;  // 0 to 64 (64 only after a refill near the end)
  const uint8_t* in = reader.next;
  const uint8_t* bodyEnd = reader.end;  // moves only with a body that refills
  auto save = [&] {
    reader.bits = bits;
    reader.held = held;
    reader.next = in;
  };
  auto load = [&] {
    bits = reader.bits;
    held = reader.held;
    in = reader.next;
  };
  auto consume = [&](uint32_t e) {
    bits <<= (e & CountMask);
    held -= e & CountMask;
  };
  const SymbolDecodeTable& symbols = tables.symbols;
  const DistanceDecodeTable& distances = tables.distances;
  // In locals while the loop runs.
  uint32_t codesLeft = block.codesLeft;
  uint64_t single = block.single;
  bool flat = block.flat;
  bool wideFlat = block.wideFlat;
  while (!writer.Full()) {
    if constexpr (requires { writer.MakeRoom(); }) {
      if (!writer.MakeRoom()) break;
    }
    if (codesLeft == 0) {
      save();
      if constexpr (Body::Refills) {
        body.BeforeBlock(reader);
        bodyEnd = reader.end;
      }
      uint16_t count;
      if constexpr (Body::Partial) {
        if (!body.TryBlockHeader(reader, tables, count)) break;
      } else {
        count = ReadBlockHeader(reader, tables);
      }
      load();
      // A count of 0 means 65536 codes.
      codesLeft = count != 0 ? count : 65536;
      single = symbols.Single();
      // (Worked out only for a block of codes enough to pay for it.)
      flat = single == 0 && (codesLeft < FlatChoiceCodes || symbols.LiteralSpace() < FlatLiteralSpaceLimit);
      wideFlat = flat && codesLeft >= FlatChoiceCodes && symbols.MatchSpace(33, 64) >= FlatWideSpace;
    }
    if constexpr (Writer::Stores) {
      if (flat && writer.Produced() >= static_cast<uint64_t>(WindowSize)) {
        const uint32_t stop = FlatStop(codesLeft, bodyEnd - in);
        if (stop != codesLeft && writer.Room() >= FlatOutputMargin) {
          FastState state{bits, held, in, writer.Cursor(), codesLeft};
          const uint8_t* const limit = writer.End() - FlatOutputMargin;
          const bool wide = VUDO_HAVE_AVX2_PATH && path == CopyPath::Avx2;
          if (wide && wideFlat) {
            FastDecodeFlat<FlatWideCopy>(WideCopies{}, state, tables, stop, limit);
          } else if (wide) {
            FastDecodeFlat<FlatNarrowCopy>(WideCopies{}, state, tables, stop, limit);
          } else if (wideFlat) {
            FastDecodeFlat<FlatWideCopy>(PortableCopies{}, state, tables, stop, limit);
          } else {
            FastDecodeFlat<FlatNarrowCopy>(PortableCopies{}, state, tables, stop, limit);
          }
          bits = state.bits;
          held = state.held;
          in = state.in;
          codesLeft = state.codesLeft;
          writer.SetCursor(state.out);
          continue;
        }
      }
      const uint32_t stop = FastStop(codesLeft, bodyEnd - in);
      if (stop != codesLeft && single == 0 && writer.Room() >= FastOutputMargin) {
        FastState state{bits, held, in, writer.Cursor(), codesLeft};
        const uint8_t* const outLimit = writer.End() - FastOutputMargin;
        const bool wide = VUDO_HAVE_AVX2_PATH && path == CopyPath::Avx2;
        if (writer.Produced() >= static_cast<uint64_t>(WindowSize)) {
          if (wide) {
            FastDecode<false>(WideCopies{}, state, tables, writer.Begin(), stop, outLimit);
          } else {
            FastDecode<false>(PortableCopies{}, state, tables, writer.Begin(), stop, outLimit);
          }
        } else {
          // Up to a whole window produced; the loop stops there.
          const uint8_t* const limit = std::min<const uint8_t*>(outLimit, writer.Begin() + WindowSize);
          if (wide) {
            FastDecode<true>(WideCopies{}, state, tables, writer.Begin(), stop, limit);
          } else {
            FastDecode<true>(PortableCopies{}, state, tables, writer.Begin(), stop, limit);
          }
        }
        bits = state.bits;
        held = state.held;
        in = state.in;
        codesLeft = state.codesLeft;
        writer.SetCursor(state.out);
        continue;
      }
    }
    // Every code starts with the bits of the longest code held; it may
    // leave as few as 3, and whatever reads next asks for its own. Near the
    // end of a partial body the reader is saved first (see above).
    [[maybe_unused]] BitReader before;
    [[maybe_unused]] bool undoable = false;
    if (bodyEnd - in >= 8) {
      RefillWord(bits, held, in);
    } else {
      if constexpr (Body::Partial) {
        undoable = body.MoreComing();
        save();
        before = reader;
      }
      if (held < MaxCodeBits) {
        save();
        reader.Refill();
        load();
      }
    }
    // A code that took a bit the body does not have yet waits for it: it
    // is undone, before anything that bit decided (a distance's table
    // included) can fail the stream.
    auto tookMissingBit = [&] {
      if constexpr (Body::Partial) return undoable && reader.padBytes * 8 > held;
      return false;
    };
    auto undo = [&] {
      if constexpr (Body::Partial) {
        reader = before;
        load();
        body.Starve();
      }
    };
    const uint64_t e = single != 0 ? single : symbols.DecodeBuilt(bits);
    const bool literal = (e & Literal) != 0;
    uint32_t length = 0;
    size_t distance = 0;
    if (literal) {
      consume(static_cast<uint32_t>(e));
    } else {
      length = static_cast<uint32_t>(MatchLength(static_cast<uint32_t>(e)));
      if (e & Fused) {
        distance = FusedDistanceOf(e, bits);
        consume(static_cast<uint32_t>(e));
      } else {
        consume(static_cast<uint32_t>(e));
        if (tookMissingBit()) {
          undo();
          break;
        }
        const uint64_t d = distances.Decode(bits);
        distance = DistanceDecodeTable::DistanceOf(d, bits);
        consume(static_cast<uint32_t>(d));
      }
    }
    if (tookMissingBit()) {
      undo();
      break;
    }
    --codesLeft;
    if (literal) {
      writer.Literal(LiteralByte(static_cast<uint32_t>(e)));
      continue;
    }
    if (distance > writer.Produced()) throw CorruptStream();
    // The result may end inside a match.
    writer.Copy(static_cast<uint32_t>(distance), writer.Room() >= MaxMatch ? length : static_cast<uint32_t>(std::min<uint64_t>(length, writer.Room())));
  }
  save();
  block = BlockProgress{codesLeft, single, flat, wideFlat};
}

}  // namespace vudo
