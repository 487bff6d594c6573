#include "compress/piece_compressor.h"

#include <algorithm>
#include <cstring>

#include "compress/compressor.h"
#include "compress/levels/level_compressor.h"
#include "compress/levels/level_params.h"

namespace vudo {

// Bytes queued first in, first out in a fixed buffer.
class PieceCompressor::Ring {
 public:
  Ring() : bytes_(new uint8_t[StagingBytes]) {}

  size_t Size() const { return size_; }
  size_t Room() const { return StagingBytes - size_; }
  void Clear() { head_ = size_ = 0; }

  // Both return how many bytes moved: as many as there are, or room for.
  size_t Put(const uint8_t* from, size_t n) {
    n = std::min(n, Room());
    if (n == 0) return 0;  // from may be null then
    const size_t tail = (head_ + size_) % StagingBytes;
    const size_t first = std::min(n, StagingBytes - tail);
    std::memcpy(bytes_.get() + tail, from, first);
    std::memcpy(bytes_.get(), from + first, n - first);
    size_ += n;
    return n;
  }
  size_t Take(uint8_t* to, size_t n) {
    n = std::min(n, size_);
    if (n == 0) return 0;  // to may be null then
    const size_t first = std::min(n, StagingBytes - head_);
    std::memcpy(to, bytes_.get() + head_, first);
    std::memcpy(to + first, bytes_.get(), n - first);
    head_ = (head_ + n) % StagingBytes;
    size_ -= n;
    return n;
  }

 private:
  std::unique_ptr<uint8_t[]> bytes_;
  size_t head_ = 0;
  size_t size_ = 0;
};

// The job's input: what the caller staged, waited for as needed.
class PieceCompressor::StagedInput final : public ByteInput {
 public:
  explicit StagedInput(PieceCompressor& owner) : owner_(owner) {}

  size_t Read(uint8_t* to, size_t n) override {
    PieceCompressor& o = owner_;
    std::unique_lock lock(o.mutex_);
    size_t got = 0;
    for (;;) {
      if (o.abort_) throw Abandoned();
      const size_t take = o.input_->Take(to + got, n - got);
      got += take;
      o.taken_ += take;
      if (got == n || o.taken_ == o.declared_) return got;
      o.readerWaiting_ = true;
      o.callerWake_.notify_all();
      o.workerWake_.wait(lock, [&o] { return o.abort_ || o.ReaderCanGo(); });
      o.readerWaiting_ = false;
    }
  }

  size_t Remaining() const override {
    std::lock_guard lock(owner_.mutex_);
    return static_cast<size_t>(owner_.declared_ - owner_.taken_);
  }

 private:
  PieceCompressor& owner_;
};

// The job's output: staged for the caller, waiting while the staging is full.
class PieceCompressor::StagedOutput final : public ByteSink {
 public:
  explicit StagedOutput(PieceCompressor& owner) : owner_(owner) {}

  void Write(const uint8_t* data, size_t n) override {
    PieceCompressor& o = owner_;
    std::unique_lock lock(o.mutex_);
    for (;;) {
      if (o.abort_) throw Abandoned();
      const size_t put = o.output_->Put(data, n);
      data += put;
      n -= put;
      if (n == 0) return;
      o.writerWaiting_ = true;
      o.callerWake_.notify_all();
      o.workerWake_.wait(lock, [&o] { return o.abort_ || o.WriterCanGo(); });
      o.writerWaiting_ = false;
    }
  }

 private:
  PieceCompressor& owner_;
};

PieceCompressor::PieceCompressor(int level) : level_(level), input_(new Ring), output_(new Ring) {}

PieceCompressor::~PieceCompressor() {
  std::unique_lock lock(mutex_);
  AbandonJob(lock);
  quit_ = true;
  workerWake_.notify_all();
  lock.unlock();
  if (worker_.joinable()) worker_.join();
}

// The worker goes on only with a full staging (or the rest of the input),
// and only once the staging it filled is drained: a handoff per 64 KiB.
// Waking it as soon as its Read could be met (8 KiB for the window) took
// level 6 in pieces of 64 bytes 1.20 times as long as one call; this way
// 1.02 (bench/vudo_pieces, bible.txt, in the same run).
bool PieceCompressor::ReaderCanGo() const { return input_->Room() == 0 || given_ == declared_; }

bool PieceCompressor::WriterCanGo() const { return output_->Size() == 0; }

bool PieceCompressor::WorkerStopped() const {
  if (phase_ != Phase::Running && phase_ != Phase::Posted) return true;
  return (readerWaiting_ && !ReaderCanGo()) || (writerWaiting_ && !WriterCanGo());
}

void PieceCompressor::WorkerLoop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    workerWake_.wait(lock, [this] { return quit_ || phase_ == Phase::Posted; });
    if (quit_) return;
    phase_ = Phase::Running;
    const int threads = threads_;
    lock.unlock();
    Phase end = Phase::Finished;
    try {
      Run(threads);
    } catch (const Abandoned&) {
      end = Phase::Idle;
    } catch (...) {
      end = Phase::Failed;
    }
    lock.lock();
    phase_ = end;
    callerWake_.notify_all();
  }
}

void PieceCompressor::Run(int threads) {
  StagedInput source(*this);
  StagedOutput dest(*this);
  if (level_ == levels::ExactLevel) {
    CompressOptions options;
    options.threads = threads;
    CompressStream(source, dest, options);
  } else {
    levels::CompressStreamAtLevel(source, dest, level_, threads);
  }
}

void PieceCompressor::AbandonJob(std::unique_lock<std::mutex>& lock) {
  if (phase_ == Phase::Posted) phase_ = Phase::Idle;
  if (phase_ == Phase::Running) {
    abort_ = true;
    workerWake_.notify_all();
    callerWake_.wait(lock, [this] { return phase_ != Phase::Running; });
    abort_ = false;
  }
  phase_ = Phase::Idle;
}

PieceCompressor::Step PieceCompressor::Fail(std::unique_lock<std::mutex>& lock, Step failure) {
  failure_ = failure;
  // The job cannot end well: its memory and threads go now, not at the
  // next Start.
  AbandonJob(lock);
  return failure;
}

PieceCompressor::Step PieceCompressor::Start(int64_t size, int threads) {
  std::unique_lock lock(mutex_);
  AbandonJob(lock);
  input_->Clear();
  output_->Clear();
  started_ = true;
  failure_ = Step::GoesOn;
  declared_ = given_ = taken_ = 0;
  readerWaiting_ = writerWaiting_ = false;
  // The header holds a signed 32-bit size.
  if (size < 0 || size > INT32_MAX) return Fail(lock, Step::WrongSize);
  declared_ = static_cast<uint64_t>(size);
  if (!worker_.joinable()) {
    try {
      worker_ = std::thread([this] { WorkerLoop(); });
    } catch (...) {
      return Fail(lock, Step::RunFailed);
    }
  }
  threads_ = threads;
  phase_ = Phase::Posted;
  workerWake_.notify_all();
  // The job runs up to its first wait (header and memory), so that calls
  // find it blocked on them.
  callerWake_.wait(lock, [this] { return WorkerStopped(); });
  if (phase_ == Phase::Failed) return Fail(lock, Step::RunFailed);
  return Step::GoesOn;
}

void PieceCompressor::FailStream() {
  std::unique_lock lock(mutex_);
  if (started_ && failure_ == Step::GoesOn) Fail(lock, Step::RunFailed);
}

PieceCompressor::Step PieceCompressor::Compress(const uint8_t* in, size_t inSize, size_t& inTaken, uint8_t* out,
                                                size_t outRoom, size_t& outGiven, bool last) {
  inTaken = outGiven = 0;
  std::unique_lock lock(mutex_);
  if (!started_) return Step::RunFailed;
  if (failure_ != Step::GoesOn) return failure_;
  // Checked before anything is taken, so that a wrong piece leaves in as
  // it was.
  const uint64_t left = declared_ - given_;
  if (inSize > left || (last && inSize < left)) return Fail(lock, Step::WrongSize);
  for (;;) {
    const size_t gave = output_->Take(out + outGiven, outRoom - outGiven);
    const size_t took = input_->Put(in + inTaken, inSize - inTaken);
    outGiven += gave;
    inTaken += took;
    given_ += took;
    // Only once the worker can go on: a piece that leaves it short wakes
    // nobody.
    if ((readerWaiting_ && ReaderCanGo()) || (writerWaiting_ && WriterCanGo())) workerWake_.notify_all();
    if (phase_ == Phase::Failed || phase_ == Phase::Idle) return Fail(lock, Step::RunFailed);
    if (phase_ == Phase::Finished) {
      // The job has read the whole declared input, so none can be left.
      return output_->Size() == 0 && given_ == declared_ ? Step::End : Step::GoesOn;
    }
    if (readerWaiting_ && !ReaderCanGo() && inTaken == inSize) return Step::GoesOn;
    if (writerWaiting_ && !WriterCanGo() && outGiven == outRoom) return Step::GoesOn;
    callerWake_.wait(lock, [this] { return WorkerStopped(); });
  }
}

}  // namespace vudo
