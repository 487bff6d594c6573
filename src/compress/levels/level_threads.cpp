#include "compress/levels/level_threads.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "compress/bit_writer.h"
#include "compress/levels/block_budget.h"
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
  std::unique_ptr<uint8_t[]> room;
  size_t chunk = 0;
  uint64_t bits = 0;  // of the chunk's blocks, once done
  bool done = false;
};

// The chunks of one call and the slots they pass through. The mutex
// guards next_, joined_, failure_ and every slot's chunk, bits and done;
// a slot's room belongs to the worker that took its chunk until done, then
// to the caller until it is joined.
class ChunkRun {
 public:
  ChunkRun(const uint8_t* data, size_t n, int level, int workers)
      : data_(data), n_(n), chunks_((n + ChunkBytes - 1) / ChunkBytes),
        slots_(static_cast<size_t>(2 * workers)) {
    for (Slot& slot : slots_) slot.room.reset(new uint8_t[ChunkRoom(ChunkBytes)]);
    writers_.reserve(static_cast<size_t>(workers));
    for (int w = 0; w < workers; ++w) writers_.push_back(std::make_unique<ChunkWriter>(level));
  }

  // A worker's loop: take the next chunk when its slot is free, compress.
  void Work(ChunkWriter& writer) {
    for (;;) {
      size_t c;
      Slot* slot;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return failure_ || next_ >= chunks_ || next_ < joined_ + slots_.size(); });
        if (failure_ || next_ >= chunks_) return;
        c = next_++;
        slot = &slots_[c % slots_.size()];
        slot->chunk = c;
        slot->done = false;
      }
      uint64_t bits = 0;
      try {
        bits = Compress(writer, c, slot->room.get());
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

  // The caller's part: start the workers, join every chunk in order.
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
      for (size_t c = 0; c < chunks_; ++c) writers_[0]->Write(data_, c * ChunkBytes, End(c), *bits);
      bits->Finish();
      return;
    }
    std::exception_ptr failure;
    try {
      dest.Write(header, format::HeaderBytes);
      JoinAll(*bits);
      bits->Finish();
    } catch (...) {
      // The sink failed (memory, for one): the workers stop at their next chunk.
      failure = std::current_exception();
      std::lock_guard<std::mutex> lock(mutex_);
      if (!failure_) failure_ = failure;
      changed_.notify_all();
    }
    for (std::thread& t : threads) t.join();
    if (failure) std::rethrow_exception(failure);
  }

 private:
  size_t End(size_t c) const { return std::min(n_, (c + 1) * ChunkBytes); }

  // Every chunk's bits onto bits, in order, as the workers finish them; a
  // worker's failure is thrown here.
  void JoinAll(BitWriter& bits) {
    for (size_t c = 0; c < chunks_; ++c) {
      Slot& slot = slots_[c % slots_.size()];
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return failure_ || (slot.done && slot.chunk == c); });
        if (failure_) std::rethrow_exception(failure_);
      }
      Join(slot.room.get(), slot.bits, bits);
      std::lock_guard<std::mutex> lock(mutex_);
      slot.done = false;
      ++joined_;
      changed_.notify_all();
    }
  }

  // The chunk's blocks into room; returns their bits (the last byte
  // padded with zeros).
  uint64_t Compress(ChunkWriter& writer, size_t c, uint8_t* room) {
    const size_t begin = c * ChunkBytes;
    BufferSink sink(room, ChunkRoom(End(c) - begin));
    // On the stack: once the stream has begun nothing is allocated, so no
    // failure can leave a caller's buffer half written.
    BitWriter bits(sink);
    writer.Write(data_, begin, End(c), bits);
    const uint64_t count = sink.Total() * 8 + bits.HeldBits();
    bits.Finish();
    return count;
  }

  // Appends count bits, most significant first from bytes, to bits.
  static void Join(const uint8_t* bytes, uint64_t count, BitWriter& bits) {
    size_t i = 0;
    // A word at a time: at level 1 on 8 threads the join is the one serial
    // part, and 16 bits a call made it a third of a chunk's time.
    for (; count >= 32; count -= 32, i += 4) {
      uint32_t word;
      std::memcpy(&word, bytes + i, 4);
      bits.Write(32, __builtin_bswap32(word));
    }
    for (; count >= 16; count -= 16, i += 2) bits.Write(16, static_cast<unsigned>(bytes[i] << 8 | bytes[i + 1]));
    if (count >= 8) {
      bits.Write(8, bytes[i++]);
      count -= 8;
    }
    if (count > 0) bits.Write(static_cast<unsigned>(count), static_cast<unsigned>(bytes[i] >> (8 - count)));
  }

  const uint8_t* data_;
  size_t n_;
  size_t chunks_;
  std::vector<Slot> slots_;
  std::vector<std::unique_ptr<ChunkWriter>> writers_;
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t next_ = 0;
  size_t joined_ = 0;
  std::exception_ptr failure_;
};

}  // namespace

void WriteChunksOnThreads(const uint8_t* data, size_t n, int level, int threads, const uint8_t* header,
                          ByteSink& dest) {
  const size_t chunks = (n + ChunkBytes - 1) / ChunkBytes;
  const int workers = static_cast<int>(std::min<size_t>(static_cast<size_t>(threads), chunks));
  std::unique_ptr<ChunkRun> run(new ChunkRun(data, n, level, workers));
  run->Run(header, dest);
}

}  // namespace vudo::levels
