// The dispatcher thread: gathers what the segments did, lets the scheduler
// decide, and carries out its actions on the transfers and the file.

#include <algorithm>
#include <chrono>

#include "download/downloader_curl.h"
#include "log/log.h"
#include "platform/clock.h"

namespace {

// The longest sleep between two passes when nothing wakes the thread sooner.
constexpr uint32_t kDispatchPeriodMs = 2000;

}  // namespace

// Without a ledger the answer is false: the chunk is not known to match.
bool DownloaderCurl::LedgerChunks::Matches(size_t index) {
  return owner->ledger_ && owner->ledger_->ChunkMatches(index);
}

bool DownloaderCurl::LedgerChunks::Recheck(size_t index) { return owner->ledger_ && owner->ledger_->Recheck(index); }

void DownloaderCurl::Dispatch() {
  LogMessage("Download_Dispatch Begining.\n");
  while (!Ended() && !stopped_) {
    {
      std::unique_lock<std::mutex> lock(wakeLock_);
      uint32_t wait = kDispatchPeriodMs;
      uint32_t next = nextWakeMs_;
      // The signed difference stays right when the tick counter wraps: next 5 with a current tick
      // of 0xFFFFFFFB gives 10, not a huge wait.
      int32_t until = static_cast<int32_t>(next - platform::TickCount());
      // Zero in next means no wake is planned. A wake 300 ms away gives a wait of 301, and one
      // already overdue gives 1, so the loop still sleeps briefly instead of spinning.
      if (next && until < static_cast<int32_t>(wait)) wait = std::max<int32_t>(until, 0) + 1;
      // The predicate catches a kick that arrived before the sleep began and ignores spurious
      // wakeups.
      wake_.wait_for(lock, std::chrono::milliseconds(wait), [&] { return kicked_ || Ended() || stopped_; });
      kicked_ = false;
    }
    if (Ended() || stopped_) break;
    Supervise();
  }
  LogMessage("Download_Dispatch Endding.\n");
}

// One pass of the dispatcher. schedLock_ is taken before fileLock_, the same order as in
// CheckHash; reversing it in either place could deadlock.
void DownloaderCurl::Supervise() {
  std::lock_guard<std::recursive_mutex> sched(schedLock_);
  TakeLateSources();
  std::vector<BadChunkFacts> bad;
  {
    std::lock_guard<std::mutex> lock(reportsLock_);
    // The swap empties the shared list, so each report reaches the scheduler once, and
    // reportsLock_ is not held during the pass.
    bad.swap(badChunks_);
  }
  // The file lock holds every writer still from the facts through the last
  // action: the positions the scheduler decides on are exact.
  std::lock_guard<platform::NamedLock> file(fileLock_);
  // Waiting for the file lock can take a while, so the end conditions are tested again before
  // anything is decided.
  if (Ended() || stopped_) return;
  const uint32_t now = platform::TickCount();
  std::vector<SegmentFacts> facts;
  for (const auto& item : Snapshot()) {
    if (item->reported) continue;
    SegmentFacts f;
    f.id = item->id;
    f.pos = item->pos;
    f.speed = item->speed;
    f.gapMs = item->gapMs;
    f.lastDataTick = item->lastDataTick;
    // A finished transfer is passed on with its final state exactly once; reported then keeps it
    // out of later passes.
    if (!item->transferring) {
      f.ended = true;
      f.state = item->state;
      f.refusal = item->refusal;
      f.connectionRefused = item->connectionRefused;
      item->reported = true;
    } else if (item->state != kSegmentRunning) {
      continue;  // stopped: the scheduler knows
    }
    facts.push_back(f);
  }
  Apply(scheduler_.Pass(now, facts, bad), now);
  // Read after Apply, because a kVerify action feeds its result back into the scheduler.
  nextWakeMs_ = scheduler_.NextWake();
}

// The pointer does not own the item, which stays in items_; an unknown id gives null, which the
// callers must test.
DownloadItem* DownloaderCurl::ItemOf(int id) const {
  std::lock_guard<std::mutex> lock(itemsLock_);
  auto found = items_.find(id);
  return found == items_.end() ? nullptr : found->second.get();
}

// Carries out the actions in order. The list can grow during the loop, so it is walked by index
// and each action is copied: the insert under kVerify may reallocate the vector and would leave a
// reference dangling.
void DownloaderCurl::Apply(Scheduler::Actions actions, uint32_t now) {
  for (size_t i = 0; i < actions.size(); ++i) {
    const SchedulerAction a = actions[i];
    // After the download has ended only kSettle actions are still carried out, so that failed
    // segments get their final state; stopped_ cuts off everything.
    if (stopped_ || (Ended() && a.kind != SchedulerAction::kSettle)) return;
    DownloadItem* item = a.segment >= 0 ? ItemOf(a.segment) : nullptr;
    switch (a.kind) {
      case SchedulerAction::kStart:
        StartSegment(a, now);
        break;
      case SchedulerAction::kStop:
        // The writer refuses it from now; its transfer aborts at libcurl's
        // next progress call.
        if (item && MoveSegment(item, kSegmentRunning, kSegmentStopped) && item->pos <= item->end)
          item->end = item->pos.load();
        break;
      case SchedulerAction::kTrim:
        if (item) item->end = a.last;
        break;
      case SchedulerAction::kSettle:
        if (!item || !MoveSegment(item, kSegmentFailed, a.state)) break;
        if (a.state == kSegmentReplaced) {
          lastCurlResult_ = item->curlResult.load();
          std::lock_guard<std::mutex> lock(stateLock_);
          lastFailedUrl_ = item->url;
        }
        break;
      case SchedulerAction::kVerify: {
        // Uses the variant that expects fileLock_ to be held already. On bad chunks it calls
        // RepairData, which locks schedLock_ again; this works because that mutex is recursive.
        const int verified = CheckHashLocked();
        // Only 1 (verified) and 0 (not verified) pass through; E_FAIL from an unreadable file
        // becomes -1.
        auto more = scheduler_.Verified(now, verified == 1 || verified == 0 ? verified : -1);
        actions.insert(actions.end(), more.begin(), more.end());
        break;
      }
      case SchedulerAction::kFinish:
        FinishVerified();
        break;
      case SchedulerAction::kFail:
        CloseFile();
        EndDownload(kStatusFailed, a.error, static_cast<intptr_t>(downloaded_.load()),
                    static_cast<intptr_t>(size_.load()));
        break;
    }
  }
}

void DownloaderCurl::StartSegment(const SchedulerAction& a, uint32_t now) {
  const auto& sources = scheduler_.sources();
  // An action with an unknown source is dropped before it can index outside the list.
  if (a.source < 0 || a.source >= static_cast<int>(sources.size())) return;
  const Scheduler::Source& source = sources[a.source];
  // A switch is recorded only when a fallback source takes over from a different, known URL; a
  // first start with an empty from is not one.
  if (source.fallback && source.url != a.from && !a.from.empty()) {
    std::lock_guard<std::mutex> lock(stateLock_);
    cdnSwitches_.push_back({GetHost(a.from), a.reason});
  }
  if (IsCdnUrl(source.url)) usingCdn_ = true;
  if (a.repair) {
    std::lock_guard<std::mutex> lock(stateLock_);
    lastRepairUrl_ = source.url;
  }
  ItemPtr item = AddSegment(a.segment, a.source, source.url, a.first, a.last, a.repair, a.wholeFile, now);
  if (item) BeginDownloadItem(item.get());
}

void DownloaderCurl::FinishVerified() {
  // The verified package takes its name while the partial file is still
  // locked: the target path never holds unverified bytes.
  if (const int error = partial_.TakeTargetName()) {
    LogMessage("Download_CheckFinish : cannot name the package %s (errno %d).\n", targetPath_.c_str(), error);
    CloseFile();
    EndDownload(kStatusFailed, CheckHashError, static_cast<intptr_t>(downloaded_.load()),
                static_cast<intptr_t>(size_.load()));
    return;
  }
  LogMessage("Download_CheckFinish : Finish download.\n");
  CloseFile();
  EndDownload(kStatusFinished, -1, static_cast<intptr_t>(downloaded_.load()), static_cast<intptr_t>(size_.load()));
}
