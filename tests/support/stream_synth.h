// A synthesizer of compressed streams for the tests: from a seed it builds
// valid streams with the shapes our own compressor rarely or never writes,
// together with the exact bytes each must expand to, and damaged streams
// that carry exactly one defect the reader must meet.
//
// It owns its whole model of the format (bit writer, canonical codes, random
// complete prefix codes) and uses nothing of the library but vudo.h, so that
// it stays a second opinion on the decoder rather than a copy of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vudo_synth {

using Bytes = std::vector<uint8_t>;

constexpr unsigned kSymbolAlphabet = 510;     // literals 0-255, match lengths 3-256
constexpr unsigned kDistanceAlphabet = 14;    // bit length of the distance field
constexpr unsigned kLengthCodeAlphabet = 19;  // lengths 0-16 and two zero runs
constexpr unsigned kMaxCodeLength = 16;
constexpr unsigned kWindow = 8192;
constexpr unsigned kMaxMatch = 256;

// The source of every decision: the steering bytes first (a fuzzer's input,
// so that mutations move the shape of the stream), then a generator seeded
// with the seed. Decisions are taken in a fixed order, so a seed names the
// same stream whatever the compiler.
class Chooser {
 public:
  explicit Chooser(uint64_t seed, const uint8_t* steer = nullptr, size_t steerSize = 0);
  uint32_t Below(uint32_t n);  // 0 to n - 1; 0 when n is 0 or 1
  uint32_t Range(uint32_t lo, uint32_t hi) { return lo + Below(hi - lo + 1); }
  // lo to hi, small values about as likely as large ones on a log scale.
  uint32_t LogRange(uint32_t lo, uint32_t hi);
  bool Percent(uint32_t p) { return Below(100) < p; }

 private:
  uint64_t Next();
  uint64_t state_;
  const uint8_t* steer_;
  size_t steerLeft_;
};

// Most significant bit first, as the stream stores every field.
class BitWriter {
 public:
  void Put(unsigned n, uint32_t value);  // the low n bits of value, n <= 32
  uint64_t BitCount() const { return bits_; }
  // The bits so far, the last byte completed with zero bits.
  const Bytes& Data() const { return bytes_; }

 private:
  Bytes bytes_;
  uint64_t bits_ = 0;
};

// Code words from code lengths (0 = absent): within a length consecutive in
// symbol order, length L + 1 starting at twice the end of length L.
std::vector<uint16_t> CanonicalCodes(const std::vector<uint8_t>& lengths);
// Sum of 2^(16 - length) over the present symbols, not reduced: 65536 for a
// complete code.
uint32_t CodeSpace(const std::vector<uint8_t>& lengths);

enum class Shape { kRandom, kBalanced, kDeep, kSkewed };
// Lengths (at most 16) of a complete prefix code with `leaves` >= 2 code
// words, in no particular order.
std::vector<uint8_t> RandomCompleteLengths(Chooser& c, unsigned leaves, Shape shape);

// One block as it is sent. Tables hold what goes into the stream, not what a
// reader derives, so that damaged tables can be written too.
struct SmallTable {
  unsigned count = 0;            // count field n; 0 = single-code form
  unsigned symbol = 0;           // single-code form: the symbol named
  std::vector<uint8_t> lengths;  // per symbol of the alphabet; those below count are sent
  unsigned zeroRun = 0;          // z: the length-code table's 2-bit field after symbol 2
  int overlongSlot = -1;         // damage: this sent length becomes 111, ones, 0
  unsigned overlongOnes = 0;
};

struct LengthToken {
  uint8_t symbol;  // of the length-code alphabet
  uint16_t extra;  // 4 bits for symbol 1, 9 bits for symbol 2
};

struct SymbolTable {
  unsigned count = 0;  // count field n; 0 = single-code form
  unsigned symbol = 0;
  std::vector<LengthToken> tokens;
};

struct Code {
  uint16_t symbol;         // < 256 a literal, else a match of length symbol - 253
  uint16_t distanceField;  // distance - 1, matches only
};

struct Block {
  uint16_t countField = 0;  // 0 stands for 65536 codes
  SmallTable lengthCode;
  SymbolTable symbols;
  SmallTable distance;
  std::vector<Code> codes;
};

// The symbol lengths that a table's tokens define (510 of them; any beyond
// are dropped).
std::vector<uint8_t> TokenLengths(const SymbolTable& table);
// Writes the block and returns, for each code, the bit position after it.
std::vector<uint64_t> WriteBlock(BitWriter& w, const Block& block);

enum class Defect : uint8_t {
  kNone,
  kTruncated,             // a bit the reader must consume lies past the end
  kZeroRunPastCount,      // a zero run defines more symbol lengths than the count
  kIncompleteCode,        // code space not filled (one of the three tables)
  kOverfullCode,          // code space overfilled
  kMatchBeforeStart,      // a distance larger than the bytes produced so far
  kSingleCodeOutOfRange,  // single-code form naming 19-31, 510-511 or 14-15
  kSmallLengthTooLong,    // 111 and more than nine 1 bits in a small table
  kCountAboveAlphabet,    // count 20-31, 511 or 15
};
constexpr int kDefectKinds = 8;  // kTruncated to kCountAboveAlphabet
const char* DefectName(Defect d);

// Forms a stream holds, for checking that a run of seeds covers them all.
enum Feature : int {
  kEmptyHeader,            // header 0
  kNegativeHeader,
  kCount1,                 // a block of one code
  kCount65536,             // a count field of 0, the block read to its end
  kManyBlocks,             // 16 blocks or more
  kLargeOutput,            // 100 KB or more
  kSingleLengthCode,       // single-code forms, per table
  kSingleSymbol,
  kSingleDistance,
  kEmptyLengthCode,        // ordinary form, every length 0 (never used)
  kEmptyDistance,
  kLengthCodeTrailingZeros,  // count larger than the last present symbol needs
  kDistanceTrailingZeros,
  kSymbolTrailingZeros,
  kZeroRunField,           // z > 0
  kZeroRunPastCount,       // 3 + z > n
  kRunOfOne,               // symbol-length zero runs, per kind
  kRunOf3To18,
  kRunOf20To531,
  kRunAbove275,            // runs of 276 or more: the 9-bit field's top bit
  kSmallLength7To13,       // a length of 7 or more in a small table
  kSmallLength14To16,      // only the length-code table can have these
  kSymbolLength16,
  kDistanceLength13,
  kLength3,
  kLength256,
  kDistance1,
  kOverlap,                // distance below the length
  kDistance8192,
  kDistanceClass13,        // distances 4097 to 8192: 12 extra bits
  kHeaderInsideMatch,      // the header's count ends inside a match
  kHeaderLeavesCodes,      // ends on a code boundary with codes of the block unread
  kHeaderLeavesBlocks,     // blocks after it unread
  kTightEnd,               // the stream ends with the byte of the last consumed bit
  kTrailingBytes,          // bytes after the stream
  kLongCodeEndsBlock,      // a 41-bit code ends a block and another block follows
  kLongCodeEndsBlockNearEnd,  // one of 29 bits or more, within 16 bytes of the stream's end
  kBlockEndsAtBit0,        // the bit offset of a block end within its byte, 0 to 7
  kFeatureCount = kBlockEndsAtBit0 + 8,
};
const char* FeatureName(int feature);
std::string FeatureList(uint64_t features);

struct Limits {
  uint32_t maxOutput = 320000;  // bytes a stream may expand to
};

struct Synthesized {
  Bytes stream;          // header and body
  Bytes expected;        // what ExpandIt must give (valid streams)
  int32_t header = 0;    // the count the header holds
  Defect defect = Defect::kNone;
  uint64_t features = 0;
  unsigned blocks = 0;
  uint64_t lastBit = 0;  // body bit position after the last bit the reader must consume
  std::string Describe() const;
};

Synthesized SynthesizeValid(Chooser& c, const Limits& limits = {});
Synthesized SynthesizeDamaged(Chooser& c, Defect defect, const Limits& limits = {});

}  // namespace vudo_synth
