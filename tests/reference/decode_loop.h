// The loop that turns a stream's codes into bytes, templated on where the
// bytes go: the result (ResultWriter, which is also the window matches copy
// from) or nowhere (CountingWriter, which checks the stream for a result
// that will not be handed over, in fixed memory).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "expand/bit_reader.h"
#include "reference/block_header.h"
#include "format/format.h"

namespace vudo::reference {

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
  ResultWriter(uint8_t* result, uint64_t size) : begin_(result), out_(result), end_(result + size) {}
  bool Full() const { return out_ == end_; }
  uint64_t Room() const { return static_cast<uint64_t>(end_ - out_); }
  uint64_t Produced() const { return static_cast<uint64_t>(out_ - begin_); }
  void Literal(uint8_t byte) { *out_++ = byte; }
  void Copy(uint32_t distance, uint32_t n) {
    CopyMatch(out_, distance, n);
    out_ += n;
  }

 private:
  uint8_t* const begin_;
  uint8_t* out_;
  uint8_t* const end_;
};

// Counts the bytes instead of storing them: the codes, tables and distances
// are judged as they would be for a stored result.
class CountingWriter {
 public:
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

// Decodes codes until the writer is full. The reader's state lives in
// locals: byte stores through the output could alias it, which would force
// reloads on every byte. It goes back to `reader` around what is done out
// of line (a block header, a refill near the end of the body).
template <typename Writer>
void DecodeCodes(BitReader& reader, BlockTables& tables, Writer& writer) {
  using namespace format;
  uint64_t bits = reader.bits;
  unsigned held = reader.held;
  const uint8_t* in = reader.next;
  const uint8_t* const bodyEnd = reader.end;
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
  // One code's final entry: one lookup for codes that fit the index, a
  // walk for longer ones; then its bits are consumed.
  auto decode = [&bits, &held](const auto& table, const uint16_t* entries, unsigned indexBits) {
    uint32_t e = entries[bits >> (64 - indexBits)];
    if (e & entry::LongCode) e = table.Walk(static_cast<uint16_t>(e), static_cast<uint32_t>(bits >> 48));
    bits <<= entry::Length(e);
    held -= entry::Length(e);
    return entry::Symbol(e);
  };
  const uint16_t* const symbolEntries = tables.symbols.EntryData();
  const uint16_t* const distanceEntries = tables.distances.EntryData();
  uint16_t codesLeft = 0;
  while (!writer.Full()) {
    if (codesLeft == 0) {
      save();
      codesLeft = ReadBlockHeader(reader, tables);
      load();
    }
    // A count of 0 wraps here: such a block holds 65536 codes.
    --codesLeft;
    // Every code starts with the bits of the longest code held; it may
    // leave as few as 12, and whatever reads next asks for its own.
    if (bodyEnd - in >= 8) {
      // Topped up without testing whether it is needed: the test would be
      // a data-dependent jump. The bits below the held ones are zero, so
      // OR-ing the word in again is harmless.
      uint64_t word;
      std::memcpy(&word, in, 8);
      bits |= __builtin_bswap64(word) >> held;
      in += (63 - held) >> 3;
      held |= BitReader::MaxNeed;
    } else if (held < MaxCodeBits) {
      save();
      reader.Refill();
      load();
    }
    const unsigned symbol = decode(tables.symbols, symbolEntries, 12);
    if (symbol < LiteralCount) {
      writer.Literal(static_cast<uint8_t>(symbol));
      continue;
    }
    // The distance: its bit length, then the bits below the highest one.
    const unsigned k = decode(tables.distances, distanceEntries, 8);
    uint32_t field = k;
    if (const unsigned extra = DistanceExtraBits(static_cast<int>(k))) {
      field = DistanceBase(static_cast<int>(k)) + static_cast<uint32_t>(bits >> (64 - extra));
      bits <<= extra;
      held -= extra;
    }
    const uint32_t distance = field + 1;
    // No match may reach back before the first byte of the output.
    if (distance > writer.Produced()) throw CorruptStream();
    const uint32_t length = static_cast<uint32_t>(MatchLength(static_cast<int>(symbol)));
    // The result may end inside a match.
    writer.Copy(distance, writer.Room() >= MaxMatch ? length : static_cast<uint32_t>(std::min<uint64_t>(length, writer.Room())));
  }
  save();
}

}  // namespace vudo::reference
