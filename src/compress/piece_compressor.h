// A compression taken and given in pieces. The stream's code reads a
// ByteInput and writes a ByteSink from start to end and cannot stop in the
// middle, so it runs on a worker thread of this object's own, whose Read
// blocks until the caller has handed enough input and whose Write blocks
// while the output staging is full. The caller's thread and the worker take
// turns (a handoff): a call of Compress returns only once the worker waits
// for input or output room that the call cannot give, or the stream is done.
//
//   caller thread                               worker thread
//   -------------                               -------------
//   Start(size) ---- posts the job ----------->  CompressStream(input, output)
//       waits  <---- blocked in Read ---------       input.Read: staging short
//   Compress(in, out)
//       in -> input staging (64 KiB)
//       output staging -> out
//       staging full: wakes the worker ------->       Read returns, compresses
//       waits  <---- blocked in Write --------        output.Write: staging full
//       output staging -> out; out full:
//   returns GoesOn (the worker stays blocked)
//   ...
//       waits  <---- the job is done ---------  waits for the next job
//   returns End once the staging is drained
//
// A piece that fits in the staging returns without waking the worker, so
// that pieces of 1 byte do not cost a thread switch each: the worker is
// woken once the input staging is full (or holds the rest of the declared
// input), or once the output staging has been drained.
//
// With more threads (level 6 above 1 MiB, or levels cut into several
// chunks) the compression starts its own as CompressIt does; any of them
// may read or write (one reader and one writer at a time, as the stream
// code does), and the caller waits only while none is blocked on it.
//
// Abandoning (Start again, a failure, or the destructor) sets the abort
// flag: a Read or Write that is blocked, or comes later, throws Abandoned,
// which unwinds the compression with its threads as a file error would; the
// caller waits until the job has ended. The worker thread itself lives from
// the first Start to the destructor.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/streams.h"

namespace vudo {

class PieceCompressor {
 public:
  // What a call ends with.
  enum class Step {
    GoesOn,     // more input or more output room wanted
    End,        // the whole stream is out
    WrongSize,  // more or less input than declared, or a size out of range
    RunFailed,  // no stream started, memory short, no thread
  };

  // Either staging buffer: large enough that a handoff costs little beside
  // the bytes it moves, small beside the compression's own memory.
  static constexpr size_t StagingBytes = 64 * 1024;

  // level 1-9 (the caller checks it). Allocates the staging: may throw
  // std::bad_alloc.
  explicit PieceCompressor(int level);
  // Abandons a stream in progress and joins the worker.
  ~PieceCompressor();
  PieceCompressor(const PieceCompressor&) = delete;
  PieceCompressor& operator=(const PieceCompressor&) = delete;

  // Begins a stream of size bytes (0 to INT32_MAX, else WrongSize) on up
  // to threads threads, abandoning the one before. GoesOn, or the failure,
  // which stays until the next Start.
  Step Start(int64_t size, int threads);

  // Takes input from in[0, inSize) and gives output into out[0, outRoom);
  // inTaken and outGiven say how much. last: in ends the input.
  Step Compress(const uint8_t* in, size_t inSize, size_t& inTaken, uint8_t* out, size_t outRoom,
                size_t& outGiven, bool last);

  // Ends a started stream as failed (RunFailed until the next Start), for
  // a call that could not be made (a null buffer).
  void FailStream();

 private:
  class Ring;
  class StagedInput;
  class StagedOutput;
  struct Abandoned {};

  enum class Phase {
    Idle,      // no job: none started, ended by abandoning, or a failure
    Posted,    // a job waits for the worker to take it
    Running,   // the worker compresses
    Finished,  // the job wrote its whole stream (some may still be staged)
    Failed,    // the job threw (memory, threads)
  };

  void WorkerLoop();
  void Run(int threads);
  // Both with the mutex held.
  void AbandonJob(std::unique_lock<std::mutex>& lock);
  Step Fail(std::unique_lock<std::mutex>& lock, Step failure);
  bool ReaderCanGo() const;
  bool WriterCanGo() const;
  // The worker waits on the caller (or has stopped).
  bool WorkerStopped() const;

  const int level_;

  // The mutex guards everything below. The caller's thread owns the
  // declared size, the failure and started_; the worker's threads own
  // taken_ and the waiting flags; given_, the rings and the phase pass
  // between them under the mutex.
  std::mutex mutex_;
  // The worker's threads wait on workerWake_ (for a job, for input staged,
  // for room), the caller on callerWake_ (for the worker to block or end),
  // so that neither wakes the other for nothing.
  std::condition_variable workerWake_;
  std::condition_variable callerWake_;
  std::unique_ptr<Ring> input_;      // handed by the caller, not yet read
  std::unique_ptr<Ring> output_;     // written by the job, not yet given
  Phase phase_ = Phase::Idle;
  int threads_ = 1;                  // of the posted job
  bool started_ = false;
  bool abort_ = false;
  bool quit_ = false;
  Step failure_ = Step::GoesOn;      // GoesOn: none
  uint64_t declared_ = 0;
  uint64_t given_ = 0;               // bytes handed by the caller
  uint64_t taken_ = 0;               // bytes read by the job
  bool readerWaiting_ = false;       // a Read waits for input staged
  bool writerWaiting_ = false;       // a Write waits for the staging drained

  std::thread worker_;               // started at the first Start
};

}  // namespace vudo
