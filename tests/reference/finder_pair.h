// The compressor's finder and the oracle trie side by side over one window,
// driven by the parser as one finder: every Advance goes to both (to the
// compressor's through its cursor, as the compressor drives it), and the
// first call whose results differ is kept. A length that differs counts, and
// so does a position that differs where the length is 3 or more (below that
// the parser never reads it).
#pragma once

#include <cstdint>
#include <memory>

#include "compress/lazy_parser.h"
#include "compress/match_finder.h"
#include "compress/trie/trie_finder.h"
#include "compress/window.h"
#include "platform/streams.h"
#include "reference/plain_trie.h"

namespace vudo::reference {

class FinderPair {
 public:
  struct Mismatch {
    int64_t call = -1;  // Advance calls before it: the input offset
    int limit = 0;
    Match fast{};
    Match oracle{};
  };

  explicit FinderPair(const uint8_t* window)
      : fast_(std::make_unique<TrieFinder>(window)),
        fastAt_(fast_->TakeCursor()),
        oracle_(std::make_unique<PlainTrie>(window)) {}

  Match Advance(uint16_t curPos, int limit) {
    const Match a = fastAt_.Advance(curPos, limit);
    const Match b = oracle_->Advance(curPos, limit);
    if (mismatch_.call < 0 && (a.length != b.length || (b.length >= 3 && a.position != b.position))) {
      mismatch_ = Mismatch{calls_, limit, a, b};
    }
    ++calls_;
    return b;
  }

  bool Agreed() const { return mismatch_.call < 0; }
  const Mismatch& First() const { return mismatch_; }
  int64_t Calls() const { return calls_; }

 private:
  std::unique_ptr<TrieFinder> fast_;
  TrieFinder::Cursor fastAt_;
  std::unique_ptr<PlainTrie> oracle_;
  int64_t calls_ = 0;
  Mismatch mismatch_;
};

// Takes the parser's codes and drops them; only the finders' answers matter.
struct DiscardingSink {
  void Literal(uint8_t) {}
  void Match(int, uint32_t) {}
  void Finish() {}
};

// Parses data as the compressor does, with both finders answering.
inline FinderPair::Mismatch CompareFinders(const uint8_t* data, size_t size, int64_t* calls = nullptr) {
  ByteSource source(data, size);
  auto window = std::make_unique<SlidingWindow>(source);
  FinderPair pair(window->Data());
  DiscardingSink sink;
  ParseLazily(*window, pair, sink);
  if (calls != nullptr) *calls = pair.Calls();
  return pair.First();
}

}  // namespace vudo::reference
