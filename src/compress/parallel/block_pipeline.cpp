#include "compress/parallel/block_pipeline.h"

#include <utility>

namespace vudo {

BlockPipeline::BlockPipeline(BitWriter& bits, std::function<void()> handed)
    : bits_(bits),
      handed_(std::move(handed)),
      codes_(new BlockCodes[Buffers]),
      filling_(&codes_[0]),
      encoder_(new BlockEncoder) {}

void BlockPipeline::WriteNext(std::unique_lock<std::mutex>& lock) {
  writing_ = true;
  const uint64_t block = written_;
  lock.unlock();
  std::exception_ptr failure;
  try {
    encoder_->Write(bits_, codes_[block % Buffers]);
  } catch (...) {
    failure = std::current_exception();
  }
  lock.lock();
  writing_ = false;
  if (failure != nullptr) {
    failure_ = failure;
  } else {
    ++written_;
  }
  changed_.notify_all();
}

void BlockPipeline::WriteDownTo(std::unique_lock<std::mutex>& lock, uint64_t most) {
  while (failure_ == nullptr && handedOn_ - written_ >= most) {
    if (writing_) {
      changed_.wait(lock);
    } else {
      WriteNext(lock);
    }
  }
  if (failure_ != nullptr) std::rethrow_exception(failure_);
}

// Block i fills buffer i % Buffers, which is free once block i - Buffers
// has been written.
void BlockPipeline::Hand() {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    ++handedOn_;
    WriteDownTo(lock, Buffers);
    filling_ = &codes_[handedOn_ % Buffers];
  }
  filling_->Clear();
  if (handed_) handed_();
}

void BlockPipeline::Finish() {
  Hand();
  std::unique_lock<std::mutex> lock(mutex_);
  WriteDownTo(lock, 1);
}

bool BlockPipeline::Waiting() {
  std::lock_guard<std::mutex> lock(mutex_);
  return !writing_ && failure_ == nullptr && written_ < handedOn_;
}

bool BlockPipeline::WriteOne() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (writing_ || failure_ != nullptr || written_ == handedOn_) return false;
  WriteNext(lock);
  return true;
}

}  // namespace vudo
