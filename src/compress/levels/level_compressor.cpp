/*
 * Cuts an input into chunks and writes them as one stream at any level but 6. Both entry points
 * wrap their input in a ChunkReader and meet in CompressChunks, which either runs the chunks in
 * order through one ChunkWriter and one BitWriter or hands them to the threaded path. A
 * ChunkWriter keeps the finder or parser of its level from chunk to chunk.
 */
#include "compress/levels/level_compressor.h"

#include <algorithm>

#include "compress/block_writer.h"
#include "compress/levels/chain_finder.h"
#include "compress/levels/chunk_reader.h"
#include "compress/levels/fast_parser.h"
#include "compress/levels/hash_finder.h"
#include "compress/levels/level_params.h"
#include "compress/levels/level_threads.h"
#include "compress/levels/near_optimal_parser.h"
#include "format/format.h"

namespace vudo::levels {

// The finder (or parser) of this writer's level; the others stay empty.
struct ChunkWriter::Finders {
  // Write picks its path by which pointer is set, with nearOptimal as the fall-through, so exactly
  // one must be.
  std::unique_ptr<HashFinder<1>> hash1;
  std::unique_ptr<HashFinder<2>> hash2;
  std::unique_ptr<ChainFinder> chain;
  std::unique_ptr<NearOptimalParser> nearOptimal;
};

ChunkWriter::ChunkWriter(int level) : level_(level), finders_(new Finders) {
  const LevelParams p = ParamsOf(level);
  switch (p.finder) {
    case FinderKind::Hash:
      // HashFinder ignores the depth passed to Find, so the ways are fixed here: level 1 has depth
      // 1, level 2 has depth 2.
      if (p.depth == 1) {
        finders_->hash1.reset(new HashFinder<1>);
      } else {
        finders_->hash2.reset(new HashFinder<2>);
      }
      break;
    case FinderKind::Chain:
      finders_->chain.reset(new ChainFinder);
      break;
    case FinderKind::Tree:
      finders_->nearOptimal.reset(new NearOptimalParser(p));
      break;
  }
}

// Defined here because unique_ptr needs the complete Finders to delete it.
ChunkWriter::~ChunkWriter() = default;

// Counts the BlockWriter that WriteFast puts on the stack, but not the BitWriter or the room a
// chunk is read into.
size_t ChunkWriter::WorkingBytes(int level) {
  const LevelParams p = ParamsOf(level);
  const size_t blocks = sizeof(BlockWriter);
  switch (p.finder) {
    case FinderKind::Hash:
      return blocks + (p.depth == 1 ? sizeof(HashFinder<1>) : sizeof(HashFinder<2>));
    case FinderKind::Chain:
      return blocks + sizeof(ChainFinder);
    case FinderKind::Tree:
      break;
  }
  return NearOptimalParser::WorkingBytes() + sizeof(BlockCodes) + sizeof(BlockEncoder);
}

namespace {

template <typename Finder>
void WriteFast(const uint8_t* base, int32_t first, int32_t last, const LevelParams& params, Finder& finder,
               BitWriter& bits) {
  // Positions left from the last chunk are relative to another base and would pass for candidates
  // here.
  finder.Reset();
  for (int32_t p = 0; p < first; ++p) {
    // Hash4 reads 4 bytes: with a 1-byte chunk behind 8192, last is 8193, so 8189 is entered and
    // 8190 is not.
    if (last - p >= 4) finder.Insert(base, p);
  }
  // On the stack: nothing is allocated once the stream has begun.
  BlockWriter blocks(bits);
  ParseFast(base, first, last, finder, params, blocks);
  blocks.Finish();
}

}  // namespace

void ChunkWriter::Write(const uint8_t* data, size_t begin, size_t end, BitWriter& bits) {
  // Positions count from the dictionary's start: begin 10000 gives dictStart 1808 and first 8192.
  const size_t dictStart = begin > static_cast<size_t>(format::WindowSize) ? begin - format::WindowSize : 0;
  const uint8_t* base = data + dictStart;
  const int32_t first = static_cast<int32_t>(begin - dictStart);
  const int32_t last = static_cast<int32_t>(end - dictStart);
  const LevelParams p = ParamsOf(level_);
  if (finders_->hash1) {
    WriteFast(base, first, last, p, *finders_->hash1, bits);
  } else if (finders_->hash2) {
    WriteFast(base, first, last, p, *finders_->hash2, bits);
  } else if (finders_->chain) {
    WriteFast(base, first, last, p, *finders_->chain, bits);
  } else {
    finders_->nearOptimal->WriteChunk(data, dictStart, begin, end, bits);
  }
}

namespace {

void CompressChunks(ChunkReader& reader, ByteSink& dest, int level, int threads) {
  uint8_t header[format::HeaderBytes];
  // Keeps the low 32 bits of the size: 3000000000 is passed as -1294967296.
  format::StoreHeader(header, static_cast<int32_t>(static_cast<uint32_t>(reader.Size())));
  if (threads > 1 && reader.Chunks() > 1) {
    WriteChunksOnThreads(reader, level, threads, header, dest);
    return;
  }
  // Everything is taken before the first byte goes out, so a lack of
  // memory leaves dest untouched.
  std::unique_ptr<ChunkWriter> writer(new ChunkWriter(level));
  // In memory, Next returns a pointer into the data and never touches the room.
  std::unique_ptr<uint8_t[]> room(reader.InMemory() ? nullptr : new uint8_t[ChunkReader::RoomBytes]);
  std::unique_ptr<BitWriter> bits(new BitWriter(dest));
  dest.Write(header, format::HeaderBytes);
  if (reader.Chunks() == 0) {
    // The empty input: one block of no codes, as the exact stream has it.
    BlockWriter(*bits).Finish();
  }
  for (size_t c = 0; c < reader.Chunks(); ++c) {
    size_t begin, end;
    const uint8_t* base = reader.Next(room.get(), begin, end);
    writer->Write(base, begin, end, *bits);
  }
  // Only after the last chunk, since finishing pads the last byte and chunks join bit to bit.
  bits->Finish();
}

}  // namespace

void CompressStreamAtLevel(ByteInput& source, ByteSink& dest, int level, int threads) {
  ChunkReader reader(source);
  CompressChunks(reader, dest, level, threads);
}

void CompressAtLevel(const uint8_t* data, size_t n, ByteSink& dest, int level, int threads) {
  ChunkReader reader(data, n);
  CompressChunks(reader, dest, level, threads);
}

}  // namespace vudo::levels
