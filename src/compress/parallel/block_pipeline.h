// A block writer that hands each full block on to be written while the
// parser goes on filling the next one. Blocks are cut where the one-thread
// writer cuts them (BlockCodes) and written in order, one at a time: by any
// thread that calls WriteOne, and by the parsing thread itself when every
// buffer is full and at the end.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

#include "compress/bit_writer.h"
#include "compress/block_writer.h"
#include "format/format.h"

namespace vudo {

class BlockPipeline {
 public:
  // handed: called on the parsing thread, with no lock held, whenever a
  // block has been handed on, so that other threads may come and write it.
  BlockPipeline(BitWriter& bits, std::function<void()> handed);
  BlockPipeline(const BlockPipeline&) = delete;
  BlockPipeline& operator=(const BlockPipeline&) = delete;

  void Literal(uint8_t byte) { Queue(byte, 0); }
  void Match(int length, uint32_t distanceField) {
    Queue(static_cast<uint16_t>(format::MatchSymbol(length)), static_cast<uint16_t>(distanceField));
  }
  // Writes the last block and whatever is still waiting; a failure to
  // write, on whichever thread, comes out here (or at an earlier block).
  void Finish();

  // For other threads: whether a block waits that no thread is writing,
  // and writing it (false when there was none).
  bool Waiting();
  bool WriteOne();

 private:
  static constexpr int Buffers = 4;

  void Queue(uint16_t symbol, uint16_t distanceField) {
    if (filling_->Add(symbol, distanceField)) return;
    Hand();
    filling_->Add(symbol, distanceField);
  }
  void Hand();
  // Writes the oldest waiting block, with the lock let go meanwhile.
  void WriteNext(std::unique_lock<std::mutex>& lock);
  // Writes (or waits for the thread that writes) until fewer than `most`
  // blocks are handed and unwritten.
  void WriteDownTo(std::unique_lock<std::mutex>& lock, uint64_t most);

  BitWriter& bits_;
  const std::function<void()> handed_;
  std::unique_ptr<BlockCodes[]> codes_;
  BlockCodes* filling_;
  std::unique_ptr<BlockEncoder> encoder_;
  std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t handedOn_ = 0;  // blocks handed on
  uint64_t written_ = 0;   // blocks written
  bool writing_ = false;   // a thread is writing block written_
  std::exception_ptr failure_;
};

}  // namespace vudo
