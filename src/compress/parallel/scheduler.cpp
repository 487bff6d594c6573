#include "compress/parallel/scheduler.h"

#include <algorithm>
#include <array>

namespace vudo::parallel {

Scheduler::Scheduler(ChunkInput& input, const Plan& plan, int workers, int forcedGroups, bool alwaysAhead,
                     BitWriter& bits, ChunkCounts& counts)
    : input_(input),
      plan_(plan),
      counts_(counts),
      workers_(workers),
      forcedGroups_(std::min(forcedGroups, MaxReplayGroups)),
      alwaysAhead_(alwaysAhead),
      blocks_(new BlockPipeline(bits, [this] { Notify(); })),
      loaded_(input.Loaded()) {
  const int groups = forcedGroups_ > 0 ? forcedGroups_ : std::min(workers + 1, MaxReplayGroups);
  // Lanes' replays are allocated only where lanes may run.
  const bool lanes = forcedGroups_ > 0 || workers_ >= MinLaneThreads;
  groups_ = std::make_unique<ReplayGroups>(input_, plan_, groups, lanes);
  checker_ = std::make_unique<ChunkChecker>(*this, *groups_, plan_, counts_, forcedGroups_);
  const int slotCount = workers + SpareSlots;
  slots_.reserve(static_cast<size_t>(slotCount));
  for (int i = 0; i < slotCount; ++i) slots_.push_back(std::make_unique<Slot>(plan.Longest(), plan.logRoom));
  threads_.reserve(static_cast<size_t>(workers));
}

void Scheduler::Fill(int64_t low) {
  if (!input_.Fill(low)) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    loaded_ = input_.Loaded();
  }
  work_.notify_all();
}

int Scheduler::StartThreads(int workers, int startable) {
  for (int i = 0; i < workers; ++i) {
    if (startable >= 0 && i >= startable) break;
    try {
      threads_.emplace_back([this] { Work(); });
    } catch (...) {
      break;
    }
  }
  return static_cast<int>(threads_.size());
}

// The lock is taken first, so that no worker is between testing what it
// waits for and waiting. One thread is woken, not all: a block needs one
// encoder, and a wake-up that reaches a thread with other business (or
// none) loses nothing, since every worker tests for waiting blocks before
// it waits again and the parser encodes the blocks itself when its buffers
// are full and at the end.
void Scheduler::Notify() {
  { std::lock_guard<std::mutex> lock(mutex_); }
  work_.notify_one();
}

void Scheduler::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  checked_.notify_all();
  for (auto& t : threads_) t.join();
  threads_.clear();
}

bool Scheduler::ChunkReady() const {
  return nextChunk_ < plan_.count && SlotOf(nextChunk_).state == Slot::Free && loaded_ >= plan_.Needs(nextChunk_);
}

// Replays a group when one is to be had, else goes on with a lane, else
// searches the next chunk, else encodes and joins the blocks the parser has
// handed on (so that the calling thread only parses).
void Scheduler::Work() {
  for (;;) {
    Slot* slot = nullptr;
    int k = -1;
    GroupTask task;
    int group = -1;
    int lane = -1;
    bool keepEnd = false;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ++idle_;
      work_.wait(lock, [this] {
        return stopping_ || LaneReady() >= 0 || task_.next < task_.groups || ChunkReady() || blocks_->Waiting();
      });
      --idle_;
      if (task_.next < task_.groups) {
        group = task_.next++;
        task = task_;
      } else if (stopping_) {
        return;
      } else if ((lane = LaneReady()) >= 0) {
        TakeLane(lane);
      } else if (ChunkReady()) {
        k = nextChunk_++;
        slot = &SlotOf(k);
        slot->Take(k);
        keepEnd = AheadOn();
      }
    }
    if (lane >= 0) {
      RunLane(lane);
      continue;
    }
    if (group >= 0) {
      RunGroup(task, group);
      continue;
    }
    if (slot == nullptr) {
      while (blocks_->WriteOne()) {
      }
      continue;
    }
    Search(input_, plan_, k, *slot, keepEnd);
    bool lanes;
    std::array<int, 2> ahead;
    int aheadCount = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      slot->state = Slot::Searched;
      lanes = laneCount_ > 0;
      // This chunk, and the next if it waited for this one's end.
      for (const int j : {k, k + 1}) {
        if (!AheadReady(j)) continue;
        SlotOf(j).ahead = Slot::Ahead::Running;
        ahead[static_cast<size_t>(aheadCount++)] = j;
      }
    }
    // A searched chunk is news to the lanes alone: this thread checks it.
    if (lanes) work_.notify_all();
    for (int i = 0; i < aheadCount; ++i) {
      const int j = ahead[static_cast<size_t>(i)];
      Slot& s = SlotOf(j);
      const Slot::Ahead made = checker_->CheckAhead(SlotOf(j - 1), s);
      std::lock_guard<std::mutex> lock(mutex_);
      s.ahead = made;
      lanes = laneCount_ > 0;
    }
    // A lane may have waited for the chunks checked ahead.
    if (aheadCount > 0 && lanes) work_.notify_all();
    CheckReady();
  }
}

// Checking ahead moves the replays of chunks that catch up (text: a third
// of a chunk each, one chunk after another) off the checking thread, which
// otherwise runs them in turn; it is wasted where the chunks do not catch
// up, so it waits until they do. On 15 threads, text 1.36x as fast, a tar
// of sources 1.09x, an image and nci-like data 1.02x; on 8 the same; on 4
// text 3% slower, as the checks are not what the call waits for there.
// (Not with forced groups: their tests want the replays on the checker.)
bool Scheduler::AheadOn() const {
  return alwaysAhead_ || (forcedGroups_ == 0 && workers_ >= MinAheadThreads && !lanesOn_ && catchingUp_);
}

// Chunk j can be checked ahead now: searched, not yet begun by the checker
// or the lanes, and the chunk before searched with its end kept.
bool Scheduler::AheadReady(int j) const {
  if (j < 1 || j >= plan_.count || plan_.From(j) == 0 || !AheadOn()) return false;
  // Checked already, or about to be: the check would run now anyway.
  // (Tests check every chunk ahead; the mode tells whether the checker
  // has begun it.)
  if (nextCheck_ >= j && !alwaysAhead_) return false;
  const Slot& slot = SlotOf(j);
  const Slot& prev = SlotOf(j - 1);
  return slot.chunk == j && slot.state == Slot::Searched && slot.ahead == Slot::Ahead::None &&
         slot.mode == Slot::Mode::Undecided && prev.chunk == j - 1 &&
         (prev.state == Slot::Searched || prev.state == Slot::Checked) && prev.endTaken;
}

Slot& Scheduler::Take(int k) {
  Slot& slot = SlotOf(k);
  {
    std::unique_lock<std::mutex> lock(mutex_);
    checked_.wait(lock, [&] { return slot.state == Slot::Checked && slot.chunk == k; });
    if (k > 0) SlotOf(k - 1).state = Slot::Free;
  }
  if (k > 0) {
    // One slot is free: one chunk more to search.
    work_.notify_one();
    // Nothing before chunk k's trie is read any more.
    Fill(plan_.From(k));
  }
  return slot;
}

// Checks the searched chunks in order, on one thread at a time: the thread
// that finished a search goes on with every chunk that is ready, so that
// checking never waits for a thread of its own.
void Scheduler::CheckReady() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (checking_) return;
  checking_ = true;
  while (!stopping_ && nextCheck_ < plan_.count) {
    Slot& slot = SlotOf(nextCheck_);
    if (slot.state != Slot::Searched || slot.chunk != nextCheck_) break;
    if (slot.mode == Slot::Mode::Lanes || (slot.mode == Slot::Mode::Undecided && lanesOn_)) break;
    // Its check ahead's thread goes on from here when it is done.
    if (slot.ahead == Slot::Ahead::Running) break;
    slot.mode = Slot::Mode::Alone;
    const int k = nextCheck_;
    lock.unlock();
    // Chunk 0's trie starts at 0 and has no chunk before it to pair with.
    checker_->Check(k > 0 ? SlotOf(k - 1) : slot, slot);
    lock.lock();
    slot.state = Slot::Checked;
    catchingUp_ = !checker_->LastReachedEnd();
    ++nextCheck_;
    checked_.notify_one();
    if (laneCount_ > 0) work_.notify_all();
  }
  checking_ = false;
}

int Scheduler::IdleWorkers() {
  std::lock_guard<std::mutex> lock(mutex_);
  return idle_;
}

bool Scheduler::ReplayInGroups(Slot& slot, const TrieReplay& paused, int groups) {
  GroupTask task;
  task.slot = &slot;
  task.paused = &paused;
  task.groups = groups;
  task.next = 1;  // group 0 is this thread's
  task.left = groups;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    task_ = task;
  }
  work_.notify_all();
  // This thread's group, then any that no other thread took.
  for (int group = 0; group >= 0;) {
    RunGroup(task, group);
    std::lock_guard<std::mutex> lock(mutex_);
    group = task_.next < task_.groups ? task_.next++ : -1;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  groupsDone_.wait(lock, [this] { return task_.left == 0; });
  const bool failed = task_.failed;
  task_ = GroupTask{};
  return !failed;
}

void Scheduler::RunGroup(const GroupTask& task, int group) {
  const TrieReplay& paused = *task.paused;
  const bool done = groups_->RunGroup(group, paused, *task.slot, paused.PausedWord(), paused.PausedAt());
  bool last;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    task_.failed |= !done;
    last = --task_.left == 0;
  }
  if (last) groupsDone_.notify_one();
}

// Lanes. Where they end a chunk with positions equal to the chunk trie's
// own, they take no new chunk and the chunks after are checked alone again.

void Scheduler::BeginLanes(int k, int lanes) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (int g = 0; g < lanes; ++g) lanes_[static_cast<size_t>(g)] = Lane{k, false};
  laneCount_ = lanes;
  laneStart_ = k;
  lanesOn_ = true;
  lanesBroken_ = false;
  gathered_ = k;
}

// A lane that can take its next chunk now, or -1. A chunk that the lanes
// have begun is finished by all of them, even after they take no new one.
int Scheduler::LaneReady() const {
  for (int g = 0; g < laneCount_; ++g) {
    const Lane& lane = lanes_[static_cast<size_t>(g)];
    const int k = lane.done + 1;
    // The chunk before is checked, or the lanes' own; a lane's state two
    // chunks back is gathered before it is written over.
    if (lane.running || k >= plan_.count || nextCheck_ <= laneStart_ || gathered_ < k - 2) continue;
    const Slot& slot = SlotOf(k);
    if (slot.chunk != k || slot.state != Slot::Searched || slot.ahead == Slot::Ahead::Running) continue;
    if (slot.mode == Slot::Mode::Lanes || (slot.mode == Slot::Mode::Undecided && lanesOn_)) return g;
  }
  return -1;
}

// The first lane at a chunk pairs it with the one before (a tenth of a
// millisecond; under the lock, so that no search again moves the trie it
// reads).
void Scheduler::TakeLane(int g) {
  Lane& lane = lanes_[static_cast<size_t>(g)];
  lane.running = true;
  Slot& slot = SlotOf(lane.done + 1);
  if (slot.mode == Slot::Mode::Lanes) return;
  slot.mode = Slot::Mode::Lanes;
  slot.lanesLeft = laneCount_;
  slot.paired = !slot.log.Full() && PairNodes(SlotOf(slot.chunk - 1).searcher->trie, *slot.start, slot.toFresh);
  slot.lanesFailed = !slot.paired;
}

void Scheduler::RunLane(int g) {
  const size_t at = static_cast<size_t>(g);
  const int k = lanes_[at].done + 1;  // only this thread changes it now
  Slot& slot = SlotOf(k);
  const bool done = groups_->RunLane(g, slot);
  bool last;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    lanes_[at].done = k;
    slot.lanesFailed |= !done;
    last = --slot.lanesLeft == 0;
    // The last lane stays taken while it gathers, so that the next
    // chunk's lanes cannot finish, and gather, first.
    lanes_[at].running = last;
  }
  if (last) {
    FinishLanes(slot);
    std::lock_guard<std::mutex> lock(mutex_);
    lanes_[at].running = false;
  }
  work_.notify_all();
  if (last) {
    checked_.notify_one();
    CheckReady();
  }
}

// All lanes are done with slot's chunk: its true positions from theirs.
// This thread checks chunk nextCheck_ here, in the checker's stead.
void Scheduler::FinishLanes(Slot& slot) {
  const int k = slot.chunk;
  Slot& prev = SlotOf(k - 1);
  bool broken;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    broken = lanesBroken_ || slot.lanesFailed;
  }
  const bool gathered = !broken && groups_->GatherLanes(checker_->Replay(), slot);
  std::lock_guard<std::mutex> lock(mutex_);
  if (gathered && checker_->TakeReplayedPositions(slot)) {
    ++counts_.grouped;
    ++counts_.laned;
    lanesOn_ = lanesOn_ && checker_->LastReachedEnd();
  } else {
    // Lanes that began the next chunk began from wrong positions: it is
    // searched again too. (Under the lock: no lane reads a trie it moves.)
    checker_->SearchAgain(prev, slot);
    lanesBroken_ = true;
    lanesOn_ = false;
    checker_->ForgetLastEnd();
  }
  gathered_ = k;
  slot.state = Slot::Checked;
  catchingUp_ = !checker_->LastReachedEnd();
  ++nextCheck_;
}

}  // namespace vudo::parallel
