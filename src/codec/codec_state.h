// The codec's per-run record and the operations that act on it.
//
// Every field of a codec run lives in one CodecState object. Each exported
// call makes its own, so concurrent calls never share state. The operations
// are members; their definitions are grouped by area, one source file each:
//
//   codec_state.cpp      reset, framing of a run, the 4-byte header
//   bit_io.h/.cpp        byte staging and the MSB-first bit layer
//   huffman_code.cpp     code lengths and canonical code words from counts
//   decode_table.cpp     lookup tables (with overflow trees) from lengths
//   block_encoder.cpp    queuing codes and writing blocks
//   block_decoder.cpp    reading blocks back into bytes
//   dictionary_trie.h/.cpp  the window's positions as a compressed trie
//   compress_driver.cpp  the literal/match decisions over the sliding window
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>

#include "codec/bit_reader.h"
#include "codec/corrupt_stream.h"
#include "platform/streams.h"

namespace vudo {

// Alphabets of the stream format.
inline constexpr int SymbolCount = 510;         // literals 0-255, match lengths 3-256
inline constexpr int DistanceSymbolCount = 14;  // bit length of the distance field
inline constexpr int LengthCodeSymbolCount = 19;
inline constexpr int TreeNodeEntries = 2 * SymbolCount - 1;  // 1019
inline constexpr int MaxCodeLength = 16;

// Decoding tables.
inline constexpr int SymbolIndexBits = 12;
inline constexpr int SmallIndexBits = 8;
inline constexpr int SymbolTableSize = 1 << SymbolIndexBits;
inline constexpr int SmallTableSize = 1 << SmallIndexBits;

// Stream framing and staging.
inline constexpr int HeaderBytes = 4;
inline constexpr int IoBufferSize = 8192;

// LZSS.
inline constexpr int WindowSize = 8192;  // distances 1 to 8192
inline constexpr int MinMatch = 3;
inline constexpr int MaxMatch = 256;
inline constexpr int MatchSymbolBias = 253;  // symbol = length + 253
inline constexpr int ChunkSize = 8192;       // expansion output chunk, also its window

// Block encoder.
inline constexpr int BlockBufferSize = 16384;
inline constexpr int BlockFlushThreshold = BlockBufferSize - 24;  // a group takes up to 25 bytes

// Dictionary trie and sliding window.
inline constexpr int WindowBytes = 2 * WindowSize + MaxMatch;  // 16640
inline constexpr int WindowSlack = 8;  // lets the trie compare the last bytes a word at a time
inline constexpr int FirstReadBytes = WindowSize + MaxMatch;   // 8448
inline constexpr int RootBase = 8192;                          // root 8192 + b: first byte b
inline constexpr int NodeEntries = RootBase + 256;             // 8448: internal nodes and roots
inline constexpr int LinkEntries = 2 * WindowSize;             // 16384: internal nodes and leaves
inline constexpr int HashBase = 16384;
inline constexpr int NextEntries = HashBase + 8447 + 16 * 255 + 1;  // 28912
inline constexpr uint16_t PendingFlag = 0x8000;

// The eight blocks that only a compression run needs (190,176 bytes, and
// the window's slack), allocated once by CompressBody and released when it
// ends.
struct CompressionBlocks {
  std::array<uint8_t, WindowBytes + WindowSlack> Window;
  std::array<uint8_t, NodeEntries> Level;
  std::array<uint8_t, NodeEntries> ChildCount;
  std::array<uint16_t, NodeEntries> NodePos;
  std::array<uint16_t, LinkEntries> Parent;
  std::array<uint16_t, LinkEntries> Prev;
  std::array<uint16_t, NextEntries> Next;
  std::array<uint8_t, BlockBufferSize> BlockBuffer;
};

// Observer of the codes that the compression driver emits (tests only).
using CodeTraceFn = void (*)(void* context, uint16_t symbol, uint16_t distance);

class CodecState {
 public:
  // ---- Framing (codec_state.cpp) ----
  // The only two operations the exported functions call.
  void CompressStream(ByteSource& source, ByteSink& dest);
  void ExpandStream(ByteSource& source, ByteSink& dest);
  void ResetCodecState();

  // ---- Byte and bit layer (bit_io.h / bit_io.cpp) ----
  // Reader: see BitReader (bit_reader.h).
  // Writer.
  void StartBitWriter();
  inline void WriteBits(unsigned n, unsigned value);
  inline void WriteDestByte(uint8_t b);
  void FlushIoBuffer();      // hands IoBuffer[0, IoIndex) to Dest
  void FinishBitWriter();    // zero bits to the byte boundary, then FlushIoBuffer

  // ---- Huffman code construction (huffman_code.cpp) ----
  uint16_t BuildHuffmanCode(int symbolCount, int16_t* freq, uint8_t* lengths, uint16_t* codes);
  void SiftDown(int i);
  void CountLeafDepths(uint16_t node);
  void LimitCodeLengths(uint16_t root);
  void AssignCodeWords(int symbolCount, const uint8_t* lengths, uint16_t* codes);

  // ---- Decoding tables (decode_table.cpp) ----
  void BuildDecodeTable(int symbolCount, const uint8_t* lengths, int indexBits, uint16_t* table);
  uint16_t WalkDecodeTree(uint16_t v, int symbolCount, unsigned probe, uint16_t bits) const;

  // ---- Block encoder (block_encoder.cpp) ----
  void EmitCode(uint16_t symbol, uint16_t distance);
  void FlushBlock();
  void CountLengthCodeFreqs();
  void WriteSmallLengths(int symbolCount, int countBits, int zeroRunIndex);
  void WriteSymbolLengths();
  void EncodeSymbol(uint16_t symbol);
  void EncodeDistance(uint16_t distance);

  // ---- Block decoder (block_decoder.cpp) ----
  void ExpandBody();
  void ExpandChunk(uint8_t* chunk, uint64_t count);
  void ReadBlockHeader();
  void ReadSmallLengths(int symbolCount, int countBits, int zeroRunIndex);
  void ReadSymbolLengths();
  void FoldCodeLengths();

  // ---- Dictionary trie (dictionary_trie.h / dictionary_trie.cpp) ----
  void InitDictionary();
  void InsertPosition();
  void RemovePosition();
  static uint16_t HashSlot(uint16_t q, uint8_t c) {
    return static_cast<uint16_t>(q + 16 * c + HashBase);
  }
  uint16_t FindChild(uint16_t q, uint8_t c);
  void AddChild(uint16_t q, uint8_t c, uint16_t r);
  void SplitEdge(uint16_t old);

  // ---- Compression driver (compress_driver.cpp) ----
  void CompressBody();
  void AdvancePosition();

  // ======== Fields ========
  // Framing.
  int32_t UncompressedSize = 0;
  ByteSource* Source = nullptr;
  ByteSink* Dest = nullptr;

  // Byte and bit layer.
  std::array<uint8_t, IoBufferSize> IoBuffer{};
  uint32_t IoIndex = 0;          // writer: bytes staged in IoBuffer
  BitReader Reader;
  uint64_t PendingBits = 0;      // writer: bits not yet staged, low PendingCount bits
  unsigned PendingCount = 0;     // writer: 0 to 31

  // Code trees (compression) and decoding trees (expansion).
  std::array<uint16_t, TreeNodeEntries> LeftChild{};
  std::array<uint16_t, TreeNodeEntries> RightChild{};

  // Decoding tables.
  std::array<uint16_t, SmallTableSize> SmallTable{};
  std::array<uint8_t, LengthCodeSymbolCount> SmallLengths{};
  std::array<uint16_t, SymbolTableSize> SymbolTable{};
  std::array<uint8_t, SymbolCount> SymbolLengths{};
  uint16_t BlockCodesLeft = 0;

  // Huffman code construction.
  int TreeSymbolCount = 0;
  int HeapCount = 0;
  std::array<int16_t, SymbolCount + 1> HeapArray{};  // positions 1 to HeapCount
  std::array<int16_t, MaxCodeLength + 1> LengthCount{};
  int16_t* TreeFreq = nullptr;
  uint16_t* LeafCursor = nullptr;
  uint8_t* TreeLengths = nullptr;
  uint16_t TreeDepth = 0;

  // Block encoder.
  std::array<int16_t, TreeNodeEntries> SymbolFreq{};
  std::array<int16_t, 2 * DistanceSymbolCount - 1> DistanceFreq{};
  std::array<int16_t, 2 * LengthCodeSymbolCount - 1> LengthCodeFreq{};
  std::array<uint16_t, SymbolCount> SymbolCodes{};
  std::array<uint16_t, LengthCodeSymbolCount> SmallCodes{};
  uint16_t FlagPos = 0;
  uint16_t BlockPos = 0;
  uint16_t FlagMask = 0;

  // Dictionary trie and window: views into the CompressionBlocks of a run.
  uint8_t* Window = nullptr;
  uint8_t* Level = nullptr;
  uint8_t* ChildCount = nullptr;
  uint16_t* NodePos = nullptr;
  uint16_t* Parent = nullptr;
  uint16_t* Prev = nullptr;
  uint16_t* Next = nullptr;
  uint8_t* BlockBuffer = nullptr;
  uint16_t CurPos = 0;
  uint16_t MatchPos = 0;
  int16_t FreeNode = 0;
  int16_t Lookahead = 0;
  int16_t MatchLen = 0;

  // Block decoder.
  uint32_t CopyDistance = 0;     // distance of the pending match copy
  uint32_t CopyLeft = 0;         // bytes of the pending match copy still to produce
  uint64_t Produced = 0;         // bytes produced so far in this run

  // Tests only: sees every code the driver emits.
  CodeTraceFn CodeTrace = nullptr;
  void* CodeTraceContext = nullptr;
};

}  // namespace vudo
