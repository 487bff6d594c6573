#include "compress/levels/near_optimal_parser.h"

#include <algorithm>
#include <array>

#include "compress/block_writer.h"
#include "compress/huffman_builder.h"
#include "compress/levels/block_budget.h"
#include "compress/levels/tree_finder.h"
#include "format/format.h"

namespace vudo::levels {

namespace {

using format::DistanceSymbolCount;
using format::LiteralCount;
using format::MaxMatch;
using format::MinMatch;
using format::SymbolCount;

// A segment may run on past SegmentBytes to the end of a match it skips.
constexpr int SpanBytes = NearOptimalParser::SegmentBytes + MaxMatch;
constexpr int MaxGranules = (SpanBytes + NearOptimalParser::GranuleBytes - 1) / NearOptimalParser::GranuleBytes;
// Matches of one segment: text gives 2 to 4 a position at level 9; a
// segment whose positions give more ends sooner.
constexpr size_t CacheEntries = size_t{1} << 19;
// The tree reports at most one match per node it visits.
constexpr int MostMatchesPerPosition = 256;
// A block's queue holds up to BlockCodes::FlushThreshold bytes; a split
// leaves room for the codes a later pass may add.
constexpr unsigned QueueLimit = BlockCodes::FlushThreshold - 512;

// What a symbol the last parse did not use is priced at: about what it
// would get if it came in, so that the next pass may try it.
constexpr uint32_t UnusedSymbolBits = 14;
constexpr uint32_t UnusedDistanceBits = 10;

// Bits of each code under one code.
struct CodeCosts {
  std::array<uint32_t, LiteralCount> literal;
  std::array<uint32_t, MaxMatch + 1> length;              // by match length
  std::array<uint32_t, DistanceSymbolCount> distance;     // by distance symbol, extra bits included
};

struct Counts {
  std::array<uint32_t, SymbolCount> symbols;
  std::array<uint32_t, DistanceSymbolCount> distances;
  uint32_t codes;
  uint32_t matches;
  void Clear() {
    symbols.fill(0);
    distances.fill(0);
    codes = 0;
    matches = 0;
  }
  void Add(const Counts& o) {
    for (int s = 0; s < SymbolCount; ++s) symbols[s] += o.symbols[s];
    for (int k = 0; k < DistanceSymbolCount; ++k) distances[k] += o.distances[k];
    codes += o.codes;
    matches += o.matches;
  }
  void Count(int length, uint32_t distance, uint8_t byte) {
    ++codes;
    if (length == 1) {
      ++symbols[byte];
      return;
    }
    ++matches;
    ++symbols[format::MatchSymbol(length)];
    ++distances[format::DistanceSymbol(distance - 1)];
  }
};

// Before any parse: a literal at 8 bits, matches by a rough guess.
void StartingCosts(CodeCosts& c) {
  c.literal.fill(8);
  for (int l = MinMatch; l <= MaxMatch; ++l) c.length[l] = l < 11 ? 6 : l < 35 ? 8 : 10;
  for (int k = 0; k < DistanceSymbolCount; ++k) c.distance[k] = 4 + format::DistanceExtraBits(k);
}

// Counts above 16 bits are halved until they fit the builder, keeping
// every used symbol used.
template <size_t N>
void Fit16(const std::array<uint32_t, N>& counts, std::array<uint16_t, N>& out) {
  uint32_t most = 0;
  for (uint32_t v : counts) most = std::max(most, v);
  unsigned shift = 0;
  while ((most >> shift) > 0xFFFF) ++shift;
  for (size_t i = 0; i < N; ++i) {
    out[i] = counts[i] == 0 ? 0 : static_cast<uint16_t>(std::max<uint32_t>(1, counts[i] >> shift));
  }
}

// Costs from the code lengths that these counts give.
void CostsFromCounts(const Counts& counts, CodeCosts& c) {
  std::array<uint16_t, SymbolCount> freq;
  std::array<uint8_t, SymbolCount> lengths;
  std::array<uint16_t, SymbolCount> words;
  Fit16(counts.symbols, freq);
  const int single = BuildHuffmanCode(SymbolCount, freq.data(), lengths.data(), words.data());
  auto symbolCost = [&](int s) -> uint32_t {
    if (single != MultipleSymbols) return s == single ? 0 : UnusedSymbolBits;
    return lengths[s] != 0 ? lengths[s] : UnusedSymbolBits;
  };
  for (int b = 0; b < LiteralCount; ++b) c.literal[b] = symbolCost(b);
  for (int l = MinMatch; l <= MaxMatch; ++l) c.length[l] = symbolCost(format::MatchSymbol(l));
  std::array<uint16_t, DistanceSymbolCount> dfreq;
  std::array<uint8_t, DistanceSymbolCount> dlengths;
  std::array<uint16_t, DistanceSymbolCount> dwords;
  Fit16(counts.distances, dfreq);
  const int singleDistance = BuildHuffmanCode(DistanceSymbolCount, dfreq.data(), dlengths.data(), dwords.data());
  for (int k = 0; k < DistanceSymbolCount; ++k) {
    uint32_t bits = dlengths[k] != 0 ? dlengths[k] : UnusedDistanceBits;
    if (singleDistance != MultipleSymbols) bits = k == singleDistance ? 0 : UnusedDistanceBits;
    c.distance[k] = bits + format::DistanceExtraBits(k);
  }
}

}  // namespace

struct NearOptimalParser::State {
  TreeFinder finder;
  std::array<TreeMatch, CacheEntries> cache;
  std::array<uint8_t, SpanBytes> matchCount;
  std::array<uint32_t, SpanBytes + 1> cost;  // bits from a position to the segment's end
  std::array<uint16_t, SpanBytes> chosenLength;  // 1: a literal
  std::array<uint16_t, SpanBytes> chosenDistance;
  // The blocks of the segment being parsed: starts (blockStart[blocks] is
  // its length), costs and the counts of the last parse.
  int blocks = 1;
  std::array<int32_t, MaxGranules + 1> blockStart;
  std::array<CodeCosts, MaxGranules> blockCosts;
  std::array<Counts, MaxGranules> blockCounts;
  // Counts of the granules before each granule boundary, for the split.
  std::array<Counts, MaxGranules + 1> granulePrefix;
  std::array<uint64_t, MaxGranules + 1> splitBits;
  std::array<int, MaxGranules + 1> splitFrom;
  BlockEncoder weigher;
  CodeCosts carried;  // the last segment's, for the next one's first pass
  bool haveCarried = false;

  // The cheapest parse of seg[0, length) by blockCosts, backwards; cached
  // matches are cut to what is left of the segment.
  void Parse(const uint8_t* seg, int length, size_t cacheUsed) {
    cost[length] = 0;
    size_t off = cacheUsed;
    for (int b = blocks - 1; b >= 0; --b) {
      const CodeCosts& c = blockCosts[b];
      for (int i = blockStart[b + 1] - 1; i >= blockStart[b]; --i) {
        const int n = matchCount[i];
        off -= n;
        uint32_t best = c.literal[seg[i]] + cost[i + 1];
        uint16_t bestLength = 1, bestDistance = 0;
        const int room = length - i;
        int l = MinMatch;
        for (int k = 0; k < n; ++k) {
          const TreeMatch m = cache[off + k];
          const uint32_t d = c.distance[format::DistanceSymbol(m.distance - 1u)];
          const int top = std::min<int>(m.length, room);
          for (; l <= top; ++l) {
            const uint32_t t = c.length[l] + d + cost[i + l];
            if (t < best) {
              best = t;
              bestLength = static_cast<uint16_t>(l);
              bestDistance = m.distance;
            }
          }
          if (top == room) break;
        }
        cost[i] = best;
        chosenLength[i] = bestLength;
        chosenDistance[i] = bestDistance;
      }
    }
  }

  // Calls f(position, length, distance) for each code of the parse.
  template <typename F>
  void ForEachCode(int length, F&& f) const {
    for (int i = 0; i < length; i += chosenLength[i]) f(i, chosenLength[i], chosenDistance[i]);
  }

  // Each block's counts, and its costs from them; a code belongs to the
  // block it starts in.
  void CostBlocksByTheirCodes(const uint8_t* seg, int length) {
    for (int b = 0; b < blocks; ++b) blockCounts[b].Clear();
    int b = 0;
    ForEachCode(length, [&](int i, int len, uint32_t distance) {
      while (i >= blockStart[b + 1]) ++b;
      blockCounts[b].Count(len, distance, seg[i]);
    });
    for (int k = 0; k < blocks; ++k) CostsFromCounts(blockCounts[k], blockCosts[k]);
  }

  // Picks the block ends among the granule boundaries that give the fewest
  // bits for the last parse, each block weighed with its own code.
  void SplitByCost(const uint8_t* seg, int length) {
    const int granules = (length + GranuleBytes - 1) / GranuleBytes;
    for (int g = 0; g <= granules; ++g) granulePrefix[g].Clear();
    ForEachCode(length, [&](int i, int len, uint32_t distance) {
      granulePrefix[i / GranuleBytes + 1].Count(len, distance, seg[i]);
    });
    for (int g = 1; g <= granules; ++g) granulePrefix[g].Add(granulePrefix[g - 1]);
    std::array<uint16_t, SymbolCount> freq;
    std::array<uint16_t, DistanceSymbolCount> dfreq;
    splitBits[0] = 0;
    for (int g = 1; g <= granules; ++g) {
      splitBits[g] = UINT64_MAX;
      splitFrom[g] = g - 1;
      for (int h = g - 1; h >= 0; --h) {
        const Counts& a = granulePrefix[g];
        const Counts& z = granulePrefix[h];
        const uint32_t codes = a.codes - z.codes;
        const uint32_t queued = codes + 2 * (a.matches - z.matches) + (codes + 7) / 8;
        // Ranges only grow from here; the one granule always fits.
        if (queued > QueueLimit && h < g - 1) break;
        uint64_t bits = 0;
        if (codes != 0) {
          for (int s = 0; s < SymbolCount; ++s) freq[s] = static_cast<uint16_t>(a.symbols[s] - z.symbols[s]);
          for (int k = 0; k < DistanceSymbolCount; ++k) dfreq[k] = static_cast<uint16_t>(a.distances[k] - z.distances[k]);
          bits = weigher.Bits(codes, freq.data(), dfreq.data());
        }
        if (splitBits[h] + bits < splitBits[g]) {
          splitBits[g] = splitBits[h] + bits;
          splitFrom[g] = h;
        }
      }
    }
    // Back from the end: the starts in reverse, then in order.
    int n = 0;
    for (int g = granules; g > 0; g = splitFrom[g]) blockStart[n++] = splitFrom[g] * GranuleBytes;
    std::reverse(blockStart.begin(), blockStart.begin() + n);
    blocks = n;
    blockStart[n] = length;
  }
};

NearOptimalParser::NearOptimalParser(const LevelParams& params) : params_(params), state_(new State) {}
NearOptimalParser::~NearOptimalParser() = default;

size_t NearOptimalParser::WorkingBytes() { return sizeof(State); }

void NearOptimalParser::WriteChunk(const uint8_t* data, size_t dictStart, size_t begin, size_t end, BitWriter& bits) {
  State& s = *state_;
  const uint8_t* base = data + dictStart;
  const int32_t first = static_cast<int32_t>(begin - dictStart);
  const int32_t last = static_cast<int32_t>(end - dictStart);
  const int depth = params_.depth;
  const int nice = params_.nice;
  s.finder.Reset();
  s.haveCarried = false;
  // Positions with fewer than 4 bytes left are never searched (nor entered).
  auto limitAt = [last](int32_t p) { return std::min(MaxMatch, last - p); };
  for (int32_t p = 0; p < first; ++p) {
    if (limitAt(p) >= 4) s.finder.Insert(base, p, limitAt(p), depth, nice);
  }
  // On the stack: nothing is allocated once the stream has begun.
  BudgetedBlocks blocks(bits);
  BudgetedBlocks* out = &blocks;
  for (int32_t segBegin = first; segBegin < last;) {
    // Every position's matches, into the cache.
    size_t used = 0;
    int32_t pos = segBegin;
    while (pos < last && pos - segBegin < SegmentBytes && used + MostMatchesPerPosition <= CacheEntries) {
      const int limit = limitAt(pos);
      if (limit < 4) {
        s.matchCount[pos++ - segBegin] = 0;
        continue;
      }
      const int n = s.finder.Find(base, pos, limit, depth, nice, &s.cache[used]);
      s.matchCount[pos++ - segBegin] = static_cast<uint8_t>(n);
      used += static_cast<size_t>(n);
      if (n > 0 && s.cache[used - 1].length >= std::min(nice, limit)) {
        // A match this long is all but certain to be taken: the positions
        // inside are entered, not searched (runs would cost 256 lengths
        // weighed at every byte).
        const int32_t skipEnd = pos - 1 + s.cache[used - 1].length;
        for (; pos < skipEnd; ++pos) {
          s.matchCount[pos - segBegin] = 0;
          if (limitAt(pos) >= 4) s.finder.Insert(base, pos, limitAt(pos), depth, nice);
        }
      }
    }
    const int length = pos - segBegin;
    const uint8_t* seg = base + segBegin;

    // One code for the whole segment, refined pass by pass.
    s.blocks = 1;
    s.blockStart[0] = 0;
    s.blockStart[1] = length;
    if (s.haveCarried) {
      s.blockCosts[0] = s.carried;
    } else {
      StartingCosts(s.blockCosts[0]);
    }
    for (int pass = 0; pass < params_.passes; ++pass) {
      s.Parse(seg, length, used);
      s.CostBlocksByTheirCodes(seg, length);
    }
    s.carried = s.blockCosts[0];
    s.haveCarried = true;

    // Block ends by cost, then each block by its own code.
    s.SplitByCost(seg, length);
    for (int pass = 0; pass < params_.passes; ++pass) {
      s.CostBlocksByTheirCodes(seg, length);
      s.Parse(seg, length, used);
    }

    int b = 0;
    s.ForEachCode(length, [&](int i, int len, uint32_t distance) {
      while (b + 1 < s.blocks && i >= s.blockStart[b + 1]) {
        ++b;
        out->EndBlock();
      }
      if (len == 1) {
        out->Literal(seg[i]);
      } else {
        out->Match(len, distance - 1);
      }
    });
    segBegin += length;
    if (segBegin < last) out->EndBlock();
  }
  out->Finish();
}

}  // namespace vudo::levels
