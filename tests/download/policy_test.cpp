// The engine's rules, without a network: a mirror's health, the choice of a
// source, the plan of segments, the rate of a transfer, the choice of mirrors
// from probe results and the verifier's report.

#include <gtest/gtest.h>

#include "download/chunk_verifier.h"
#include "download/md5_text.h"
#include "download/mirror_health.h"
#include "download/mirror_selection.h"
#include "download/segment_plan.h"
#include "download/source_choice.h"
#include "download/transfer_rate.h"
#include "tests/support/test_support.h"

namespace qmtest {
namespace {

TEST(MirrorHealthTest, RestsGrowThenDropButProgressLiesAndRefusalsCount) {
  MirrorHealth h;
  uint32_t now = 1000;
  // Each failure in a row that delivered little doubles the rest.
  for (uint32_t rest : {1000u, 2000u, 4000u, 8000u, 16000u}) {
    SCOPED_TRACE(rest);
    EXPECT_EQ(h.Failed(now, now - 10, 100), MirrorState::kResting);
    EXPECT_FALSE(h.Ready(now + rest - 1));
    EXPECT_TRUE(h.Ready(now + rest));
    EXPECT_TRUE(h.OnProbation());
    now += rest;
  }
  EXPECT_EQ(h.Failed(now, now - 10, 0), MirrorState::kDropped);
  EXPECT_FALSE(h.Ready(now + 100000));

  // Connections that were open when the mirror failed fail with it: one
  // outage is one failure.
  MirrorHealth outage;
  outage.Failed(5000, 4000, 0);
  EXPECT_EQ(outage.Failed(5001, 4100, 0), MirrorState::kResting);
  EXPECT_EQ(outage.failures(), 1);
  EXPECT_EQ(outage.restUntil(), 6000u);

  // A failure after a good deal of data is progress: no rest.
  MirrorHealth productive;
  productive.Failed(100, 0, 50);
  EXPECT_TRUE(productive.EndRest(1200));
  EXPECT_EQ(productive.Failed(1300, 1250, MirrorHealth::kProductiveBytes), MirrorState::kReady);
  EXPECT_EQ(productive.failures(), 0);
  productive.Succeeded();
  EXPECT_FALSE(productive.OnProbation());

  // A host that refuses connections outright is gone: a few refusals in a
  // row drop it, long before the failures of a silent spell would; any
  // other failure or progress in between starts the count again.
  MirrorHealth gone;
  now = 1000;
  for (int i = 1; i < MirrorHealth::kMaxRefusals; ++i) {
    EXPECT_EQ(gone.Failed(now, now - 10, 0, true), MirrorState::kResting);
    now = gone.restUntil();
    ASSERT_TRUE(gone.Ready(now));
  }
  EXPECT_EQ(gone.Failed(now, now - 10, 0, true), MirrorState::kDropped);
  EXPECT_LT(gone.failures(), MirrorHealth::kMaxFailures);
  MirrorHealth flaky;
  now = 1000;
  for (bool refused : {true, true, false, true, true}) {
    SCOPED_TRACE(refused);
    EXPECT_EQ(flaky.Failed(now, now - 10, 0, refused), MirrorState::kResting);
    now = flaky.restUntil();
    flaky.EndRest(now);
  }
  flaky.Failed(now, now - 10, MirrorHealth::kProductiveBytes, false);
  EXPECT_EQ(flaky.Failed(now + 1, now - 10, 0, true), MirrorState::kResting);
  EXPECT_EQ(flaky.refusals(), 1);

  // A rest that is over ends once, for the engine to log the change.
  MirrorHealth rested;
  rested.Failed(1000, 990, 0);
  EXPECT_FALSE(rested.EndRest(1999));
  EXPECT_TRUE(rested.Ready(2000));
  EXPECT_TRUE(rested.EndRest(2000));
  EXPECT_FALSE(rested.EndRest(2001));
  EXPECT_EQ(rested.state(), MirrorState::kReady);

  // Pieces: no rest, the run of failures starts again, and ranges no longer
  // than the shortest piece (in steps of half the piece floor).
  MirrorHealth pieces;
  pieces.Failed(100, 0, 10);
  EXPECT_FALSE(pieces.DeliveredPiece(MirrorHealth::kPieceBytes - 1));
  EXPECT_EQ(pieces.failures(), 1);
  EXPECT_EQ(pieces.pieceLimit(), 0u);
  EXPECT_TRUE(pieces.DeliveredPiece(102400));
  EXPECT_EQ(pieces.pieceLimit(), 98304u);
  EXPECT_EQ(pieces.failures(), 0);
  EXPECT_FALSE(pieces.DeliveredPiece(200000));
  EXPECT_EQ(pieces.pieceLimit(), 98304u);
  EXPECT_TRUE(pieces.DeliveredPiece(65536));
  EXPECT_EQ(pieces.pieceLimit(), 65536u);

  MirrorHealth liar;
  liar.Lied();
  EXPECT_TRUE(liar.Dropped());
  EXPECT_FALSE(liar.Ready(0));
  MirrorHealth whole;
  whole.IgnoresRanges();
  EXPECT_FALSE(whole.Ready(0));
  EXPECT_FALSE(whole.Dropped());
}

TEST(SourceChoiceTest, TiersThenLoadOrSpeed) {
  auto view = [](const char* url, uint32_t rate, int running, bool ready = true, bool fallback = false) {
    SourceView v;
    v.url = url;
    v.rate = rate;
    v.running = running;
    v.ready = ready;
    v.fallback = fallback;
    return v;
  };
  std::vector<SourceView> sources = {view("a", 900, 2), view("b", 500, 0), view("c", 0, 0, false),
                                     view("cdn", 2000, 0, true, true)};
  SourceRule rule;
  EXPECT_EQ(ChooseSource(sources, rule), 1) << "the idle mirror first";
  rule.fastestFirst = true;
  EXPECT_EQ(ChooseSource(sources, rule), 0) << "the fastest mirror; the fallback only after mirrors";
  rule.avoid = "a";
  rule.suspects = {"b"};
  EXPECT_EQ(ChooseSource(sources, rule), 3) << "the fallback before suspects and the avoided URL";
  sources[3].ready = false;
  EXPECT_EQ(ChooseSource(sources, rule), 1) << "a suspect before the avoided URL";
  sources[1].ready = false;
  EXPECT_EQ(ChooseSource(sources, rule), 0) << "the avoided URL when nothing else is ready";
  rule.measuredOnly = true;
  sources[0].rate = 0;
  EXPECT_EQ(ChooseSource(sources, rule), -1);
}

TEST(SegmentPlanTest, EqualPiecesOverTheMissingRanges) {
  // One range: the layout of a fresh download, the remainder to the last.
  auto fresh = PlanSegments({{0, 1002}}, 10);
  ASSERT_EQ(fresh.size(), 10u);
  EXPECT_EQ(fresh[0], ByteRange(0, 99));
  EXPECT_EQ(fresh[9], ByteRange(900, 1002));
  // Chunks 0, 1 and 3 of five present: two ranges share the pieces by length.
  auto missing = MissingRanges({true, true, false, true, false}, 4500, 1000);
  EXPECT_EQ(missing, (std::vector<ByteRange>{{2000, 2999}, {4000, 4499}}));
  auto pieces = PlanSegments(missing, 3);
  EXPECT_EQ(pieces, (std::vector<ByteRange>{{2000, 2499}, {2500, 2999}, {4000, 4499}}));
  EXPECT_TRUE(PlanSegments(MissingRanges({true, true}, 2000, 1000), 4).empty());
}

TEST(TransferRateTest, BlocksOfOneMillisecondAreNotARate) {
  TransferRate rate(1000);
  EXPECT_FALSE(rate.Add(65536, 1000));
  EXPECT_FALSE(rate.Add(65536, 1000));
  EXPECT_EQ(rate.rate(), 0u);
  EXPECT_TRUE(rate.Add(131072, 1500));
  EXPECT_EQ(rate.rate(), 262144u * 1000 / 500);
  // A transfer shorter than a window gets the rate of all it received.
  TransferRate brief(0);
  brief.Add(5000, 50);
  brief.End(100);
  EXPECT_EQ(brief.rate(), 50000u);
}

TEST(MirrorSelectionTest, RankedCapacityAndFallback) {
  auto mirror = [](const char* url, uint32_t ping, bool notFull) {
    UrlCfg u;
    std::snprintf(u.url, sizeof u.url, "%s", url);
    u.present = true;
    u.pingMs = ping;
    u.networkNotFull = notFull;
    return u;
  };
  UrlCfg cdn = mirror("cdn", 0, true);
  UrlCfg none;
  struct Case {
    const char* name;
    std::vector<UrlCfg> candidates;
    UrlCfg fallback;
    std::vector<std::string> selected;
    bool onlyFallback;
  };
  const Case cases[] = {
      {"ranked by ping, equal times in manifest order, at most five",
       {mirror("m1", 30, true), mirror("m2", 10, true), mirror("m3", 10, true), mirror("m4", 5, false),
        mirror("m5", 40, true), mirror("m6", 50, true), mirror("m7", 60, true)},
       cdn,
       {"m2", "m3", "m1", "m5", "m6"},
       false},
      {"two mirrors: the fallback joins",
       {mirror("m1", 3, true), mirror("m2", 1, true)},
       cdn,
       {"m2", "m1", "cdn"},
       false},
      {"none: the fallback alone", {mirror("m1", 3, false)}, cdn, {"cdn"}, true},
      {"none and no fallback", {mirror("m1", 3, false)}, none, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MirrorSelection s = SelectMirrors(c.candidates, c.fallback);
    std::vector<std::string> urls;
    for (const auto& u : s.selected) urls.push_back(u.url);
    EXPECT_EQ(urls, c.selected);
    EXPECT_EQ(s.onlyFallback, c.onlyFallback);
  }
}

TEST(ChunkVerifierTest, ReportsEveryBadChunkAndStartsNothing) {
  TempDir dir;
  std::string bytes(2 * kChunkSize + 10, 'a');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 13);
  std::vector<std::string> chunks;
  for (size_t at = 0; at < bytes.size(); at += kChunkSize)
    chunks.push_back(Md5OfBuffer(bytes.data() + at, std::min(kChunkSize, bytes.size() - at)));
  std::string whole = Md5OfBuffer(bytes.data(), bytes.size());
  std::string path = dir.Sub("package");
  EXPECT_EQ(VerifyFile(path, whole, chunks).result, Verification::kMissing);
  std::string bad = bytes;
  bad[10] ^= 1;
  bad[bad.size() - 1] ^= 1;
  WriteFileBytes(path, bad);
  Verification v = VerifyFile(path, whole, chunks);
  EXPECT_EQ(v.result, Verification::kBadChunks);
  EXPECT_EQ(v.bad, (std::vector<size_t>{0, 2}));
  // Every chunk right under a wrong whole digest: verified.
  WriteFileBytes(path, bytes);
  EXPECT_EQ(VerifyFile(path, "WRONG", chunks).result, Verification::kVerified);
  EXPECT_EQ(VerifyFile(path, "WRONG", {chunks[0]}).result, Verification::kCountMismatch);
}

}  // namespace
}  // namespace qmtest
