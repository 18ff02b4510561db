// The scheduler without a network, threads or files: a small world plays
// the shell (it carries out the actions on its own segment records and
// reports their facts), a test clock moves, and each case names what the
// scheduler must decide.

#include "download/scheduler.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "download/download_types.h"
#include "tests/support/test_support.h"

namespace qmtest {
namespace {

constexpr uint64_t kChunk = 1048576;

class World : public Scheduler::Chunks {
 public:
  struct Seg {
    int source = -1;
    uint64_t start = 0, pos = 0, end = 0;
    int state = kSegmentRunning;
    bool ended = false, reported = false;
    uint32_t lastData = 0, speed = 0, gap = 0;
    int refusal = kRefusalNone;
    bool refused = false;
    bool repair = false, wholeFile = false;
  };

  // A fresh download waits for all `size` bytes; a resumed one for what the
  // test adds.
  explicit World(uint64_t size, bool fresh = true) {
    scheduler.Reset(size, kChunk, this);
    if (fresh && size) scheduler.AddWork(0, size - 1);
  }

  bool Matches(size_t index) override { return good.count(index) > 0; }
  bool Recheck(size_t index) override { return good.count(index) > 0; }

  std::vector<std::string> Begin(std::vector<std::string> mirrors, int maxSegments, const char* fallback = nullptr) {
    for (const auto& m : mirrors) scheduler.AddSource(m, false);
    if (fallback) scheduler.AddSource(fallback, true);
    return Apply(scheduler.Begin(now, static_cast<int>(mirrors.size()), maxSegments));
  }
  // `bytes` more arrived on segment `id` at `speed` bytes/s.
  void Deliver(int id, uint64_t bytes, uint32_t speed, uint32_t gap = 20) {
    Seg& s = segs.at(id);
    s.pos = std::min(s.pos + bytes, s.end + 1);
    s.lastData = now;
    s.speed = speed;
    s.gap = std::max(s.gap, gap);
  }
  // The transfer of `id` returned: finished when it wrote its range.
  void End(int id, int refusal = kRefusalNone, bool connectionRefused = false) {
    Seg& s = segs.at(id);
    s.ended = true;
    s.refusal = refusal;
    s.refused = connectionRefused;
    if (s.state == kSegmentRunning) s.state = s.pos > s.end ? kSegmentFinished : kSegmentFailed;
  }
  void Finish(int id) {
    Deliver(id, segs.at(id).end + 1 - segs.at(id).pos, 1000000);
    End(id);
  }
  std::vector<std::string> Pass(std::vector<BadChunkFacts> bad = {}) {
    std::vector<SegmentFacts> facts;
    for (auto& [id, s] : segs) {
      if (s.reported || (!s.ended && s.state != kSegmentRunning)) continue;
      SegmentFacts f;
      f.id = id;
      f.pos = s.pos;
      f.speed = s.speed;
      f.gapMs = s.gap;
      f.lastDataTick = s.lastData;
      if (s.ended) {
        f.ended = true;
        f.state = s.state;
        f.refusal = s.refusal;
        f.connectionRefused = s.refused;
        s.reported = true;
      }
      facts.push_back(f);
    }
    return Apply(scheduler.Pass(now, facts, bad));
  }
  std::vector<std::string> Verified(int result) { return Apply(scheduler.Verified(now, result)); }

  // Carries out the actions as the shell does; each as a line.
  std::vector<std::string> Apply(const Scheduler::Actions& actions) {
    std::vector<std::string> lines;
    for (const auto& a : actions) {
      std::string line;
      switch (a.kind) {
        case SchedulerAction::kStart: {
          Seg s;
          s.source = a.source;
          s.start = s.pos = a.first;
          s.end = a.last;
          s.lastData = now;
          s.repair = a.repair;
          s.wholeFile = a.wholeFile;
          EXPECT_TRUE(segs.emplace(a.segment, s).second) << "segment " << a.segment << " started twice";
          line = "start " + std::to_string(a.segment) + " on " + std::to_string(a.source) + " " +
                 std::to_string(a.first) + "-" + std::to_string(a.last) + (a.repair ? " repair" : "") +
                 (a.wholeFile ? " whole" : "") + " why " + std::to_string(a.reason);
          break;
        }
        case SchedulerAction::kStop: {
          Seg& s = segs.at(a.segment);
          EXPECT_EQ(s.state, kSegmentRunning);
          s.state = kSegmentStopped;
          if (s.pos <= s.end) s.end = s.pos;
          line = "stop " + std::to_string(a.segment);
          break;
        }
        case SchedulerAction::kTrim:
          EXPECT_GE(a.last + 1, segs.at(a.segment).pos) << "trimmed below its position";
          segs.at(a.segment).end = a.last;
          line = "trim " + std::to_string(a.segment) + " to " + std::to_string(a.last);
          break;
        case SchedulerAction::kSettle:
          EXPECT_EQ(segs.at(a.segment).state, kSegmentFailed);
          segs.at(a.segment).state = a.state;
          line = "settle " + std::to_string(a.segment) + " " + SegmentStateName(a.state);
          break;
        case SchedulerAction::kVerify:
          line = "verify";
          break;
        case SchedulerAction::kFinish:
          line = "finish";
          break;
        case SchedulerAction::kFail:
          line = "fail " + DownloadErrorName(a.error);
          break;
      }
      lines.push_back(line);
    }
    return lines;
  }

  Scheduler scheduler;
  std::map<int, Seg> segs;
  std::set<size_t> good;
  uint32_t now = 1000;
};

using Lines = std::vector<std::string>;
const char* const kA = "http://a.example/download/p.exe";
const char* const kB = "http://b.example/download/p.exe";
const char* const kCdn = "http://dl.example/download/p.exe";

TEST(SchedulerTest, BeginDealsEqualPiecesInTurnAndTheRestWaits) {
  World w(4000);
  EXPECT_EQ(w.Begin({kA, kB}, 4), (Lines{"start 0 on 0 0-999 why 2", "start 1 on 1 1000-1999 why 2",
                                         "start 2 on 0 2000-2999 why 2", "start 3 on 1 3000-3999 why 2"}));
  // A resumed download: only the missing ranges, and no more segments than allowed.
  World resumed(5 * kChunk, false);
  resumed.scheduler.AddWork(kChunk, 2 * kChunk - 1);
  resumed.scheduler.AddWork(4 * kChunk, 5 * kChunk - 1);
  EXPECT_EQ(resumed.Begin({kA}, 1), (Lines{"start 0 on 0 1048576-2097151 why 2"}));
  EXPECT_EQ(resumed.scheduler.waiting(), 1u);
  resumed.Finish(0);
  EXPECT_EQ(resumed.Pass(), (Lines{"start 1 on 0 4194304-5242879 why 2"}));
}

TEST(SchedulerTest, TheEndIsVerifiedAndFailsWithTheRightCode) {
  // Every range written: the file is checked, and only a match finishes.
  World w(2000);
  w.Begin({kA, kB}, 2);
  w.Finish(0);
  EXPECT_EQ(w.Pass(), Lines{});
  w.Finish(1);
  EXPECT_EQ(w.Pass(), Lines{"verify"});
  EXPECT_EQ(w.Pass(), Lines{}) << "a second check while the first is out";
  EXPECT_EQ(w.Verified(1), Lines{"finish"});
  EXPECT_EQ(w.Pass(), Lines{}) << "nothing after the end";

  struct Case {
    const char* name;
    int result;
    bool queueRepair;
    Lines expected;
  };
  for (const Case& c : {
           Case{"unreadable", -1, false, {"fail CheckHashError"}},
           Case{"bad, nothing to fetch", 0, false, {"fail CheckHashError"}},
           // Written by a alone: b takes it.
           Case{"bad chunk queued", 0, true, {"start 2 on 1 0-999 repair why 0"}},
       }) {
    SCOPED_TRACE(c.name);
    World v(2000);
    v.Begin({kA, kB}, 2);
    v.Deliver(1, 10, 5000);
    v.Finish(0);
    v.Finish(1);
    ASSERT_EQ(v.Pass(), Lines{"verify"});
    if (c.queueRepair) {
      ASSERT_TRUE(v.scheduler.Repair(0, 999));
    }
    EXPECT_EQ(v.Verified(c.result), c.expected);
  }
}

TEST(SchedulerTest, AFailureRestsTheMirrorAndItsRestGoesElsewhereAtOnce) {
  World w(4 * kChunk);
  w.Begin({kA, kB}, 2);
  w.now += 500;
  w.Deliver(0, 1000, 2000);
  w.End(0);  // cut after 1000 bytes: a failure, not a piece
  EXPECT_EQ(w.Pass(), (Lines{"settle 0 replaced", "start 2 on 1 1000-2097151 why 2"}));
  EXPECT_FALSE(w.scheduler.sources()[0].health.Ready(w.now));
  EXPECT_GT(w.scheduler.NextWake(), w.now);
  EXPECT_LE(w.scheduler.NextWake(), w.now + MirrorHealth::kFirstRestMs) << "a pass comes by the time the rest ends";
  // The rest is over and b's first segment ends: the mirror is back, on
  // probation, and takes a short range of the second half of the largest
  // remainder; the rest of that half waits for a free connection.
  w.now += MirrorHealth::kFirstRestMs;
  w.Deliver(2, 100000, 400000);
  w.Finish(1);
  EXPECT_EQ(w.Pass(), (Lines{"trim 2 to 1099075", "start 3 on 0 1099076-1361219 why 3"}));
  EXPECT_EQ(w.scheduler.waiting(), 1u);

  // Every source gone with work left: the download fails at once, as a
  // dispatch failure, naming no verification it did not do.
  World gone(2000);
  gone.Begin({kA}, 1);
  for (int i = 0; i < MirrorHealth::kMaxRefusals; ++i) {
    SCOPED_TRACE(i);
    gone.End(i, kRefusalNone, true);
    Lines lines = gone.Pass();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "settle " + std::to_string(i) + " replaced");
    gone.now = std::max(gone.now, gone.scheduler.NextWake());
    if (i + 1 < MirrorHealth::kMaxRefusals) {
      EXPECT_EQ(gone.Pass(), Lines{"start " + std::to_string(i + 1) + " on 0 0-1999 why 2"});
    } else {
      EXPECT_EQ(lines, (Lines{"settle 2 replaced", "verify"}));
      EXPECT_EQ(gone.Verified(0), Lines{"fail DispatchFailError"});
    }
  }
}

TEST(SchedulerTest, NinetySecondsWithoutAByteFromAnySourceFailTheDownload) {
  World w(4000);
  w.Begin({kA}, 1);
  w.now += 60000;
  w.Deliver(0, 100, 10);  // a byte now and then keeps it going
  w.Pass();
  w.now += 89999;
  EXPECT_EQ(w.Pass(), Lines{});
  EXPECT_EQ(w.scheduler.NextWake(), w.now + 1) << "a pass comes when the patience ends";
  w.now += 1;
  EXPECT_EQ(w.Pass(), (Lines{"stop 0", "fail DispatchFailError"}));
  EXPECT_EQ(w.Pass(), Lines{}) << "nothing after the end";
}

TEST(SchedulerTest, StallsAreJudgedByPaceOrAgainstTheOtherSources) {
  // Segment 0 on a: `delivered` bytes with blocks `gap` ms apart, then
  // silent for `silent` ms; segment 1 on b delivers all along.
  struct Case {
    const char* name;
    uint64_t delivered;
    uint32_t gap;
    uint32_t silent;
    Lines expected;
  };
  const uint64_t size = 8 * kChunk;
  for (const Case& c : {
           // Paced: silent 8 × its gap (at least a second) is a stopped connection:
           // the rest is asked again at once of the least busy source, this
           // idle one, in a range no longer than the piece it delivered.
           Case{"paced, silent past 8 gaps", 65536, 100, 1000, {"stop 0", "start 2 on 0 65536-131071 why 1"}},
           Case{"paced, not yet", 65536, 200, 1500, {}},
           // Unpaced (little delivered): 6 s of silence, and only when another
           // source can take it.
           Case{"unpaced, 5 s", 1000, 0, 5000, {}},
           Case{"unpaced, 6 s, other source busy", 1000, 0, 6000, {"stop 0", "start 2 on 1 1000-4194303 why 1"}},
       }) {
    SCOPED_TRACE(c.name);
    World w(size);
    w.Begin({kA, kB}, 2);
    w.Deliver(0, c.delivered, 300000, c.gap);
    w.Deliver(1, 100000, 300000);
    w.now += c.silent;
    w.Deliver(1, 100000, 300000);
    Lines lines = w.Pass();
    // Splits of b's large remainder may follow; the decisions on 0 come first.
    lines.resize(std::min(lines.size(), c.expected.size()));
    EXPECT_EQ(lines, c.expected);
  }
}

TEST(SchedulerTest, AMirrorServingInPiecesIsAskedForTheRestAtOnceInShorterRanges) {
  World w(2 * kChunk);
  w.Begin({kA}, 1);
  w.Deliver(0, 65536, 500000);
  w.End(0);  // cut after 64 KiB
  EXPECT_EQ(w.Pass(), (Lines{"settle 0 replaced", "start 1 on 0 65536-131071 why 2"}));
  EXPECT_TRUE(w.scheduler.sources()[0].health.Ready(w.now)) << "a mirror serving pieces does not rest";
  EXPECT_EQ(w.scheduler.sources()[0].health.pieceLimit(), 65536u);
  w.Finish(1);
  EXPECT_EQ(w.Pass(), (Lines{"start 2 on 0 131072-196607 why 2"}));
}

TEST(SchedulerTest, LiarsAreDroppedAndTheirWorkMovesAtOnce) {
  // A wrong range: a, with two running segments, lies on one; the other
  // stops at once and both rests go to b.
  World w(4000);
  w.Begin({kA, kB}, 4);
  w.Deliver(2, 100, 1000);
  w.End(0, kRefusalWrongRange);
  EXPECT_EQ(w.Pass(),
            (Lines{"stop 2", "settle 0 replaced", "start 4 on 1 0-999 why 2", "start 5 on 1 2100-2999 why 2"}));
  EXPECT_TRUE(w.scheduler.sources()[0].health.Liar());

  // A chunk that fails its digest, written by a alone: a is a liar, the
  // chunk goes to the fastest other source as a repair, the fallback last.
  World c(2 * kChunk);
  c.Begin({kA, kB}, 2, kCdn);
  c.Deliver(1, 100000, 900000);
  c.Finish(0);
  EXPECT_EQ(c.Pass({BadChunkFacts{0, 1u, true}}), (Lines{"start 2 on 1 0-1048575 repair why 0"}));
  EXPECT_TRUE(c.scheduler.repairing());
  // The repair itself writes bad bytes, with others before it: not proof,
  // the chunk is asked of the fallback next, b after it.
  c.Finish(2);
  EXPECT_EQ(c.Pass({BadChunkFacts{0, 2u, false}}), (Lines{"start 3 on 2 0-1048575 repair why 0"}));
  // A chunk found good by the time a source is free is not fetched again.
  c.Finish(3);
  c.good.insert(0);
  for (const auto& line : c.Pass({BadChunkFacts{0, 4u, false}}))
    EXPECT_EQ(line.find("repair"), std::string::npos) << line;
  EXPECT_EQ(c.scheduler.waiting(), 0u);

  // The only mirror lies: its chunk waits with no source left, and the
  // download fails as a failed repair once nothing runs.
  World alone(2 * kChunk);
  alone.Begin({kA}, 2);
  alone.Finish(0);
  EXPECT_EQ(alone.Pass({BadChunkFacts{0, 1u, true}}), (Lines{"stop 1", "verify"}));
  EXPECT_EQ(alone.Verified(0), Lines{"fail RepairFailError"});
}

TEST(SchedulerTest, AMirrorThatIgnoresRangesServesOneWholeFileStream) {
  World w(4000);
  w.Begin({kA, kB}, 4);
  w.Deliver(1, 500, 1000);
  w.End(2, kRefusalWholeFile);
  // Its other ranged segment (0) waits too, and one stream covers the
  // lowest waiting bytes with every range right after them.
  EXPECT_EQ(w.Pass(),
            (Lines{"stop 0", "settle 2 replaced", "start 4 on 0 0-999 whole why 2", "start 5 on 1 2000-2999 why 2"}));
  EXPECT_TRUE(w.scheduler.sources()[0].health.WholeFileOnly());

  // The last mirror that serves ranges lies: the chunk it spoiled comes
  // from the whole-file stream rather than waiting for good.
  World v(2 * kChunk);
  v.Begin({kA, kB}, 2);
  v.End(0, kRefusalWholeFile);
  EXPECT_EQ(v.Pass(), (Lines{"settle 0 replaced", "start 2 on 0 0-1048575 whole why 2"}));
  v.Finish(1);
  v.Finish(2);
  EXPECT_EQ(v.Pass({BadChunkFacts{1, 2u, true}}), (Lines{"start 3 on 0 1048576-2097151 repair whole why 0"}));

  // Streaming much faster than the mirror that serves ranges: the slowest
  // remainder moves to a stream, and the idle connection left splits
  // nothing onto the slow mirror (its new range would only be taken from it
  // again).
  World f(8 * kChunk);
  f.Begin({kA, kB}, 4);
  f.End(0, kRefusalWholeFile);
  ASSERT_EQ(f.Pass(), (Lines{"stop 2", "settle 0 replaced", "start 4 on 0 0-2097151 whole why 2",
                             "start 5 on 1 4194304-6291455 why 2"}));
  f.now += 1500;
  f.Deliver(1, 100000, 100000);
  f.Deliver(3, 100000, 100000);
  f.Deliver(5, 100000, 100000);
  f.Finish(4);  // 2 MiB in 1.5 s
  f.segs.at(4).speed = 1400000;
  EXPECT_EQ(f.Pass(), (Lines{"stop 1", "start 6 on 0 2197152-4194303 whole why 3"}));
}

TEST(SchedulerTest, BestSourceIsTheFastestMeasuredReadyOneButNeverTheAvoidedOne) {
  World w(4000);
  w.Begin({kA, kB}, 2);
  EXPECT_EQ(w.scheduler.BestSource("", w.now), "") << "no source is measured yet";
  w.Deliver(0, 10, 1000);
  w.Deliver(1, 10, 5000);
  w.Pass();
  EXPECT_EQ(w.scheduler.BestSource("", w.now), kB);
  EXPECT_EQ(w.scheduler.BestSource(kB, w.now), kA);
}

}  // namespace
}  // namespace qmtest
