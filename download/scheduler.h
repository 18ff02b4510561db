#pragma once
// Scheduler: the one place that decides where the download's work goes. It
// owns the sources (mirrors and the content-delivery fallback, each with its
// health) and the bytes waiting for a source, and keeps a record of every
// segment it started. It weighs every segment that ended (restart
// elsewhere, the mirror's health), chunks that failed their digests (the
// writer is a liar, the chunk is fetched again), stalled segments, idle
// connections (split the largest remainder) and the end of the download.
//
// It runs no transfer, starts no thread and touches no file: the engine's
// shell (DownloaderCurl) runs the transfers and feeds in what happened, in
// a pass: the time, what each segment did since the last pass, chunks that
// failed their digests. The answer is a list of actions, which the shell
// carries out in order before any segment moves again (it holds its file
// lock from the facts it gathered through the last action), so that the
// positions a pass decides on are exact. A test drives it from tables, with
// a clock of its own.
//
// Not thread-safe: the shell calls it under its own lock. Times are 32-bit
// millisecond ticks.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "download/mirror_health.h"
#include "download/segment_plan.h"
#include "download/source_choice.h"

// What the shell saw of one segment at a pass.
struct SegmentFacts {
  int id = 0;
  uint64_t pos = 0;  // the first byte it has not written
  uint32_t speed = 0;
  uint32_t gapMs = 0;  // the longest wait between two of its blocks after the first
  uint32_t lastDataTick = 0;
  // Its transfer has returned (reported once), and how: kSegmentFinished
  // (its range complete) or kSegmentFailed, with why it was refused, if so.
  bool ended = false;
  int state = 0;
  int refusal = 0;
  bool connectionRefused = false;
};

// A chunk whose digest differs from the manifest's, and who wrote it.
struct BadChunkFacts {
  size_t index = 0;
  uint32_t writers = 0;  // bit i: source i
  bool wholeByWriters = false;
};

struct SchedulerAction {
  enum Kind {
    kStart,   // a new segment `segment` on `source`: bytes first..last
    kStop,    // hand over running segment `segment`: it stops, its end becomes its position
    kTrim,    // running segment `segment` ends at `last` now (split)
    kSettle,  // failed segment `segment` moves to `state` (stopped or replaced)
    kVerify,  // nothing runs: check the whole file, then call Verified
    kFinish,  // verified: the package takes its name
    kFail,    // the download failed with `error`
  };
  Kind kind = kStart;
  int segment = -1;
  int source = -1;
  uint64_t first = 0;
  uint64_t last = 0;
  bool repair = false;
  bool wholeFile = false;
  int state = 0;
  int error = 0;
  // kStart: the URL the work came from ("" at the start) and why it moved
  // (0 repair, 1 stalled, 2 failed, 3 split), for the fallback's records.
  std::string from;
  int reason = 0;
};

class Scheduler {
 public:
  using Actions = std::vector<SchedulerAction>;

  // What the scheduler asks of the chunks on disk.
  class Chunks {
   public:
    virtual ~Chunks() = default;
    // The chunk holds its expected digest (as digested so far).
    virtual bool Matches(size_t index) = 0;
    // Digests the chunk now (when complete): whether it holds its expected digest.
    virtual bool Recheck(size_t index) = 0;
  };

  struct Source {
    std::string url;
    bool fallback = false;
    MirrorHealth health;
    uint32_t rate = 0;  // the best rate its transfers measured lately
  };

  // Starts afresh: `size` bytes in chunks of `chunkSize` (repairs are one
  // chunk each).
  void Reset(uint64_t size, uint64_t chunkSize, Chunks* chunks);
  // Adds a source; its index, or the existing one's for a known URL.
  int AddSource(const std::string& url, bool fallback);
  // Bytes first..last wait for a source.
  void AddWork(uint64_t first, uint64_t last);
  // The first segments, with at most `maxSegments` transfers at once from
  // now on: the waiting bytes cut into that many pieces, dealt to the first
  // `mirrors` sources in turn; the rest waits.
  Actions Begin(uint32_t now, int mirrors, int maxSegments);
  // One pass: the facts of every segment that runs or ended since the last
  // pass, chunks found bad since then.
  Actions Pass(uint32_t now, const std::vector<SegmentFacts>& segments, const std::vector<BadChunkFacts>& bad);
  // The result of a kVerify: 1 verified, 0 not (the bad chunks were queued
  // with Repair meanwhile), any other value unreadable.
  Actions Verified(uint32_t now, int result);
  // Queues bytes first..last of a chunk to be fetched again; false when no
  // source is left for them.
  bool Repair(uint64_t first, uint64_t last);

  // When the next pass is due although nothing happens (a rest ends, a
  // running segment would be stalled); 0 for none.
  uint32_t NextWake() const { return nextWake_; }
  // The URL of the fastest measured ready source other than `avoid`, or "".
  std::string BestSource(const std::string& avoid, uint32_t now) const;
  const std::vector<Source>& sources() const { return sources_; }
  int SourceOf(const std::string& url) const;
  bool AnySourceLeft() const;
  bool repairing() const { return repairing_; }
  size_t waiting() const { return pending_.size(); }

 private:
  // A segment as the scheduler knows it.
  struct Segment {
    int id = 0;
    int source = -1;
    uint64_t start = 0;
    uint64_t pos = 0;
    uint64_t end = 0;
    bool repair = false;
    bool wholeFile = false;
    int state = 0;  // kSegmentRunning until it ends, is stopped or settled
    uint32_t startTick = 0;
    uint32_t lastDataTick = 0;
    uint32_t speed = 0;
    uint32_t gapMs = 0;
  };
  // Bytes waiting for a source.
  struct Work {
    uint64_t first = 0;
    uint64_t last = 0;
    int reason = 2;       // the content-delivery switch reason if it goes there
    std::string from;     // the URL it comes from ("" at the start)
    bool repair = false;  // a chunk that failed its digest
    std::set<std::string> suspects;
    // Other sources first. Not when it comes from a mirror that failed after
    // delivering plenty and stays ready: it may take it back when it is the
    // least busy.
    bool avoidFrom = true;
  };

  Segment* Find(int id);
  void Account(Segment& segment, const SegmentFacts& facts, uint32_t now);
  void TakeBadChunks(const std::vector<BadChunkFacts>& bad);
  void QueueRepair(uint64_t first, uint64_t last, std::set<std::string> suspects, const std::string& from);
  // Hands over stalled segments; returns the milliseconds until the next
  // running one would be stalled if it stays silent (0 when none runs).
  uint32_t CheckStalls(uint32_t now);
  // Stops a running segment and queues its remaining bytes.
  bool HandOver(Segment& segment, int reason);
  // Gives no more work to a source; a liar (`lie`) is dropped here, one that
  // failed too often was dropped by its health. Its running work moves.
  void Drop(int source, const char* why, bool lie);
  void AssignWork(uint32_t now);
  // A mirror that ignores ranges and may take a whole-file stream now: not
  // resting, none of its streams running, and not measured slower than the
  // fastest ready mirror that serves ranges; -1 when there is none.
  int WholeFileSource(const std::vector<SourceView>& views, uint32_t now) const;
  void SplitForIdle(uint32_t now);
  // Ends the download when nothing runs and nothing waits, or when work
  // waits that no source can ever take.
  void CheckEnd();
  // Fails the download when no source delivered a byte for a long while
  // and work is left; true when it did.
  bool GiveUp(uint32_t now);
  // Stalls, new work, splits and the end, then when to look again.
  void Plan(uint32_t now);
  void Emit(SchedulerAction action) { out_->push_back(std::move(action)); }
  // Records a new running segment and emits its start; its id.
  int NewSegment(int source, uint64_t first, uint64_t last, const Work& work, bool wholeFile, uint32_t now);
  // NewSegment, logged, unless the download ended.
  void StartSegment(int source, uint64_t first, uint64_t last, const Work& work, bool wholeFile, uint32_t now);
  // A transfer of `source` ended short after delivering a piece: its ranges
  // get shorter (logged when they do).
  void DeliveredPiece(int source, uint64_t delivered);
  std::vector<SourceView> SourceViews(uint32_t now) const;
  int RunningSegments() const;
  // The segment's speed for the choice of a source at `now`: 0 for a running
  // one silent for a while, whatever its last block measured.
  static uint32_t CurrentSpeed(const Segment& segment, uint32_t now);

  uint64_t size_ = 0;
  int maxSegments_ = 0;
  uint64_t chunkSize_ = 1;
  Chunks* chunks_ = nullptr;
  std::vector<Source> sources_;
  std::vector<Work> pending_;
  std::vector<Segment> segments_;  // by id
  bool repairing_ = false;
  bool verifying_ = false;  // a kVerify is out; its answer comes through Verified
  bool workLeft_ = false;   // work waited, with no source for it, when the kVerify went out
  bool ended_ = false;
  std::string lastFailedUrl_;  // the last URL a failed segment was replaced from
  uint32_t nextWake_ = 0;
  uint32_t lastDelivery_ = 0;  // when a segment last wrote a byte (or the first segments started)
  Actions* out_ = nullptr;     // the actions of the running call
};
