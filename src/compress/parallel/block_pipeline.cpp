#include "compress/parallel/block_pipeline.h"

#include <utility>

#include "platform/streams.h"

namespace vudo {

BlockPipeline::BlockPipeline(BitWriter& bits, std::function<void()> handed)
    : bits_(bits),
      handed_(std::move(handed)),
      blocks_(new Block[Buffers]),
      filling_(&blocks_[0].codes) {}

bool BlockPipeline::EncodeNext(std::unique_lock<std::mutex>& lock) {
  if (failure_ != nullptr || taken_ == handedOn_) return false;
  Block& block = Of(taken_++);
  ++encoders_;
  lock.unlock();
  std::exception_ptr failure;
  try {
    BufferSink sink(block.room.get(), RoomBytes);
    BitWriter bits(sink);
    block.codes.CountQueued();
    block.encoder.Write(bits, block.codes);
    block.bits = sink.Total() * 8 + bits.HeldBits();
    bits.Finish();
  } catch (...) {
    failure = std::current_exception();
  }
  lock.lock();
  --encoders_;
  if (failure != nullptr && failure_ == nullptr) failure_ = failure;
  block.encoded = true;
  JoinReady(lock);
  changed_.notify_all();
  return true;
}

bool BlockPipeline::JoinReady(std::unique_lock<std::mutex>& lock) {
  bool joined = false;
  while (failure_ == nullptr && CanJoin()) {
    joining_ = true;
    Block& block = Of(joined_);
    lock.unlock();
    std::exception_ptr failure;
    try {
      AppendBits(bits_, block.room.get(), block.bits);
    } catch (...) {
      failure = std::current_exception();
    }
    lock.lock();
    joining_ = false;
    block.encoded = false;
    if (failure != nullptr) {
      failure_ = failure;
    } else {
      ++joined_;
    }
    joined = true;
  }
  if (joined) changed_.notify_all();
  return joined;
}

void BlockPipeline::WriteDownTo(std::unique_lock<std::mutex>& lock, uint64_t most) {
  while (failure_ == nullptr && handedOn_ - joined_ >= most) {
    if (!EncodeNext(lock) && !JoinReady(lock)) changed_.wait(lock);
  }
  if (failure_ != nullptr) std::rethrow_exception(failure_);
}

// Block i fills buffer i % Buffers, which is free once block i - Buffers
// has been joined.
//
// A thread that encodes takes the next block when it is done, so a block
// handed on while one encodes wakes nobody unless others wait too: waking a
// thread for every block cost the parser (the calling thread) a fifth of
// its time in the kernel on an image (15 threads).
void BlockPipeline::Hand() {
  bool wake;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    ++handedOn_;
    WriteDownTo(lock, Buffers);
    filling_ = &Of(handedOn_).codes;
    wake = encoders_ == 0 || handedOn_ - taken_ >= 2;
  }
  filling_->Clear();
  if (wake && handed_) handed_();
}

void BlockPipeline::Finish() {
  Hand();
  std::unique_lock<std::mutex> lock(mutex_);
  WriteDownTo(lock, 1);
}

bool BlockPipeline::Waiting() {
  std::lock_guard<std::mutex> lock(mutex_);
  return failure_ == nullptr && (taken_ < handedOn_ || CanJoin());
}

bool BlockPipeline::WriteOne() {
  std::unique_lock<std::mutex> lock(mutex_);
  return EncodeNext(lock) || JoinReady(lock);
}

}  // namespace vudo
