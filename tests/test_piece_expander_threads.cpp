// Expander objects are independent: several threads, each with its own,
// expand at once and each gets its own stream's bytes.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "support/piece_support.h"
#include "support/test_support.h"
#include "vudo.h"

namespace {

using vudo_test::Bytes;
using vudo_test::Expanded;
using vudo_test::ExpandInPieces;
using vudo_test::kPatterns;

TEST(PieceExpanderThreads, IndependentExpandersOnSeveralThreadsAgree) {
  std::vector<Bytes> inputs, streams;
  for (uint32_t k = 0; k < 6; ++k) {
    inputs.push_back(k % 2 ? vudo_test::TextLike(300000, k) : vudo_test::Records(300000, k));
    streams.push_back(vudo_test::Compress(inputs.back()).bytes);
  }
  // Each thread writes only its own element, so no lock is needed; a vector<bool> would pack
  // neighbours into shared bytes and make these writes race.
  std::vector<int> good(inputs.size(), 0);
  std::vector<std::thread> threads;
  for (size_t k = 0; k < inputs.size(); ++k) {
    // k is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, k] {
      VudoExpander* e = VudoExpanderCreate();
      for (int round = 0; round < 3; ++round) {
        VudoExpanderReset(e);
        // The last argument differs for every thread and round: k = 2 in round 1 passes 21, and
        // round stays below 10, so none coincide.
        const Expanded x = ExpandInPieces(e, streams[k], kPatterns[4], kPatterns[round % 3],
                                          true, static_cast<uint32_t>(k * 10 + round));
        good[k] += x.result == VUDO_STREAM_END && x.bytes == inputs[k];
      }
      VudoExpanderFree(e);
    });
  }
  // Joining first makes every count final and visible before it is read below.
  for (auto& t : threads) t.join();
  for (size_t k = 0; k < inputs.size(); ++k) EXPECT_EQ(good[k], 3) << "input " << k;
}

}  // namespace
