#include "compress/block_pipeline.h"

namespace vudo {

BlockPipeline::BlockPipeline(BitWriter& bits)
    : bits_(bits), codes_(new BlockCodes[Buffers]), filling_(&codes_[0]), encoder_(new BlockEncoder) {}

BlockPipeline::~BlockPipeline() { Stop(); }

bool BlockPipeline::Start() {
  try {
    thread_ = std::thread([this] { Write(); });
    return true;
  } catch (...) {
    return false;
  }
}

void BlockPipeline::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

// Block i fills buffer i % Buffers, which is free once block i - Buffers
// has been written.
void BlockPipeline::Hand() {
  if (!thread_.joinable()) {
    encoder_->Write(bits_, *filling_);
    filling_->Clear();
    return;
  }
  {
    std::unique_lock<std::mutex> lock(mutex_);
    ++handed_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return failure_ != nullptr || handed_ - written_ < Buffers; });
    if (failure_ != nullptr) std::rethrow_exception(failure_);
    filling_ = &codes_[handed_ % Buffers];
  }
  filling_->Clear();
}

void BlockPipeline::Finish() {
  Hand();
  if (!thread_.joinable()) return;
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return failure_ != nullptr || written_ == handed_; });
  if (failure_ != nullptr) std::rethrow_exception(failure_);
}

void BlockPipeline::Write() {
  for (;;) {
    uint64_t block;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return stopping_ || written_ < handed_; });
      if (written_ == handed_) return;
      block = written_;
    }
    try {
      encoder_->Write(bits_, codes_[block % Buffers]);
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex_);
      failure_ = std::current_exception();
      changed_.notify_all();
      return;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++written_;
    }
    changed_.notify_all();
  }
}

}  // namespace vudo
