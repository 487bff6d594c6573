#include "compress/levels/level_threads.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "compress/bit_writer.h"
#include "compress/levels/block_budget.h"
#include "compress/levels/chunk_reader.h"
#include "compress/levels/level_compressor.h"
#include "format/format.h"

namespace vudo::levels {

size_t ChunkRoom(size_t length) {
  // The chunk budget of block_budget.h, a partial byte and the padding.
  const uint64_t bits = MostCodeBitsPerByte * length + MostTableBits * ((length + FullBlockBytes - 1) / FullBlockBytes);
  return static_cast<size_t>(bits / 8 + 2);
}

namespace {

struct Slot {
  std::unique_ptr<uint8_t[]> input;  // the chunk behind its dictionary, when read in
  std::unique_ptr<uint8_t[]> room;   // its blocks
  const uint8_t* base = nullptr;     // where the chunk is: input, or the bytes in memory
  size_t chunk = 0;
  size_t begin = 0, end = 0;  // the chunk within base
  uint64_t bits = 0;          // of the chunk's blocks, once done
  bool done = false;
};

// The chunks of one call and the slots they pass through. The mutex
// guards next_, read_, failure_ and every slot's base, chunk, begin, end,
// bits and done. A slot's input and room belong to the caller while
// it reads the chunk in, to the worker that took it until done, then to
// the caller until joined.
class ChunkRun {
 public:
  ChunkRun(ChunkReader& reader, int level, int workers)
      : reader_(reader), chunks_(reader.Chunks()), slots_(static_cast<size_t>(2 * workers)) {
    for (Slot& slot : slots_) {
      if (!reader.InMemory()) slot.input.reset(new uint8_t[ChunkReader::RoomBytes]);
      slot.room.reset(new uint8_t[ChunkRoom(ChunkBytes)]);
    }
    writers_.reserve(static_cast<size_t>(workers));
    for (int w = 0; w < workers; ++w) writers_.push_back(std::make_unique<ChunkWriter>(level));
  }

  // A worker's loop: take the next chunk once it is read in, compress it.
  void Work(ChunkWriter& writer) {
    for (;;) {
      Slot* slot;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return failure_ || next_ >= chunks_ || next_ < read_; });
        if (failure_ || next_ >= chunks_) return;
        slot = &slots_[next_++ % slots_.size()];
      }
      uint64_t bits = 0;
      try {
        bits = Compress(writer, *slot);
      } catch (...) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!failure_) failure_ = std::current_exception();
        changed_.notify_all();
        return;
      }
      std::lock_guard<std::mutex> lock(mutex_);
      slot->bits = bits;
      slot->done = true;
      changed_.notify_all();
    }
  }

  // The caller's part: start the workers, read the chunks in and join
  // their bits in order.
  void Run(const uint8_t* header, ByteSink& dest) {
    std::unique_ptr<BitWriter> bits(new BitWriter(dest));
    std::vector<std::thread> threads;
    threads.reserve(writers_.size());
    for (auto& writer : writers_) {
      try {
        threads.emplace_back([this, w = writer.get()] { Work(*w); });
      } catch (...) {
        break;  // the threads already started do the work
      }
    }
    if (threads.empty()) {
      // No thread at all: the caller compresses, as on one thread.
      dest.Write(header, format::HeaderBytes);
      Slot& slot = slots_[0];
      for (size_t c = 0; c < chunks_; ++c) {
        slot.base = reader_.Next(slot.input.get(), slot.begin, slot.end);
        writers_[0]->Write(slot.base, slot.begin, slot.end, *bits);
      }
      bits->Finish();
      return;
    }
    std::exception_ptr failure;
    try {
      dest.Write(header, format::HeaderBytes);
      ReadAndJoin(*bits);
      bits->Finish();
    } catch (...) {
      // A read or the sink failed, or a worker did: the workers stop at
      // their next chunk.
      failure = std::current_exception();
      std::lock_guard<std::mutex> lock(mutex_);
      if (!failure_) failure_ = failure;
      changed_.notify_all();
    }
    for (std::thread& t : threads) t.join();
    if (failure) std::rethrow_exception(failure);
  }

 private:
  // Reads chunks into the free slots, then joins the next one when it is
  // done, until every chunk is joined; a worker's failure is thrown here.
  void ReadAndJoin(BitWriter& bits) {
    size_t read = 0;
    for (size_t c = 0; c < chunks_; ++c) {
      // The slot of chunk `read` is free once the chunk a window before it
      // is joined, and no worker takes `read` before it is published.
      for (; read < chunks_ && read < c + slots_.size(); ++read) {
        Slot& slot = slots_[read % slots_.size()];
        size_t begin, end;
        const uint8_t* base = reader_.Next(slot.input.get(), begin, end);
        std::lock_guard<std::mutex> lock(mutex_);
        slot.base = base;
        slot.chunk = read;
        slot.begin = begin;
        slot.end = end;
        slot.done = false;
        read_ = read + 1;
        changed_.notify_all();
      }
      Slot& slot = slots_[c % slots_.size()];
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return failure_ || (slot.done && slot.chunk == c); });
        if (failure_) std::rethrow_exception(failure_);
      }
      AppendBits(bits, slot.room.get(), slot.bits);
      std::lock_guard<std::mutex> lock(mutex_);
      slot.done = false;
    }
  }

  // The slot's chunk into its room; returns the bits of its blocks (the
  // last byte padded with zeros).
  static uint64_t Compress(ChunkWriter& writer, const Slot& slot) {
    BufferSink sink(slot.room.get(), ChunkRoom(slot.end - slot.begin));
    // On the stack: once the stream has begun nothing is allocated, so no
    // failure can leave a caller's buffer half written.
    BitWriter bits(sink);
    writer.Write(slot.base, slot.begin, slot.end, bits);
    const uint64_t count = sink.Total() * 8 + bits.HeldBits();
    bits.Finish();
    return count;
  }

  ChunkReader& reader_;
  size_t chunks_;
  std::vector<Slot> slots_;
  std::vector<std::unique_ptr<ChunkWriter>> writers_;
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t next_ = 0;  // the next chunk a worker takes
  size_t read_ = 0;  // chunks read in so far
  std::exception_ptr failure_;
};

}  // namespace

void WriteChunksOnThreads(ChunkReader& reader, int level, int threads, const uint8_t* header, ByteSink& dest) {
  const int workers = static_cast<int>(std::min<size_t>(static_cast<size_t>(threads), reader.Chunks()));
  std::unique_ptr<ChunkRun> run(new ChunkRun(reader, level, workers));
  run->Run(header, dest);
}

}  // namespace vudo::levels
