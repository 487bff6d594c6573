// A block writer that hands each full block to a thread of its own to be
// written, while the parser goes on filling the next one. Blocks are cut
// where the one-thread writer cuts them (BlockCodes) and written in order.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "compress/bit_writer.h"
#include "compress/block_writer.h"
#include "format/format.h"

namespace vudo {

class BlockPipeline {
 public:
  explicit BlockPipeline(BitWriter& bits);
  ~BlockPipeline();
  BlockPipeline(const BlockPipeline&) = delete;
  BlockPipeline& operator=(const BlockPipeline&) = delete;

  // Starts the writing thread; without one (false), blocks are written in
  // place.
  bool Start();

  void Literal(uint8_t byte) { Queue(byte, 0); }
  void Match(int length, uint32_t distanceField) {
    Queue(static_cast<uint16_t>(format::MatchSymbol(length)), static_cast<uint16_t>(distanceField));
  }
  // Writes the last block and waits for all of them; a failure of the
  // writing thread comes out here (or at an earlier block).
  void Finish();

 private:
  static constexpr int Buffers = 4;

  void Queue(uint16_t symbol, uint16_t distanceField) {
    if (filling_->Add(symbol, distanceField)) return;
    Hand();
    filling_->Add(symbol, distanceField);
  }
  void Hand();
  void Write();
  void Stop();

  BitWriter& bits_;
  std::unique_ptr<BlockCodes[]> codes_;
  BlockCodes* filling_;
  std::unique_ptr<BlockEncoder> encoder_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t handed_ = 0;   // blocks given to the thread
  uint64_t written_ = 0;  // blocks it has written
  bool stopping_ = false;
  std::exception_ptr failure_;
};

}  // namespace vudo
