// A block writer that hands each full block on while the parser goes on
// filling the next one. Blocks are cut where the one-thread writer cuts them
// (BlockCodes); any thread that calls WriteOne encodes a handed block into a
// room of its own, several at once, and the rooms are joined into the stream
// in order, one at a time. The parsing thread does the same work itself when
// every buffer is full and at the end.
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
  // block has been handed on, so that other threads may come and encode it.
  BlockPipeline(BitWriter& bits, std::function<void()> handed);
  BlockPipeline(const BlockPipeline&) = delete;
  BlockPipeline& operator=(const BlockPipeline&) = delete;

  // The parsing thread fills blocks through a cursor (block_writer.h).
  using Cursor = CodeCursor<BlockPipeline>;
  // The encoding threads count the frequencies (BlockCodes::CountQueued):
  // counted while parsing, they took the parsing thread 11% longer on an
  // image (15 threads), where that thread is what the call waits for.
  static constexpr bool CountsAsItGoes = false;
  Cursor TakeCursor() { return Cursor(*this, *filling_); }
  void Resume(const Cursor& at) { at.Put(); }
  // Writes the last block and whatever is still waiting; a failure to
  // write, on whichever thread, comes out here (or at an earlier block).
  void Finish();

  // For other threads: whether a block waits to be encoded or joined, and
  // doing that (false when there was nothing to do).
  bool Waiting();
  bool WriteOne();

 private:
  // Encoding a block takes about as long as parsing it (an image, on 8
  // threads), so with blocks in flight the parser need not wait. While the
  // other threads still search, blocks pile up: with 8 buffers the parser
  // then encoded them itself, a third of its time on an image (perf, 8
  // threads); with 32 it never did, and the call took 5-7% less at 8 and
  // 15 threads, for 1.3 MB more.
  static constexpr int Buffers = 32;
  // Every queued byte codes to at most 16 bits (a literal is one byte and
  // one code; a match three bytes and at most MaxCodeBits), and the code
  // count and tables take under 1800 bytes.
  static constexpr size_t RoomBytes = 2 * BlockCodes::QueueSize + 2048;

  struct Block {
    BlockCodes codes;
    BlockEncoder encoder;
    std::unique_ptr<uint8_t[]> room{new uint8_t[RoomBytes]};
    uint64_t bits = 0;     // in room, once encoded
    bool encoded = false;  // guarded
  };

  friend Cursor;
  BlockCodes& Full() {
    Hand();
    return *filling_;
  }
  void Hand();
  Block& Of(uint64_t block) const { return blocks_[block % Buffers]; }
  // With the lock held: the next block in order is encoded and nobody joins.
  bool CanJoin() const { return !joining_ && joined_ < taken_ && Of(joined_).encoded; }
  // With the lock held, each lets go of it meanwhile: encodes the next
  // handed block, or joins the encoded ones that are next in order; false
  // when neither could be done.
  bool EncodeNext(std::unique_lock<std::mutex>& lock);
  bool JoinReady(std::unique_lock<std::mutex>& lock);
  // Encodes and joins (or waits for the threads that do) until fewer than
  // `most` blocks are handed and not joined.
  void WriteDownTo(std::unique_lock<std::mutex>& lock, uint64_t most);

  BitWriter& bits_;
  const std::function<void()> handed_;
  const std::unique_ptr<Block[]> blocks_;
  BlockCodes* filling_;  // the parsing thread's
  std::mutex mutex_;
  std::condition_variable changed_;  // the parsing thread waits on it
  // Guarded:
  uint64_t handedOn_ = 0;  // blocks handed on
  uint64_t taken_ = 0;     // blocks taken to be encoded
  uint64_t joined_ = 0;    // blocks in the stream
  int encoders_ = 0;       // threads encoding a block now
  bool joining_ = false;   // a thread joins block joined_
  std::exception_ptr failure_;
};

}  // namespace vudo
