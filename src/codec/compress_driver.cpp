// The body of a compression run: fills the sliding window, keeps the trie in
// step one position at a time, and decides between a literal and a match one
// position late, so that a match can give way to a longer one starting at
// the next byte.
//
// Window: indexes 0-8191 are the 8192 positions before the current half,
// 8192-16383 the current half that CurPos runs through, 16384-16639 the
// longest match's worth of bytes after it.
#include <cstring>
#include <memory>

#include "codec/bit_io.h"
#include "codec/dictionary_trie.h"

namespace vudo {

namespace {

constexpr uint16_t HalfEnd = 2 * WindowSize;  // CurPos here means: slide

// Points the state's block views into one CompressionBlocks for the run and
// clears them when the run ends, also when it fails.
class CompressionBlocksBinding {
 public:
  explicit CompressionBlocksBinding(CodecState& state)
      // Not value-initialised: the trie sets what it reads before reading it,
      // and clearing all 190 KB would cost small inputs more than the run.
      : state_(state), blocks_(new CompressionBlocks) {
    // Window starts as zero bytes, so the bytes past the end of the input,
    // which matches may run on into, are fixed and the output is the same
    // on every run. The roots' child counts are counted but never tested;
    // clearing them keeps every byte the run touches defined.
    blocks_->Window.fill(0);
    blocks_->ChildCount.fill(0);
    state.Window = blocks_->Window.data();
    state.Level = blocks_->Level.data();
    state.ChildCount = blocks_->ChildCount.data();
    state.NodePos = blocks_->NodePos.data();
    state.Parent = blocks_->Parent.data();
    state.Prev = blocks_->Prev.data();
    state.Next = blocks_->Next.data();
    state.BlockBuffer = blocks_->BlockBuffer.data();
  }
  ~CompressionBlocksBinding() {
    state_.Window = nullptr;
    state_.Level = nullptr;
    state_.ChildCount = nullptr;
    state_.NodePos = nullptr;
    state_.Parent = nullptr;
    state_.Prev = nullptr;
    state_.Next = nullptr;
    state_.BlockBuffer = nullptr;
  }
  CompressionBlocksBinding(const CompressionBlocksBinding&) = delete;
  CompressionBlocksBinding& operator=(const CompressionBlocksBinding&) = delete;

 private:
  CodecState& state_;
  std::unique_ptr<CompressionBlocks> blocks_;
};

}  // namespace

void CodecState::CompressBody() {
  CompressionBlocksBinding blocks(*this);
  TreeDepth = 0;
  InitDictionary();
  BlockBuffer[0] = 0;
  SymbolFreq.fill(0);
  DistanceFreq.fill(0);
  BlockPos = 0;
  FlagMask = 0;
  StartBitWriter();

  Lookahead = static_cast<int16_t>(Source->Read(Window + WindowSize, FirstReadBytes));
  MatchLen = 0;  // the first insert starts at the root
  CurPos = WindowSize;
  InsertPosition();
  if (MatchLen > Lookahead) MatchLen = Lookahead;

  while (Lookahead > 0) {
    int16_t lastLen = MatchLen;
    uint16_t lastPos = MatchPos;
    AdvancePosition();
    // No match may reach past the input. The lowered value stays in
    // MatchLen, where the next insert starts from it.
    if (MatchLen > Lookahead) MatchLen = Lookahead;
    if (MatchLen > lastLen || lastLen < MinMatch) {
      // CurPos - 1 is the previous position, also right after a slide.
      EmitCode(Window[CurPos - 1], 0);
      continue;
    }
    // Distance - 1 modulo 8192; a slide in between moves both ends by 8192.
    EmitCode(static_cast<uint16_t>(lastLen + MatchSymbolBias),
             static_cast<uint16_t>(CurPos - lastPos - 2) & (WindowSize - 1));
    for (int i = 1; i < lastLen; ++i) AdvancePosition();
    if (MatchLen > Lookahead) MatchLen = Lookahead;
  }

  FlushBlock();
  FinishBitWriter();
}

void CodecState::AdvancePosition() {
  --Lookahead;
  ++CurPos;
  if (CurPos == HalfEnd) {
    // Keep the 8192 positions before the new current half and the 256 bytes
    // after them, so every string the trie refers to stays whole.
    std::memmove(Window, Window + WindowSize, FirstReadBytes);
    Lookahead = static_cast<int16_t>(Lookahead + Source->Read(Window + FirstReadBytes, WindowSize));
    CurPos = WindowSize;
  }
  RemovePosition();
  InsertPosition();
}

}  // namespace vudo
