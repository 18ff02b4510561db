// When the download stops waiting for its mirror probes, with a test clock.

#include "download/probe_round.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "tests/support/test_support.h"

namespace qmtest {
namespace {

UrlCfg Entry(const char* url) {
  UrlCfg u;
  std::snprintf(u.url, sizeof u.url, "%s", url);
  u.present = true;
  return u;
}

TEST(ProbeRoundTest, TheChoiceWaitsForAUsableSourceAndAGraceNotForTheSlowest) {
  // Three probes started at 1000; probe 0 ends at `first` (usable or not),
  // probe 1 at `second` (unusable) when set; the choice is due at `dueAt`.
  struct Case {
    const char* name;
    uint32_t first;
    bool usable;
    uint32_t second;
    uint32_t dueAt;  // 0: not due at any time while probe 2 runs
  };
  for (const Case& c : {
           Case{"usable early: one second's grace", 1100, true, 0, 2100},
           Case{"usable after 3 s: twice as long", 4000, true, 0, 10000},
           Case{"nothing usable yet", 1100, false, 1200, 0},
       }) {
    SCOPED_TRACE(c.name);
    UrlCfg urls[kMaxUrls];
    for (int i = 0; i < 3; ++i) urls[i] = Entry("http://m.example/download/p.exe");
    ProbeRound round(urls, 1000);
    EXPECT_TRUE(round.Finish(0, urls[0], {"probe 0\n"}, c.usable, false, c.first));
    if (c.second) {
      EXPECT_TRUE(round.Finish(1, urls[1], {}, false, false, c.second));
    }
    EXPECT_FALSE(round.ChoiceDue(3, c.first));
    if (c.dueAt) {
      EXPECT_FALSE(round.ChoiceDue(3, c.dueAt - 1));
      EXPECT_TRUE(round.ChoiceDue(3, c.dueAt));
    } else {
      EXPECT_FALSE(round.ChoiceDue(3, 1000 + 600000));
    }
  }
  // Every probe ended: due at once, usable or not.
  UrlCfg urls[kMaxUrls];
  urls[0] = Entry("http://a.example/download/p.exe");
  ProbeRound done(urls, 1000);
  done.Finish(0, urls[0], {}, false, false, 1200);
  EXPECT_TRUE(done.ChoiceDue(1, 1200));
}

TEST(ProbeRoundTest, ProbesEndingAfterTheChoiceJoinOnceWhenUsable) {
  UrlCfg urls[kMaxUrls];
  for (int i = 0; i < 3; ++i)
    urls[i] = Entry(i == 0 ? "http://a.example/download/p.exe" : "http://b.example/download/p.exe");
  ProbeRound round(urls, 0);
  round.Finish(0, urls[0], {"a answered\n"}, true, false, 10);
  uint32_t clock = 10;
  EXPECT_EQ(round.Choose(
                3, [] { return false; }, [&clock] { return clock += 100; }),
            1);
  EXPECT_GE(clock, 1010u) << "the grace was waited out";
  auto entries = round.Entries();
  EXPECT_TRUE(entries[0].done);
  EXPECT_EQ(entries[0].lines, std::vector<std::string>{"a answered\n"});
  EXPECT_FALSE(entries[1].done);

  EXPECT_FALSE(round.Finish(1, urls[1], {}, true, false, 5000));
  EXPECT_FALSE(round.Finish(2, urls[2], {}, false, false, 5000));
  auto late = round.TakeLate();
  ASSERT_EQ(late.size(), 1u) << "only the usable late probe joins";
  EXPECT_STREQ(late[0].cfg.url, urls[1].url);
  EXPECT_TRUE(round.TakeLate().empty());

  // A stop ends the wait with nothing usable.
  ProbeRound stopped(urls, 0);
  EXPECT_EQ(stopped.Choose(
                3, [] { return true; }, [] { return 0u; }),
            0);
}

}  // namespace
}  // namespace qmtest
