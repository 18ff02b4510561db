#include "download/scheduler.h"

#include <algorithm>

#include "download/download_types.h"
#include "log/log.h"

namespace {

// A running segment silent this long is stalled.
constexpr uint32_t kStallMs = 6000;
// A segment that has delivered a piece (MirrorHealth::kPieceBytes) is
// judged against its own pace instead: stalled once silent for this many
// times the longest wait between its blocks so far, at least
// kSilenceFloorMs and at most kStallMs. Its connection went quiet, not the
// line: its rest is asked for again at once.
constexpr uint32_t kSilenceFactor = 8;
constexpr uint32_t kSilenceFloorMs = 1000;
constexpr uint32_t kUnpacedLookMs = 250;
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
// Silence after which a running segment counts as speed 0.
constexpr uint32_t kSilentMs = 2000;
// No byte from any source for this long while work is left: the line or
// every server is gone, and the download fails instead of waiting without
// end. Silent spells shorter than this are waited out.
constexpr uint32_t kGiveUpMs = 90000;

bool Before(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) < 0; }

}  // namespace

void Scheduler::Reset(uint64_t size, uint64_t chunkSize, Chunks* chunks) {
  size_ = size;
  maxSegments_ = 0;
  chunkSize_ = chunkSize ? chunkSize : 1;
  chunks_ = chunks;
  sources_.clear();
  pending_.clear();
  segments_.clear();
  repairing_ = false;
  verifying_ = false;
  workLeft_ = false;
  ended_ = false;
  lastFailedUrl_.clear();
  nextWake_ = 0;
  lastDelivery_ = 0;
}

int Scheduler::AddSource(const std::string& url, bool fallback) {
  const int known = SourceOf(url);
  if (known >= 0) return known;
  Source source;
  source.url = url;
  source.fallback = fallback;
  sources_.push_back(source);
  return static_cast<int>(sources_.size()) - 1;
}

void Scheduler::AddWork(uint64_t first, uint64_t last) {
  Work w;
  w.first = first;
  w.last = last;
  pending_.push_back(w);
}

int Scheduler::SourceOf(const std::string& url) const {
  for (size_t i = 0; i < sources_.size(); ++i)
    if (sources_[i].url == url) return static_cast<int>(i);
  return -1;
}

bool Scheduler::AnySourceLeft() const {
  for (const auto& s : sources_)
    if (!s.health.Dropped()) return true;
  return false;
}

Scheduler::Segment* Scheduler::Find(int id) {
  return id >= 0 && id < static_cast<int>(segments_.size()) ? &segments_[id] : nullptr;
}

int Scheduler::RunningSegments() const {
  int running = 0;
  for (const auto& s : segments_)
    if (s.state == kSegmentRunning) ++running;
  return running;
}

uint32_t Scheduler::CurrentSpeed(const Segment& segment, uint32_t now) {
  // A segment's speed is measured when a block arrives; one still running
  // that has received nothing for a while is not fast, whatever its last
  // block measured.
  const int32_t silent = static_cast<int32_t>(now - segment.lastDataTick);
  if (segment.state == kSegmentRunning && silent > static_cast<int32_t>(kSilentMs)) return 0;
  return segment.speed;
}

Scheduler::Actions Scheduler::Begin(uint32_t now, int mirrors, int maxSegments) {
  maxSegments_ = maxSegments;
  Actions out;
  out_ = &out;
  std::vector<ByteRange> missing;
  for (const auto& w : pending_) missing.emplace_back(w.first, w.last);
  pending_.clear();
  auto pieces = PlanSegments(missing, maxSegments_);
  for (size_t k = 0; k < pieces.size(); ++k) {
    if (static_cast<int>(k) >= maxSegments_ || mirrors < 1) {
      AddWork(pieces[k].first, pieces[k].second);
      continue;
    }
    NewSegment(static_cast<int>(k % static_cast<size_t>(mirrors)), pieces[k].first, pieces[k].second, Work{}, false,
               now);
  }
  // The new segments are looked at soon (CheckStalls).
  nextWake_ = segments_.empty() ? 0 : now + kUnpacedLookMs;
  lastDelivery_ = now;
  out_ = nullptr;
  return out;
}

Scheduler::Actions Scheduler::Pass(uint32_t now, const std::vector<SegmentFacts>& facts,
                                   const std::vector<BadChunkFacts>& bad) {
  Actions out;
  if (ended_) return out;
  out_ = &out;
  for (auto& s : sources_)
    if (s.health.EndRest(now)) LogMessage("Download_Mirror : %s resting => ready (rest over).\n", s.url.c_str());
  std::vector<std::pair<Segment*, const SegmentFacts*>> ended;
  for (const auto& f : facts) {
    Segment* s = Find(f.id);
    if (!s) continue;
    if (f.pos > s->pos) lastDelivery_ = now;
    s->pos = std::max(s->pos, f.pos);
    s->speed = f.speed;
    s->gapMs = f.gapMs;
    s->lastDataTick = f.lastDataTick;
    if (f.ended && s->state == kSegmentRunning) {
      // Ends are weighed after every segment's facts are in: a mirror found
      // to ignore ranges moves its other running work at once.
      s->state = f.state == kSegmentFinished || f.state == kSegmentFailed ? f.state : kSegmentStopped;
      ended.emplace_back(s, &f);
    }
  }
  for (auto& [segment, f] : ended) Account(*segment, *f, now);
  TakeBadChunks(bad);
  Plan(now);
  out_ = nullptr;
  return out;
}

void Scheduler::Plan(uint32_t now) {
  if (GiveUp(now)) return;
  const uint32_t stallDue = CheckStalls(now);
  AssignWork(now);
  SplitForIdle(now);
  CheckEnd();
  // Wake when the first resting source may work again, or when a running
  // segment would be stalled.
  uint32_t next = stallDue ? now + stallDue : 0;
  if (next == 0 && stallDue) next = 1;
  if (!ended_ && !verifying_) {
    const uint32_t giveUp = lastDelivery_ + kGiveUpMs;
    if (!next || Before(giveUp, next)) next = giveUp;
  }
  for (auto& s : sources_) {
    if (s.health.state() != MirrorState::kResting) continue;
    if (!next || Before(s.health.restUntil(), next)) next = s.health.restUntil();
  }
  nextWake_ = next;
}

void Scheduler::Account(Segment& segment, const SegmentFacts& facts, uint32_t now) {
  const int src = segment.source;
  Source* source = src >= 0 && src < static_cast<int>(sources_.size()) ? &sources_[src] : nullptr;
  const uint64_t delivered = segment.pos - segment.start;
  const int state = segment.state;
  if (source) {
    if (segment.speed) source->rate = segment.speed;
    switch (facts.refusal) {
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
          for (auto& other : segments_)
            if (other.id != segment.id && other.source == src && !other.wholeFile) HandOver(other, 2);
        }
        break;
      default:
        if (state == kSegmentFinished) {
          source->health.Succeeded();
        } else if (state == kSegmentFailed && !facts.connectionRefused && !segment.wholeFile &&
                   delivered >= MirrorHealth::kPieceBytes) {
          // Cut short after delivering: the mirror serves in pieces. The
          // rest is asked for at once, of it too.
          DeliveredPiece(src, delivered);
        } else if (state == kSegmentFailed) {
          MirrorState was = source->health.state();
          bool refused = facts.connectionRefused;
          MirrorState is = source->health.Failed(now, segment.startTick, delivered, refused);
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
  SchedulerAction settle;
  settle.kind = SchedulerAction::kSettle;
  settle.segment = segment.id;
  settle.state = kSegmentStopped;
  // A repair that rewrote the bad bytes before it failed has done its work;
  // so has a transfer cut after its last byte.
  const bool rewrote = segment.repair && chunks_ && segment.start / chunkSize_ == segment.end / chunkSize_ &&
                       chunks_->Recheck(static_cast<size_t>(segment.start / chunkSize_));
  if (rewrote || segment.pos > segment.end) {
    segment.state = kSegmentStopped;
    Emit(settle);
    return;
  }
  lastFailedUrl_ = source ? source->url : "";
  Work w;
  w.first = segment.pos;
  w.last = segment.end;
  w.reason = segment.repair ? 0 : 2;
  w.from = lastFailedUrl_;
  w.repair = segment.repair;
  // A mirror that cuts long transfers now and then (its connections reset
  // after some megabytes) still serves well: leaving it idle would lose
  // its share of the link for the rest of the download. A piece's rest
  // goes to another source first, like any other: the mirror itself, not
  // resting, takes it when no other is ready.
  w.avoidFrom =
      !(source && !segment.repair && delivered >= MirrorHealth::kProductiveBytes && source->health.Ready(now));
  pending_.push_back(w);
  segment.state = kSegmentReplaced;
  settle.state = kSegmentReplaced;
  Emit(settle);
}

void Scheduler::DeliveredPiece(int src, uint64_t delivered) {
  Source& source = sources_[src];
  if (source.health.DeliveredPiece(delivered))
    LogMessage("Download_Mirror : %s serves in pieces: ranges of at most %llu bytes from now on.\n", source.url.c_str(),
               static_cast<unsigned long long>(source.health.pieceLimit()));
}

void Scheduler::Drop(int src, const char* why, bool lie) {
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
  for (auto& segment : segments_)
    if (segment.source == src && segment.state == kSegmentRunning) HandOver(segment, 2);
}

void Scheduler::TakeBadChunks(const std::vector<BadChunkFacts>& bad) {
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
    const uint64_t first = static_cast<uint64_t>(b.index) * chunkSize_;
    if (first >= size_) continue;
    const uint64_t last = std::min<uint64_t>(first + chunkSize_, size_) - 1;
    QueueRepair(first, last, suspects, single >= 0 ? sources_[single].url : "");
  }
}

bool Scheduler::Repair(uint64_t first, uint64_t last) {
  // Sources that wrote any of these bytes are asked after every other one;
  // the covering segment's source is where the bad bytes most likely came from.
  std::set<std::string> writers;
  std::string from;
  for (const auto& s : segments_) {
    if (s.source < 0 || s.source >= static_cast<int>(sources_.size())) continue;
    const std::string& url = sources_[s.source].url;
    if (s.pos > s.start && s.start <= last && s.pos - 1 >= first) writers.insert(url);
    if (from.empty() && s.start <= first && s.end >= last) from = url;
  }
  if (!AnySourceLeft()) {
    LogMessage("Download_RepairData : GetBestURL error, start(%llu), end(%llu).\n",
               static_cast<unsigned long long>(first), static_cast<unsigned long long>(last));
    return false;
  }
  QueueRepair(first, last, writers, from);
  return true;
}

void Scheduler::QueueRepair(uint64_t first, uint64_t last, std::set<std::string> suspects, const std::string& from) {
  for (const auto& w : pending_)
    if (w.repair && w.first == first && w.last == last) return;
  // A repair still writing the chunk is digested again when it reaches the
  // chunk's end.
  for (const auto& s : segments_)
    if (s.repair && s.start <= first && s.end >= last && s.pos <= s.end && s.state == kSegmentRunning) return;
  repairing_ = true;
  Work w;
  w.first = first;
  w.last = last;
  w.reason = 0;
  w.from = from;
  w.repair = true;
  w.suspects = std::move(suspects);
  pending_.push_back(w);
}

uint32_t Scheduler::CheckStalls(uint32_t now) {
  // The pace of the sources that can take work now: a source resting
  // after an outage does not make the one still serving look slow.
  std::vector<uint32_t> rates;
  for (const auto& s : sources_)
    if (s.rate && s.health.Ready(now)) rates.push_back(s.rate);
  std::sort(rates.begin(), rates.end());
  const uint32_t median = rates.empty() ? 0 : rates[rates.size() / 2];
  auto views = SourceViews(now);
  uint32_t due = 0;
  for (size_t i = 0; i < segments_.size(); ++i) {
    Segment& segment = segments_[i];
    if (segment.state != kSegmentRunning) continue;
    const uint32_t silent = now - segment.lastDataTick;
    const uint32_t age = now - segment.startTick;
    const uint64_t delivered = segment.pos - segment.start;
    // A whole-file stream is not judged by its pace: asked again, it starts
    // from the file's first byte.
    const bool paced = delivered >= MirrorHealth::kPieceBytes && !segment.wholeFile;
    const uint32_t limit =
        paced ? std::clamp<uint32_t>(segment.gapMs * kSilenceFactor, kSilenceFloorMs, kStallMs) : kStallMs;
    const bool quiet = static_cast<int32_t>(silent) >= static_cast<int32_t>(limit);
    const bool stalled =
        quiet || (age >= kStallMs && median && static_cast<uint64_t>(segment.speed) * kSlowFactor < median);
    if (!stalled) {
      uint32_t left = static_cast<int32_t>(silent) < 0 ? limit : limit - silent;
      // One that has not yet delivered a piece may any moment, and then
      // fall silent: it is looked at again soon, so that the floor of its
      // silence is not lengthened by the wait for a pass.
      if (!paced && !segment.wholeFile) left = std::min(left, kUnpacedLookMs);
      if (!due || left < due) due = left;
      continue;
    }
    SourceRule rule;
    rule.avoid = segment.source >= 0 ? sources_[segment.source].url : "";
    const int choice = ChooseSource(views, rule);
    const bool elsewhere = choice >= 0 && choice != segment.source;
    const int src = segment.source;
    if (quiet && paced) {
      // Silent after delivering at its own pace: its connection stopped,
      // not necessarily the mirror. The rest goes to another source, or
      // back to this one when none is ready.
      LogMessage("Download_Dispatch : ID(%d) stalled after %llu bytes (%u ms silent, blocks %u ms apart at most).\n",
                 segment.id, static_cast<unsigned long long>(delivered), silent, segment.gapMs);
      const size_t waiting = pending_.size();
      if (!HandOver(segment, 1)) continue;
      // Its rest goes to the least busy ready source, this one included:
      // sent elsewhere while this one idles, it would only crowd a busy
      // mirror's share of the link.
      if (pending_.size() > waiting) pending_.back().avoidFrom = false;
      if (src >= 0) {
        sources_[src].health.WentSilent();
        DeliveredPiece(src, delivered);
      }
      views = SourceViews(now);
      continue;
    }
    // Only when another source can take the work now; else it keeps running
    // (libcurl ends a silent one after 5 s).
    if (!elsewhere) continue;
    LogMessage("Download_Dispatch : ID(%d) stalled (%u ms silent, %u bytes/s).\n", segment.id, silent, segment.speed);
    if (!HandOver(segment, 1)) continue;
    if (src >= 0) {
      MirrorState was = sources_[src].health.state();
      MirrorState is = sources_[src].health.Failed(now, segment.startTick, delivered);
      LogMessage("Download_Mirror : %s %s => %s (stalled).\n", sources_[src].url.c_str(), MirrorStateName(was),
                 MirrorStateName(is));
      if (is == MirrorState::kDropped) Drop(src, "failed too often", false);
    }
    views = SourceViews(now);
  }
  return due;
}

bool Scheduler::HandOver(Segment& segment, int reason) {
  if (segment.state != kSegmentRunning) return false;
  segment.state = kSegmentStopped;
  SchedulerAction stop;
  stop.kind = SchedulerAction::kStop;
  stop.segment = segment.id;
  Emit(stop);
  if (segment.pos > segment.end) return true;
  Work w;
  w.first = segment.pos;
  w.last = segment.end;
  w.reason = segment.repair ? 0 : reason;
  w.from = segment.source >= 0 ? sources_[segment.source].url : "";
  w.repair = segment.repair;
  segment.end = segment.pos;  // as the shell cuts it
  pending_.push_back(w);
  return true;
}

std::vector<SourceView> Scheduler::SourceViews(uint32_t now) const {
  std::vector<SourceView> views;
  views.reserve(sources_.size());
  for (const auto& s : sources_) {
    SourceView v;
    v.url = s.url;
    v.rate = s.rate;
    v.ready = s.health.Ready(now);
    v.fallback = s.fallback;
    views.push_back(v);
  }
  for (const auto& segment : segments_) {
    const int src = segment.source;
    if (src < 0 || src >= static_cast<int>(views.size()) || segment.state != kSegmentRunning) continue;
    ++views[src].running;
    views[src].rate = std::max(views[src].rate, CurrentSpeed(segment, now));
  }
  return views;
}

std::string Scheduler::BestSource(const std::string& avoid, uint32_t now) const {
  // The sources as their segments (running, stopped or finished) measured
  // them; dropped and resting sources are not ready.
  std::vector<SourceView> views;
  for (const auto& s : sources_) {
    SourceView v;
    v.url = s.url;
    v.ready = s.health.Ready(now) && s.url != avoid;  // never the URL to avoid itself
    views.push_back(v);
  }
  for (const auto& segment : segments_) {
    if (segment.state != kSegmentRunning && segment.state != kSegmentStopped && segment.state != kSegmentFinished)
      continue;
    if (segment.source >= 0 && segment.source < static_cast<int>(views.size()))
      views[segment.source].rate = std::max(views[segment.source].rate, CurrentSpeed(segment, now));
  }
  SourceRule rule;
  rule.fastestFirst = true;
  rule.measuredOnly = true;
  const int choice = ChooseSource(views, rule);
  return choice < 0 ? "" : views[choice].url;
}

int Scheduler::NewSegment(int src, uint64_t first, uint64_t last, const Work& work, bool wholeFile, uint32_t now) {
  Segment s;
  s.id = static_cast<int>(segments_.size());
  s.source = src;
  s.start = s.pos = first;
  s.end = last;
  s.repair = work.repair;
  s.wholeFile = wholeFile;
  s.state = kSegmentRunning;
  s.startTick = s.lastDataTick = now;
  segments_.push_back(s);
  SchedulerAction a;
  a.kind = SchedulerAction::kStart;
  a.segment = s.id;
  a.source = src;
  a.first = first;
  a.last = last;
  a.repair = work.repair;
  a.wholeFile = wholeFile;
  a.from = work.from;
  a.reason = work.reason;
  Emit(a);
  return s.id;
}

void Scheduler::StartSegment(int src, uint64_t first, uint64_t last, const Work& work, bool wholeFile, uint32_t now) {
  if (ended_) return;
  const int id = NewSegment(src, first, last, work, wholeFile, now);
  const std::string& url = sources_[src].url;
  if (work.repair) {
    LogMessage("Download_RepairData : GetBestURL Info, start(%llu), end(%llu), ID(%d).\n",
               static_cast<unsigned long long>(first), static_cast<unsigned long long>(last), id);
    LogMessage("Download_RepairData : ID(%d) on %s.\n", id, url.c_str());
  } else {
    LogMessage("Download_Dispatch : ID(%d) takes %llu-%llu on %s.\n", id, static_cast<unsigned long long>(first),
               static_cast<unsigned long long>(last), url.c_str());
  }
}

int Scheduler::WholeFileSource(const std::vector<SourceView>& views, uint32_t now) const {
  uint32_t fastestRanged = 0;
  for (size_t k = 0; k < sources_.size(); ++k)
    if (views[k].ready) fastestRanged = std::max(fastestRanged, views[k].rate);
  for (size_t k = 0; k < sources_.size(); ++k) {
    const MirrorHealth& health = sources_[k].health;
    if (!health.WholeFileOnly() || !health.Usable(now) || views[k].running > 0) continue;
    // Unmeasured, it gets one stream to show its pace.
    if (sources_[k].rate && fastestRanged && sources_[k].rate < fastestRanged) continue;
    return static_cast<int>(k);
  }
  return -1;
}

void Scheduler::AssignWork(uint32_t now) {
  std::sort(pending_.begin(), pending_.end(), [](const Work& a, const Work& b) { return a.first < b.first; });
  std::vector<Work> waiting;
  int running = RunningSegments();
  for (size_t i = 0; i < pending_.size(); ++i) {
    Work w = pending_[i];
    if (w.repair && w.last - w.first < chunkSize_ && chunks_ &&
        chunks_->Matches(static_cast<size_t>(w.first / chunkSize_)))
      continue;
    // Pieces of `w` go out while connections are free.
    for (;;) {
      auto views = SourceViews(now);
      // A mirror that ignores ranges sends the file from its first byte:
      // its stream takes the lowest waiting bytes and every range right
      // after them. A chunk fetched again goes to it only when no mirror
      // that serves ranges is left: the stream is long for one chunk, but
      // the chunk would otherwise wait for good.
      const int whole = WholeFileSource(views, now);
      bool rangedLeft = false;
      for (const auto& source : sources_)
        rangedLeft = rangedLeft || (!source.health.Dropped() && !source.health.WholeFileOnly());
      if (whole >= 0 && (w.repair ? !rangedLeft : running < maxSegments_ || !rangedLeft)) {
        while (!w.repair && i + 1 < pending_.size() && pending_[i + 1].first == w.last + 1 && !pending_[i + 1].repair)
          w.last = pending_[++i].last;
        StartSegment(whole, w.first, w.last, w, true, now);
        ++running;
        break;
      }
      SourceRule rule;
      if (w.avoidFrom) rule.avoid = w.from;
      rule.suspects = w.suspects;
      // A chunk fetched again goes to the fastest source that did not write it.
      rule.fastestFirst = w.repair;
      const int choice = ChooseSource(views, rule);
      if (choice < 0 || (!w.repair && running >= maxSegments_)) {
        waiting.push_back(w);
        break;
      }
      uint64_t limit = sources_[choice].health.pieceLimit();
      if (sources_[choice].health.OnProbation() && (!limit || limit > MirrorHealth::kProbationBytes))
        limit = MirrorHealth::kProbationBytes;
      Work piece = w;
      const bool rest = limit && w.last - w.first + 1 > limit;
      if (rest) piece.last = w.first + limit - 1;
      StartSegment(choice, piece.first, piece.last, piece, false, now);
      ++running;
      if (!rest) break;
      w.first = piece.last + 1;
    }
  }
  pending_.swap(waiting);
}

void Scheduler::SplitForIdle(uint32_t now) {
  if (!pending_.empty()) return;
  for (int guard = 0; guard < 64; ++guard) {
    const int running = RunningSegments();
    int big = -1;
    uint64_t bigRemaining = 0;
    for (const auto& s : segments_) {
      // A repair is one chunk, fetched whole from one source so that its
      // digest says who sent it.
      if (s.state != kSegmentRunning || s.wholeFile || s.repair) continue;
      const uint64_t remaining = s.end >= s.pos ? s.end - s.pos + 1 : 0;
      if (big < 0 || remaining > bigRemaining) {
        big = s.id;
        bigRemaining = remaining;
      }
    }
    if (big < 0) return;
    auto views = SourceViews(now);
    Segment& segment = segments_[big];
    const uint32_t speed = CurrentSpeed(segment, now);
    const std::string& url = sources_[segment.source].url;
    // An idle mirror that ignores ranges, unmeasured or much faster than
    // the segment, takes its rest in one whole-file stream.
    const int whole = WholeFileSource(views, now);
    if (whole >= 0 && now - segment.startTick >= 1000 &&
        (!sources_[whole].rate || static_cast<uint64_t>(speed) * kStealFactor < sources_[whole].rate)) {
      LogMessage("Download_Dispatch : ID(%d) moves to %s in a whole-file stream.\n", segment.id,
                 sources_[whole].url.c_str());
      if (!HandOver(segment, 3)) return;
      AssignWork(now);
      continue;
    }
    if (running >= maxSegments_) return;
    SourceRule rule;
    rule.avoid = url;
    const int choice = ChooseSource(views, rule);
    if (choice < 0) return;
    // A mirror that ignores ranges and streams much faster than the chosen
    // one takes the rest in its streams: a new range on the slow mirror
    // would only be taken from it again.
    uint32_t wholeRate = 0;
    for (size_t k = 0; k < sources_.size(); ++k)
      if (sources_[k].health.WholeFileOnly() && sources_[k].health.Usable(now))
        wholeRate = std::max(wholeRate, std::max(sources_[k].rate, views[k].rate));
    if (views[choice].rate && static_cast<uint64_t>(views[choice].rate) * kStealFactor < wholeRate) return;
    const bool worthSplitting = bigRemaining >= 2 * kMinSplitBytes &&
                                (speed == 0 || bigRemaining * 1000 / std::max<uint32_t>(speed, 1) >= kMinSplitMs);
    if (!worthSplitting) {
      // Too short to split: hand it whole to an idle source that is much
      // faster, so one slow mirror does not decide the finishing time.
      const SourceView& v = views[choice];
      if (choice == segment.source || v.running > 0 || v.rate == 0 ||
          static_cast<uint64_t>(speed) * kStealFactor >= v.rate || now - segment.startTick < 1000)
        return;
      LogMessage("Download_Dispatch : ID(%d) moves to a faster idle mirror.\n", segment.id);
      if (!HandOver(segment, 3)) return;
      AssignWork(now);
      continue;
    }
    const uint64_t half = (segment.end - segment.pos + 1) / 2;
    Work w;
    w.first = segment.pos + half;
    w.last = segment.end;
    w.reason = 3;
    w.from = url;
    segment.end = segment.pos + half - 1;
    SchedulerAction trim;
    trim.kind = SchedulerAction::kTrim;
    trim.segment = segment.id;
    trim.last = segment.end;
    Emit(trim);
    LogMessage("Download_Dispatch : ID(%d) split at %llu.\n", segment.id, static_cast<unsigned long long>(w.first));
    const MirrorHealth& health = sources_[choice].health;
    if (health.pieceLimit() || health.OnProbation()) {
      // Its ranges are kept short: the new half goes out in pieces.
      pending_.push_back(w);
      AssignWork(now);
      continue;
    }
    StartSegment(choice, w.first, w.last, w, false, now);
  }
}

bool Scheduler::GiveUp(uint32_t now) {
  if (ended_ || verifying_ || static_cast<int32_t>(now - lastDelivery_) < static_cast<int32_t>(kGiveUpMs)) return false;
  if (pending_.empty() && RunningSegments() == 0) return false;
  LogMessage("Download_Dispatch : download error fail , no byte from any source for %u s.\n", kGiveUpMs / 1000);
  for (auto& segment : segments_)
    if (segment.state == kSegmentRunning) HandOver(segment, 1);
  ended_ = true;
  SchedulerAction fail;
  fail.kind = SchedulerAction::kFail;
  fail.error = DispatchFailError;
  Emit(fail);
  return true;
}

void Scheduler::CheckEnd() {
  if (ended_ || verifying_) return;
  for (const auto& s : segments_)
    if (s.state == kSegmentRunning) return;
  if (!pending_.empty() && AnySourceLeft()) return;  // a resting source will take it
  workLeft_ = !pending_.empty();
  verifying_ = true;
  SchedulerAction verify;
  verify.kind = SchedulerAction::kVerify;
  Emit(verify);
}

Scheduler::Actions Scheduler::Verified(uint32_t now, int result) {
  Actions out;
  if (!verifying_ || ended_) return out;
  out_ = &out;
  verifying_ = false;
  SchedulerAction end;
  if (result == 1) {
    pending_.clear();
    ended_ = true;
    end.kind = SchedulerAction::kFinish;
    Emit(end);
    out_ = nullptr;
    return out;
  }
  if (result != 0) {
    LogMessage("Download_CheckFinish : CheckHash cannot read the file.\n");
    ended_ = true;
    end.kind = SchedulerAction::kFail;
    end.error = CheckHashError;
    Emit(end);
    out_ = nullptr;
    return out;
  }
  if (!workLeft_ && !pending_.empty() && AnySourceLeft()) {
    // Repairs were queued: sources take them now, or when a rest ends.
    Plan(now);
    out_ = nullptr;
    return out;
  }
  LogMessage("Download_Dispatch : CheckHash download failed.\n");
  const bool left = workLeft_ || !pending_.empty();
  if (left) {
    LogMessage("Download_Dispatch : download error fail , no source left.\n");
    const size_t scheme = lastFailedUrl_.find("http://");
    const size_t path = scheme == std::string::npos ? scheme : lastFailedUrl_.find("/download/", scheme + 7);
    if (path != std::string::npos)
      LogMessage("Download_Dispatch link :(%s).\n", lastFailedUrl_.substr(scheme + 7, path - scheme - 7).c_str());
  }
  ended_ = true;
  end.kind = SchedulerAction::kFail;
  end.error = left ? (repairing_ ? RepairFailError : DispatchFailError) : CheckHashError;
  Emit(end);
  out_ = nullptr;
  return out;
}
