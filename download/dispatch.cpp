// The dispatcher: the one place that decides where work goes. It weighs
// every segment that ended (restart elsewhere, the mirror's health), chunks
// that failed their digests (the writer is a liar, the chunk is fetched
// again), stalled segments, idle connections (split the largest remainder)
// and the end of the download.

#include <algorithm>

#include "download/downloader_curl.h"
#include "download/md5_text.h"
#include "log/log.h"
#include "platform/clock.h"

namespace {

constexpr uint32_t kDispatchPeriodMs = 2000;
// A running segment silent this long is stalled.
constexpr uint32_t kStallMs = 6000;
// A segment that has delivered a piece (MirrorHealth::kPieceBytes) is
// judged against its own pace instead: stalled once silent for this many
// times the longest wait between its blocks so far, at least
// kSilenceFloorMs and at most kStallMs. Its connection went quiet, not the
// line: its rest is asked for again at once.
constexpr uint32_t kSilenceFactor = 8;
constexpr uint32_t kSilenceFloorMs = 1000;
// A segment this many times slower than the other mirrors' median, after
// kStallMs, is stalled too: a mirror trickling above libcurl's 1 byte/s
// floor would otherwise hold its range for hours. A rate, not a byte floor:
// on a slow line every mirror is slow alike.
constexpr uint32_t kSlowFactor = 16;
// Splits: the new half must be worth a connection.
constexpr uint64_t kMinSplitBytes = 65536;
constexpr uint64_t kMinSplitMs = 300;
// An unsplittable remainder moves whole to an idle source this many times
// faster.
constexpr uint32_t kStealFactor = 4;

}  // namespace

void DownloaderCurl::Dispatch() {
  LogMessage("Download_Dispatch Begining.\n");
  while (!Ended() && !stopped_) {
    {
      std::unique_lock<std::mutex> lock(wakeLock_);
      uint32_t wait = kDispatchPeriodMs;
      uint32_t next = nextWakeMs_;
      int32_t untilRest = static_cast<int32_t>(next - platform::TickCount());
      if (next && untilRest < static_cast<int32_t>(wait)) wait = std::max<int32_t>(untilRest, 0) + 1;
      wake_.wait_for(lock, std::chrono::milliseconds(wait), [&] { return kicked_ || Ended() || stopped_; });
      kicked_ = false;
    }
    if (Ended() || stopped_) break;
    Supervise();
  }
  LogMessage("Download_Dispatch Endding.\n");
}

void DownloaderCurl::Supervise() {
  std::lock_guard<std::recursive_mutex> lock(schedLock_);
  uint32_t now = platform::TickCount();
  TakeLateSources();
  for (auto& s : sources_)
    if (s.health.EndRest(now)) LogMessage("Download_Mirror : %s resting => ready (rest over).\n", s.url.c_str());
  auto items = Snapshot();
  for (const auto& item : items)
    if (!item->transferring && !item->accounted.exchange(true)) Account(item.get(), now);
  TakeBadChunks(now);
  const uint32_t stallDue = CheckStalls(items, now);
  AssignWork(now);
  SplitForIdle(now);
  CheckEnd();
  // Wake when the first resting source may work again, or when a running
  // segment would be stalled.
  uint32_t next = stallDue ? now + stallDue : 0;
  for (auto& s : sources_) {
    if (s.health.state() != MirrorState::kResting) continue;
    if (!next || static_cast<int32_t>(s.health.restUntil() - next) < 0) next = s.health.restUntil();
  }
  nextWakeMs_ = next;
}

int DownloaderCurl::SourceOf(const std::string& url) const {
  for (size_t i = 0; i < sources_.size(); ++i)
    if (sources_[i].url == url) return static_cast<int>(i);
  return -1;
}

int DownloaderCurl::RunningSegments() const {
  int running = 0;
  for (const auto& item : Snapshot())
    if (item->transferring && item->state == kSegmentRunning) ++running;
  return running;
}

void DownloaderCurl::Account(DownloadItem* item, uint32_t now) {
  // A transfer that ended because this machine could not write is no
  // mirror's fault.
  if (localFailed_) return;
  int src = item->source;
  Source* source = src >= 0 && src < static_cast<int>(sources_.size()) ? &sources_[src] : nullptr;
  uint64_t pos = item->pos;
  uint64_t end = item->end;
  uint64_t delivered = pos - item->start;
  int state = item->state;
  if (source) {
    if (item->speed) source->rate = item->speed;
    switch (item->refusal.load()) {
      case kRefusalWrongRange:
        Drop(src, "answered another range than asked", true);
        break;
      case kRefusalWholeFile:
        if (!source->health.WholeFileOnly()) {
          LogMessage("Download_Dispatch : %s ignores ranges.\n", source->url.c_str());
          source->health.IgnoresRanges();
          // Its other ranged transfers get the same answer: their work waits
          // now, beside this one's, so that one whole-file stream covers it
          // all rather than one stream per segment.
          for (const auto& other : Snapshot())
            if (other.get() != item && other->source == src && !other->wholeFile) HandOver(other.get(), 2);
        }
        break;
      default:
        if (state == kSegmentFinished) {
          source->health.Succeeded();
        } else if (state == kSegmentFailed && !item->connectionRefused && !item->wholeFile &&
                   delivered >= MirrorHealth::kPieceBytes) {
          // Cut short after delivering: the mirror serves in pieces. The
          // rest is asked for at once, of it too.
          if (source->health.DeliveredPiece(delivered))
            LogMessage("Download_Mirror : %s serves in pieces: ranges of at most %llu bytes from now on.\n",
                       source->url.c_str(), static_cast<unsigned long long>(source->health.pieceLimit()));
        } else if (state == kSegmentFailed) {
          MirrorState was = source->health.state();
          bool refused = item->connectionRefused;
          MirrorState is = source->health.Failed(now, item->startTick, delivered, refused);
          if (was != is || is == MirrorState::kResting)
            LogMessage("Download_Mirror : %s %s => %s (failure %d%s).\n", source->url.c_str(), MirrorStateName(was),
                       MirrorStateName(is), source->health.failures(), refused ? ", connection refused" : "");
          if (is == MirrorState::kDropped)
            Drop(src,
                 source->health.refusals() >= MirrorHealth::kMaxRefusals ? "refuses connections" : "failed too often",
                 false);
        }
        break;
    }
  }
  if (state != kSegmentFailed) return;
  // A repair that rewrote the bad bytes before it failed has done its work.
  if (item->repair && ledger_ && item->start / kChunkSize == end / kChunkSize &&
      ledger_->Recheck(item->start / kChunkSize)) {
    MoveSegment(item, kSegmentFailed, kSegmentStopped);
    return;
  }
  if (pos > end) {
    MoveSegment(item, kSegmentFailed, kSegmentStopped);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(stateLock_);
    lastFailedUrl_ = item->url;
  }
  lastCurlResult_ = item->curlResult.load();
  Work w{pos, end, 2, item->url, item->repair, {}};
  if (item->repair) w.reason = 0;
  // A mirror that cuts long transfers now and then (its connections reset
  // after some megabytes) still serves well: leaving it idle would lose
  // its share of the link for the rest of the download.
  // A piece's rest goes to another source first, like any other: the
  // mirror itself, not resting, takes it when no other is ready.
  w.avoidFrom = !(source && !item->repair && delivered >= MirrorHealth::kProductiveBytes && source->health.Ready(now));
  pending_.push_back(w);
  MoveSegment(item, kSegmentFailed, kSegmentReplaced);
}

void DownloaderCurl::Drop(int src, const char* why, bool lie) {
  Source& source = sources_[src];
  if (lie) {
    if (source.health.Liar()) return;
    MirrorState was = source.health.state();
    source.health.Lied();
    LogMessage("Download_Mirror : %s %s => dropped (%s).\n", source.url.c_str(), MirrorStateName(was), why);
  } else {
    LogMessage("Download_Mirror : %s dropped (%s).\n", source.url.c_str(), why);
  }
  // Its running work moves at once.
  for (const auto& item : Snapshot())
    if (item->source == src && item->state == kSegmentRunning) HandOver(item.get(), 2);
}

void DownloaderCurl::TakeBadChunks(uint32_t) {
  std::vector<BadChunk> bad;
  {
    std::lock_guard<std::mutex> lock(reportsLock_);
    bad.swap(badChunks_);
  }
  uint64_t size = config_.size;
  for (const auto& b : bad) {
    std::set<std::string> suspects;
    int single = -1;
    for (size_t i = 0; i < sources_.size() && i < 32; ++i) {
      if (!(b.writers & (1u << i))) continue;
      suspects.insert(sources_[i].url);
      single = single == -1 ? static_cast<int>(i) : -2;
    }
    // Bytes from one source alone that fail the digest prove it serves wrong bytes.
    if (single >= 0 && b.wholeByWriters) Drop(single, "served bytes that fail the digests", true);
    uint64_t first = static_cast<uint64_t>(b.index) * kChunkSize;
    uint64_t last = std::min<uint64_t>(first + kChunkSize, size) - 1;
    QueueRepair(first, last, suspects, single >= 0 ? sources_[single].url : "");
  }
}

void DownloaderCurl::QueueRepair(uint64_t first, uint64_t last, std::set<std::string> suspects,
                                 const std::string& from) {
  for (const auto& w : pending_)
    if (w.repair && w.first == first && w.last == last) return;
  // A repair still writing the chunk is digested again when it reaches the
  // chunk's end.
  for (const auto& item : Snapshot())
    if (item->repair && item->start <= first && item->end >= last && item->pos <= item->end &&
        item->state == kSegmentRunning)
      return;
  repairing_ = true;
  Work w{first, last, 0, from, true, std::move(suspects)};
  pending_.push_back(w);
}

uint32_t DownloaderCurl::CheckStalls(const std::vector<ItemPtr>& items, uint32_t now) {
  std::vector<uint32_t> rates;
  for (const auto& s : sources_)
    if (s.rate && !s.health.Dropped()) rates.push_back(s.rate);
  std::sort(rates.begin(), rates.end());
  uint32_t median = rates.empty() ? 0 : rates[rates.size() / 2];
  auto views = SourceViews(now);
  uint32_t due = 0;
  for (const auto& item : items) {
    if (item->state != kSegmentRunning || !item->transferring) continue;
    uint32_t silent = now - item->lastDataTick;
    uint32_t age = now - item->startTick;
    const uint64_t delivered = item->pos - item->start;
    // A whole-file stream is not judged by its pace: asked again, it starts
    // from the file's first byte.
    const bool paced = delivered >= MirrorHealth::kPieceBytes && !item->wholeFile;
    const uint32_t limit =
        paced ? std::clamp<uint32_t>(item->gapMs * kSilenceFactor, kSilenceFloorMs, kStallMs) : kStallMs;
    bool quiet = silent >= limit;
    bool stalled = quiet || (age >= kStallMs && median && static_cast<uint64_t>(item->speed) * kSlowFactor < median);
    if (!stalled) {
      const uint32_t left = limit - silent;
      if (!due || left < due) due = left;
      continue;
    }
    SourceRule rule;
    rule.avoid = item->url;
    int choice = ChooseSource(views, rule);
    const bool elsewhere = choice >= 0 && views[choice].url != item->url;
    int src = item->source;
    if (quiet && paced) {
      // Silent after delivering at its own pace: its connection stopped,
      // not necessarily the mirror. The rest goes to another source, or
      // back to this one when none is ready.
      LogMessage("Download_Dispatch : ID(%d) stalled after %llu bytes (%u ms silent, blocks %u ms apart at most).\n",
                 item->id, static_cast<unsigned long long>(delivered), silent, item->gapMs.load());
      if (!HandOver(item.get(), 1)) continue;
      if (src >= 0 && sources_[src].health.DeliveredPiece(delivered))
        LogMessage("Download_Mirror : %s serves in pieces: ranges of at most %llu bytes from now on.\n",
                   sources_[src].url.c_str(), static_cast<unsigned long long>(sources_[src].health.pieceLimit()));
      views = SourceViews(now);
      continue;
    }
    // Only when another source can take the work now; else it keeps running
    // (libcurl ends a silent one after 5 s).
    if (!elsewhere) continue;
    LogMessage("Download_Dispatch : ID(%d) stalled (%u ms silent, %u bytes/s).\n", item->id, silent,
               item->speed.load());
    if (!HandOver(item.get(), 1)) continue;
    if (src >= 0) {
      MirrorState was = sources_[src].health.state();
      MirrorState is = sources_[src].health.Failed(now, item->startTick, delivered);
      LogMessage("Download_Mirror : %s %s => %s (stalled).\n", sources_[src].url.c_str(), MirrorStateName(was),
                 MirrorStateName(is));
      if (is == MirrorState::kDropped) Drop(src, "failed too often", false);
    }
    views = SourceViews(now);
  }
  return due;
}

bool DownloaderCurl::HandOver(DownloadItem* item, int reason) {
  Work w;
  {
    std::lock_guard<platform::NamedLock> lock(fileLock_);
    uint64_t pos = item->pos;
    uint64_t end = item->end;
    if (item->state != kSegmentRunning) return false;
    MoveSegment(item, kSegmentRunning, kSegmentStopped);  // the writer refuses it from now; its transfer aborts
    item->accounted = true;
    if (pos > end) return true;
    item->end = pos;
    w = Work{pos, end, reason, item->url, item->repair, {}};
  }
  if (w.repair) w.reason = 0;
  pending_.push_back(w);
  return true;
}

std::vector<SourceView> DownloaderCurl::SourceViews(uint32_t now) {
  std::vector<SourceView> views;
  auto items = Snapshot();
  for (auto& s : sources_) {
    SourceView v;
    v.url = s.url;
    v.rate = s.rate;
    v.ready = s.health.Ready(now);
    v.fallback = s.fallback;
    views.push_back(v);
  }
  for (const auto& item : items) {
    int src = item->source;
    if (src < 0 || src >= static_cast<int>(views.size())) continue;
    if (item->transferring && item->state == kSegmentRunning) {
      ++views[src].running;
      views[src].rate = std::max(views[src].rate, CurrentSpeed(*item, now));
    }
  }
  return views;
}

bool DownloaderCurl::AnySourceLeft() const {
  for (const auto& s : sources_)
    if (!s.health.Dropped()) return true;
  return false;
}

void DownloaderCurl::StartSegment(int src, uint64_t first, uint64_t last, const Work& work, bool wholeFile) {
  if (Ended() || stopped_) return;
  Source& source = sources_[src];
  if (source.fallback && source.url != work.from && !work.from.empty()) {
    std::lock_guard<std::mutex> lock(stateLock_);
    cdnSwitches_.push_back({GetHost(work.from), work.reason});
  }
  if (IsCdnUrl(source.url)) usingCdn_ = true;
  ItemPtr item = AddSegment(source.url, first, last, work.repair, wholeFile);
  if (work.repair) {
    {
      std::lock_guard<std::mutex> lock(stateLock_);
      lastRepairUrl_ = source.url;
    }
    LogMessage("Download_RepairData : GetBestURL Info, start(%llu), end(%llu), ID(%d).\n",
               static_cast<unsigned long long>(first), static_cast<unsigned long long>(last), item->id);
    LogMessage("Download_RepairData : ID(%d) on %s.\n", item->id, source.url.c_str());
  } else {
    LogMessage("Download_Dispatch : ID(%d) takes %llu-%llu on %s.\n", item->id, static_cast<unsigned long long>(first),
               static_cast<unsigned long long>(last), source.url.c_str());
  }
  BeginDownloadItem(item.get());
}

int DownloaderCurl::WholeFileSource(const std::vector<SourceView>& views, uint32_t now) {
  uint32_t fastestRanged = 0;
  for (size_t k = 0; k < sources_.size(); ++k)
    if (views[k].ready) fastestRanged = std::max(fastestRanged, views[k].rate);
  for (size_t k = 0; k < sources_.size(); ++k) {
    MirrorHealth& health = sources_[k].health;
    if (!health.WholeFileOnly() || !health.Usable(now) || views[k].running > 0) continue;
    // Unmeasured, it gets one stream to show its pace.
    if (sources_[k].rate && fastestRanged && sources_[k].rate < fastestRanged) continue;
    return static_cast<int>(k);
  }
  return -1;
}

void DownloaderCurl::AssignWork(uint32_t now) {
  std::sort(pending_.begin(), pending_.end(), [](const Work& a, const Work& b) { return a.first < b.first; });
  std::vector<Work> waiting;
  int running = RunningSegments();
  for (size_t i = 0; i < pending_.size(); ++i) {
    Work w = pending_[i];
    if (w.repair && w.last - w.first < kChunkSize && ledger_ && ledger_->ChunkMatches(w.first / kChunkSize)) continue;
    // Pieces of `w` go out while connections are free.
    for (;;) {
      auto views = SourceViews(now);
      // A mirror that ignores ranges sends the file from its first byte:
      // its stream takes the lowest waiting bytes and every range right
      // after them.
      int whole = w.repair ? -1 : WholeFileSource(views, now);
      bool rangedLeft = false;
      for (const auto& source : sources_)
        rangedLeft = rangedLeft || (!source.health.Dropped() && !source.health.WholeFileOnly());
      if (whole >= 0 && (running < maxItems_ || !rangedLeft)) {
        while (i + 1 < pending_.size() && pending_[i + 1].first == w.last + 1 && !pending_[i + 1].repair)
          w.last = pending_[++i].last;
        StartSegment(whole, w.first, w.last, w, true);
        ++running;
        break;
      }
      SourceRule rule;
      if (w.avoidFrom) rule.avoid = w.from;
      rule.suspects = w.suspects;
      // A chunk fetched again goes to the fastest source that did not write it.
      rule.fastestFirst = w.repair;
      int choice = ChooseSource(views, rule);
      if (choice < 0 || (!w.repair && running >= maxItems_)) {
        waiting.push_back(w);
        break;
      }
      uint64_t limit = sources_[choice].health.pieceLimit();
      if (sources_[choice].health.OnProbation() && (!limit || limit > MirrorHealth::kProbationBytes))
        limit = MirrorHealth::kProbationBytes;
      Work piece = w;
      const bool rest = limit && w.last - w.first + 1 > limit;
      if (rest) piece.last = w.first + limit - 1;
      StartSegment(choice, piece.first, piece.last, piece, false);
      ++running;
      if (!rest) break;
      w.first = piece.last + 1;
    }
  }
  pending_.swap(waiting);
}

void DownloaderCurl::SplitForIdle(uint32_t now) {
  if (!pending_.empty()) return;
  for (int guard = 0; guard < 64; ++guard) {
    int running = RunningSegments();
    DownloadItem* big = nullptr;
    uint64_t bigRemaining = 0;
    ItemPtr keep;
    for (const auto& item : Snapshot()) {
      // A repair is one chunk, fetched whole from one source so that its
      // digest says who sent it.
      if (item->state != kSegmentRunning || !item->transferring || item->wholeFile || item->repair) continue;
      uint64_t pos = item->pos, end = item->end;
      uint64_t remaining = end >= pos ? end - pos + 1 : 0;
      if (!big || remaining > bigRemaining) {
        big = item.get();
        bigRemaining = remaining;
        keep = item;
      }
    }
    if (!big) return;
    auto views = SourceViews(now);
    uint32_t speed = CurrentSpeed(*big, now);
    // An idle mirror that ignores ranges, unmeasured or much faster than
    // the segment, takes its rest in one whole-file stream.
    const int whole = WholeFileSource(views, now);
    if (whole >= 0 && now - big->startTick >= 1000 &&
        (!sources_[whole].rate || static_cast<uint64_t>(speed) * kStealFactor < sources_[whole].rate)) {
      LogMessage("Download_Dispatch : ID(%d) moves to %s in a whole-file stream.\n", big->id,
                 sources_[whole].url.c_str());
      if (!HandOver(big, 3)) return;
      AssignWork(now);
      continue;
    }
    if (running >= maxItems_) return;
    SourceRule rule;
    rule.avoid = big->url;
    int choice = ChooseSource(views, rule);
    if (choice < 0) return;
    bool worthSplitting = bigRemaining >= 2 * kMinSplitBytes &&
                          (speed == 0 || bigRemaining * 1000 / std::max<uint32_t>(speed, 1) >= kMinSplitMs);
    if (!worthSplitting) {
      // Too short to split: hand it whole to an idle source that is much
      // faster, so one slow mirror does not decide the finishing time.
      const SourceView& v = views[choice];
      if (v.url == big->url || v.running > 0 || v.rate == 0 || static_cast<uint64_t>(speed) * kStealFactor >= v.rate ||
          now - big->startTick < 1000)
        return;
      LogMessage("Download_Dispatch : ID(%d) moves to a faster idle mirror.\n", big->id);
      if (!HandOver(big, 3)) return;
      AssignWork(now);
      continue;
    }
    Work w{0, 0, 3, big->url, big->repair, {}};
    {
      std::lock_guard<platform::NamedLock> lock(fileLock_);
      uint64_t pos = big->pos, end = big->end;
      if (big->state != kSegmentRunning || end < pos || end - pos + 1 < 2 * kMinSplitBytes) return;
      uint64_t half = (end - pos + 1) / 2;
      w.first = pos + half;
      w.last = end;
      big->end = pos + half - 1;
    }
    LogMessage("Download_Dispatch : ID(%d) split at %llu.\n", big->id, static_cast<unsigned long long>(w.first));
    if (w.repair) w.reason = 0;
    const MirrorHealth& health = sources_[choice].health;
    if (health.pieceLimit() || health.OnProbation()) {
      // Its ranges are kept short: the new half goes out in pieces.
      pending_.push_back(w);
      AssignWork(now);
      continue;
    }
    StartSegment(choice, w.first, w.last, w, false);
  }
}

void DownloaderCurl::CheckEnd() {
  if (Ended() || stopped_) return;
  for (const auto& item : Snapshot()) {
    if (item->transferring && item->state != kSegmentStopped) return;
    // A segment that ended since this pass weighed the others (one may fail
    // at once, while the pass still starts segments) is weighed first.
    if (!item->transferring && !item->accounted) {
      Kick();
      return;
    }
  }
  if (!pending_.empty() && AnySourceLeft()) return;  // a resting source will take it
  std::lock_guard<platform::NamedLock> lock(fileLock_);
  bool workLeft = !pending_.empty();
  int verified = CheckHashLocked();
  if (verified == 1) {
    pending_.clear();
    FinishVerified();
    return;
  }
  if (verified == E_FAIL) {
    LogMessage("Download_CheckFinish : CheckHash cannot read the file.\n");
    CloseFile();
    EndDownload(kStatusFailed, CheckHashError, static_cast<intptr_t>(downloaded_.load()),
                static_cast<intptr_t>(size_.load()));
    return;
  }
  if (!workLeft && !pending_.empty()) {
    // Repairs were queued: a source takes them on the next pass.
    if (AnySourceLeft()) {
      Kick();
      return;
    }
  }
  LogMessage("Download_Dispatch : CheckHash download failed.\n");
  if (workLeft || !pending_.empty()) {
    LogMessage("Download_Dispatch : download error fail , no source left.\n");
    std::string failed = GetLastFailedUrl();
    size_t scheme = failed.find("http://");
    size_t path = scheme == std::string::npos ? scheme : failed.find("/download/", scheme + 7);
    if (path != std::string::npos)
      LogMessage("Download_Dispatch link :(%s).\n", failed.substr(scheme + 7, path - scheme - 7).c_str());
  }
  int error = workLeft || !pending_.empty() ? (repairing_ ? RepairFailError : DispatchFailError) : CheckHashError;
  CloseFile();
  EndDownload(kStatusFailed, error, static_cast<intptr_t>(downloaded_.load()),
              static_cast<intptr_t>(size_.load()));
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
  EndDownload(kStatusFinished, -1, static_cast<intptr_t>(downloaded_.load()),
              static_cast<intptr_t>(size_.load()));
}
