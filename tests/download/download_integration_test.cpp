// Whole downloads against real mirror servers on loopback: healthy mirrors,
// mirrors that stall, reset, corrupt, lie about lengths or ranges, report
// themselves full, die; the content-delivery fallback; an already complete
// target; Stop.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <algorithm>
#include <memory>
#include <mutex>
#include <set>

#include "log/log.h"
#include "platform/disk.h"
#include "tests/download/mirror_fixture.h"

namespace qmtest {
namespace {

constexpr uint64_t kMiB = 1048576;
// Nine chunks, the last one shorter.
constexpr uint64_t kSize = 8 * kMiB + 1000;
const char kCdnHost[] = "dl.quillmoor.test";

class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    package_ = MakePackage(dir_.Sub("package.exe"), kSize, 1031);
    ASSERT_EQ(package_.bytes.size(), kSize);
    target_ = dir_.Sub("Quillmoor(1.0.3.1).exe");
    InitLog(dir_.Sub("install.log"));
  }

  void TearDown() override {
    if (HasFailure()) std::fprintf(stderr, "%s\n", ReadFileBytes(dir_.Sub("install.log")).c_str());
  }

  Mirror& AddMirror(const std::vector<std::string>& faults = {}) {
    int index = static_cast<int>(mirrors_.size());
    mirrors_.push_back(std::make_unique<Mirror>(MirrorAddress(index), package_.path, faults,
                                                dir_.Sub("mirror" + std::to_string(index) + ".log")));
    EXPECT_GT(mirrors_.back()->port(), 0);
    return *mirrors_.back();
  }

  // A content-delivery mirror reached through the name "dl.quillmoor.test",
  // mapped to its loopback address for this test.
  std::string AddCdnMirror(const std::vector<std::string>& faults = {}) {
    Mirror& m = AddMirror(faults);
    resolve_ = std::make_unique<ScopedEnv>(
        "QM_RESOLVE", (std::string(kCdnHost) + ":" + std::to_string(m.port()) + ":" + m.address()).c_str());
    return "http://" + std::string(kCdnHost) + ":" + std::to_string(m.port());
  }

  std::string UrlOf(const std::string& base) const {
    std::string manifest = ManifestFor(package_, {base});
    size_t at = manifest.find("value=\"") + 7;
    return manifest.substr(at, manifest.find('"', at) - at);
  }

  void Run(const std::vector<std::string>& bases) {
    run_.Start(ManifestFor(package_, bases), target_);
    ASSERT_TRUE(run_.WaitForEnd());
  }

  void ExpectVerifiedPackage() {
    EXPECT_EQ(run_.engine().GetStatus(), kStatusFinished);
    auto events = run_.EndEvents();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(),
              std::make_tuple(kEventFinished, static_cast<intptr_t>(kSize), static_cast<intptr_t>(kSize)));
    EXPECT_TRUE(ReadFileBytes(target_) == package_.bytes) << "the package on disk differs";
  }

  std::vector<DownloadItem> Items() {
    DownloadInfo info;
    run_.engine().GetInfo(&info);
    return info.items;
  }

  TempDir dir_;
  Package package_;
  std::string target_;
  std::vector<std::unique_ptr<Mirror>> mirrors_;
  std::unique_ptr<ScopedEnv> resolve_;
  DownloadRun run_;
};

TEST_F(DownloadTest, FiveHealthyMirrorsShareTenSegmentsRoundRobin) {
  std::vector<std::string> bases;
  for (int i = 0; i < 5; ++i) bases.push_back(AddMirror().base());
  bases.push_back(AddCdnMirror());
  // An older, longer file at the target is replaced from its start.
  WriteFileBytes(target_, std::string(kSize + 4096, 'x'));
  Run(bases);
  ExpectVerifiedPackage();
  EXPECT_EQ(run_.engine().GetErrorCode(), NoError);
  EXPECT_EQ(run_.engine().GetErrorName(), "NoError");
  EXPECT_FALSE(run_.engine().IsUsingCdn());

  // The five mirrors, ranked by their ping times (equal times keep the
  // manifest's order; loopback times differ by a millisecond at random).
  auto selected = run_.engine().GetSelectedUrls();
  ASSERT_EQ(selected.size(), 5u);
  std::vector<int> mirrorOf;
  for (const auto& s : selected) {
    auto at = std::find_if(bases.begin(), bases.begin() + 5, [&](const std::string& b) { return UrlOf(b) == s.url; });
    ASSERT_NE(at, bases.begin() + 5) << s.url;
    mirrorOf.push_back(static_cast<int>(at - bases.begin()));
  }
  for (size_t i = 1; i < selected.size(); ++i) {
    EXPECT_LE(selected[i - 1].pingMs, selected[i].pingMs);
    if (selected[i - 1].pingMs == selected[i].pingMs) {
      EXPECT_LT(mirrorOf[i - 1], mirrorOf[i]);
    }
  }
  auto checked = run_.engine().GetCheckedUrls();
  ASSERT_EQ(checked.size(), 10u);
  EXPECT_TRUE(checked[5].present);
  EXPECT_EQ(checked[5].host, "cloudfront.net");
  EXPECT_FALSE(checked[6].present);

  auto items = Items();
  ASSERT_GE(items.size(), 10u);
  uint64_t length = kSize / 10;
  for (int k = 0; k < 10; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(items[k].id, k);
    EXPECT_EQ(items[k].start, k * length);
    EXPECT_EQ(items[k].url, std::string(selected[k % 5].url));
  }
  EXPECT_EQ(run_.engine().GetCdnDownloadedKB(), 0.0);
  uint64_t kb = 0;
  for (const auto& [host, value] : run_.engine().GetDownloadedKBPerHost()) kb += value;
  EXPECT_GE(kb, kSize / 1024 - 10);
  // Every segment asked for its own range, and only that (the last one up
  // to the last byte; splits may have moved its end since).
  for (int k = 0; k < 10; ++k) {
    std::string range =
        "bytes=" + std::to_string(k * length) + "-" + std::to_string(k == 9 ? kSize - 1 : (k + 1) * length - 1);
    auto requests = mirrors_[mirrorOf[k % 5]]->Requests();
    EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [&](const std::string& r) {
      return r.find("GET /download/") == 0 && r.find(range) != std::string::npos;
    })) << range;
  }
}

TEST_F(DownloadTest, StalledMirrorsWorkIsHandedOver) {
  std::string stalling = AddMirror({"--stall-after", "300000"}).base();
  std::string healthy = AddMirror().base();
  std::string other = AddMirror().base();
  Run({stalling, healthy, other});
  ExpectVerifiedPackage();
  // Its first segments stall short of their ends and are taken over (a later
  // split may give it a range short enough to finish).
  int handedOver = 0;
  for (const auto& item : Items()) {
    if (item.url != UrlOf(stalling)) continue;
    SCOPED_TRACE(item.id);
    EXPECT_LE(item.pos - item.start, 300000u);
    if (item.id < 6) {
      EXPECT_NE(item.state.load(), kSegmentFinished);
      ++handedOver;
    }
  }
  EXPECT_EQ(handedOver, 2);
}

TEST_F(DownloadTest, TricklingMirrorsWorkIsHandedOver) {
  // 2000 bytes/s never trips libcurl's 1 byte/s floor.
  std::string trickling = AddMirror({"--throttle", "2000"}).base();
  std::string healthy = AddMirror().base();
  Run({trickling, healthy});
  ExpectVerifiedPackage();
  uint64_t fromTrickling = 0;
  for (const auto& item : Items())
    if (item.url == UrlOf(trickling)) fromTrickling += item.pos - item.start;
  EXPECT_LT(fromTrickling, 100000u);
}

TEST_F(DownloadTest, ResetSegmentRestartsAtItsPositionElsewhere) {
  Mirror& resetting = AddMirror({"--reset-after", "200000"});
  Mirror& healthy = AddMirror();
  Run({resetting.base(), healthy.base()});
  ExpectVerifiedPackage();
  auto items = Items();
  int restarts = 0;
  for (const auto& failed : items) {
    if (failed.url != UrlOf(resetting.base()) || failed.state != kSegmentReplaced) continue;
    SCOPED_TRACE(failed.id);
    EXPECT_NE(failed.curlResult.load(), 0);
    auto next = std::find_if(items.begin(), items.end(), [&](const DownloadItem& i) {
      return i.id > failed.id && i.start == failed.pos.load() && i.url == UrlOf(healthy.base());
    });
    ASSERT_NE(next, items.end()) << "no segment took over at " << failed.pos;
    auto requests = healthy.Requests();
    std::string range = "bytes=" + std::to_string(next->start) + "-";
    EXPECT_TRUE(std::any_of(requests.begin(), requests.end(),
                            [&](const std::string& r) { return r.find(range) != std::string::npos; }));
    ++restarts;
  }
  EXPECT_GE(restarts, 1);
}

TEST_F(DownloadTest, MirrorCuttingLongTransfersKeepsItsShare) {
  // Each connection to the first mirror is reset after 1.5 MB: it serves
  // well all the same, so the rest of a cut segment goes back to it while
  // it is the less busy of the two, instead of leaving it idle.
  Mirror& cutting = AddMirror({"--reset-after", "1500000", "--throttle", "4000000"});
  Mirror& other = AddMirror({"--throttle", "4000000"});
  ScopedEnv windows81("QM_WINDOWS_VERSION", "6.3.9600");  // manifest order
  Run({cutting.base(), other.base()});
  ExpectVerifiedPackage();
  auto items = Items();
  int resumedThere = 0;
  for (const auto& failed : items) {
    if (failed.url != UrlOf(cutting.base()) || failed.state != kSegmentReplaced) continue;
    resumedThere += std::count_if(items.begin(), items.end(), [&](const DownloadItem& i) {
      return i.id > failed.id && i.start == failed.pos.load() && i.url == failed.url;
    });
  }
  EXPECT_GE(resumedThere, 1);
}

TEST_F(DownloadTest, CorruptChunksAreRepairedOnceFromAnotherMirror) {
  struct Case {
    const char* name;
    int corruptMirror;  // the mirror whose first segments cover the byte
    uint64_t byte;
    uint64_t repairFirst, repairLast;
    bool surelyFetched;  // no split can hand the byte to the good mirror first
  };
  // Two mirrors, four segments of 2097402 bytes: chunk 4 spans segments 1
  // (mirror 1) and 2 (mirror 0).
  const Case cases[] = {
      {"chunk 5", 0, 5 * kMiB + 100, 5 * kMiB, 6 * kMiB - 1, true},
      {"last chunk", 1, kSize - 1, 8 * kMiB, kSize - 1, false},
      {"chunk across segments", 0, 4194804 + 10, 4 * kMiB, 5 * kMiB - 1, true},
  };
  // Without the ICMP probe (an older Windows) every ping time is 0 and the
  // mirrors keep the manifest's order, so the corrupted byte's segment is
  // known to run on the corrupting mirror. The good mirror is the slower
  // one: it is never idle before the corrupting one has sent the byte, so
  // no split hands the byte to it first.
  ScopedEnv windows81("QM_WINDOWS_VERSION", "6.3.9600");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(target_.c_str());
    DownloadRun run;
    const std::vector<std::string> corrupt = {"--corrupt", std::to_string(c.byte) + "-" + std::to_string(c.byte)};
    const std::vector<std::string> slow = {"--throttle", "3000000"};
    Mirror a(MirrorAddress(0), package_.path, c.corruptMirror == 0 ? corrupt : slow);
    Mirror b(MirrorAddress(1), package_.path, c.corruptMirror == 1 ? corrupt : slow);
    const Mirror& good = c.corruptMirror == 0 ? b : a;
    run.Start(ManifestFor(package_, {a.base(), b.base()}), target_);
    ASSERT_TRUE(run.WaitForEnd());
    EXPECT_EQ(run.engine().GetStatus(), kStatusFinished);
    EXPECT_TRUE(ReadFileBytes(target_) == package_.bytes);
    DownloadInfo info;
    run.engine().GetInfo(&info);
    // Repairs stay inside the chunk. A chunk one mirror wrote alone is
    // fetched again from the other; one both wrote (a split may land inside
    // it) may first go to the corrupting mirror, which is then caught and
    // dropped. A segment's tail may also be split off to the good mirror
    // before the bad byte is sent: then nothing needs repair.
    int repairs = 0, fromCorrupting = 0;
    const Mirror& bad = c.corruptMirror == 0 ? a : b;
    for (const auto& item : info.items) {
      if (!item.repair) continue;
      EXPECT_GE(item.start, c.repairFirst);
      EXPECT_LE(item.end.load(), c.repairLast);
      if (item.start == c.repairFirst) ++repairs;
      if (item.url == UrlOf(bad.base())) ++fromCorrupting;
    }
    EXPECT_GE(repairs, c.surelyFetched ? 1 : 0);
    EXPECT_LE(repairs, 2);
    EXPECT_LE(fromCorrupting, 1);
    if (repairs > 0) {
      EXPECT_EQ(run.engine().GetLastRepairUrl(), UrlOf(good.base()));
    }
    EXPECT_EQ(run.engine().GetErrorCode(), NoError);
  }
}

TEST_F(DownloadTest, WrongLengthAndFullMirrorsAreLeftOutButListed) {
  std::string good1 = AddMirror().base();
  std::string wrong = AddMirror({"--wrong-length"}).base();
  std::string full = AddMirror({"--full"}).base();
  std::string oneChar = AddMirror({"--flag", "1"}).base();
  std::string good2 = AddMirror().base();
  Run({good1, wrong, full, oneChar, good2});
  ExpectVerifiedPackage();
  auto selected = run_.engine().GetSelectedUrls();
  ASSERT_EQ(selected.size(), 2u);
  std::set<std::string> chosen = {selected[0].url, selected[1].url};
  EXPECT_EQ(chosen, (std::set<std::string>{UrlOf(good1), UrlOf(good2)}));
  auto checked = run_.engine().GetCheckedUrls();
  ASSERT_EQ(checked.size(), 10u);
  EXPECT_FALSE(checked[1].present);
  EXPECT_TRUE(checked[1].pingOk);
  EXPECT_EQ(checked[1].expectedSize, kSize);
  EXPECT_EQ(checked[1].actualSize, kSize + 1);
  for (int i : {2, 3}) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(checked[i].present);
    EXPECT_FALSE(checked[i].networkNotFull);
  }
  EXPECT_TRUE(checked[0].networkNotFull);
  EXPECT_EQ(checked[0].host, DownloaderCurl::GetHost(UrlOf(good1)));
  // The mirrors are probed side by side, but the log tells each mirror's
  // probes together, in the manifest's order.
  std::string log = ReadFileBytes(dir_.Sub("install.log"));
  size_t at = 0;
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const std::string id = "ID(" + std::to_string(i) + ")";
    size_t ping = log.find("Download_CheckPing: " + id, at);
    size_t length = log.find("Download_GetDownloadFileLenth", ping);
    size_t verdict = log.find("Download_CheckDownload: " + id, ping);
    ASSERT_NE(verdict, std::string::npos);
    EXPECT_LT(length, verdict);
    if (i < 4) {
      EXPECT_LT(verdict, log.find("Download_CheckPing: ID(" + std::to_string(i + 1) + ")"));
    }
    at = verdict;
  }
}

TEST_F(DownloadTest, ResponsesThatAreNotTheRangeAskedForNeverReachTheFile) {
  Mirror& good = AddMirror();
  Mirror& shifted = AddMirror({"--bad-range"});
  Mirror& whole = AddMirror({"--ignore-range"});
  Run({good.base(), shifted.base(), whole.base()});
  ExpectVerifiedPackage();
  for (const auto& item : Items()) {
    // The mirror ignoring ranges may serve whole-file streams after its
    // refused answers.
    if (item.url == UrlOf(good.base()) || item.wholeFile) continue;
    SCOPED_TRACE(item.url);
    EXPECT_EQ(item.pos.load(), item.start) << "bytes of a refused response were written";
    EXPECT_NE(item.state.load(), kSegmentFinished);
  }
}

TEST_F(DownloadTest, OnlyTheContentDeliveryMirrorCarriesFiveSegments) {
  std::string full = AddMirror({"--full"}).base();
  std::string wrong = AddMirror({"--wrong-length"}).base();
  std::string cdn = AddCdnMirror();
  Run({full, wrong, cdn});
  ExpectVerifiedPackage();
  auto selected = run_.engine().GetSelectedUrls();
  ASSERT_EQ(selected.size(), 1u);
  EXPECT_EQ(selected[0].url, UrlOf(cdn));
  DownloadInfo info;
  run_.engine().GetInfo(&info);
  EXPECT_EQ(info.maxItems, 5);
  for (int k = 0; k < 5; ++k) EXPECT_EQ(info.items[k].url, UrlOf(cdn));
  EXPECT_TRUE(run_.engine().IsUsingCdn());
  EXPECT_NEAR(run_.engine().GetCdnDownloadedKB(), kSize / 1024.0, 1.0);
  auto perHost = run_.engine().GetDownloadedKBPerHost();
  ASSERT_EQ(perHost.size(), 1u);
  EXPECT_EQ(perHost[0].first, "cloudfront.net");
}

TEST_F(DownloadTest, NoUsableMirrorFailsTheCheck) {
  std::string full = AddMirror({"--full"}).base();
  std::string wrong = AddMirror({"--wrong-length"}).base();
  Run({full, wrong});
  EXPECT_EQ(run_.engine().GetStatus(), kStatusFailed);
  EXPECT_EQ(run_.engine().GetErrorCode(), DownloadCheckUrlError);
  EXPECT_EQ(run_.EndEvents(), (std::vector<std::tuple<int, intptr_t, intptr_t>>{{kEventFailed, 0, 0}}));
}

TEST_F(DownloadTest, AllMirrorsDyingMidwayFailTheDownload) {
  std::vector<std::string> bases;
  for (int i = 0; i < 3; ++i) bases.push_back(AddMirror({"--throttle", "400000"}).base());
  // Dead mirrors rest and are tried again; nothing listens any more, so
  // each is dropped after a few refused connections, not after the longer
  // run of failures a silent mirror gets: the download fails once every one
  // is dropped.
  run_.Start(ManifestFor(package_, bases), target_);
  ASSERT_TRUE(run_.WaitForProgress(kMiB));
  for (auto& m : mirrors_) m->Kill();
  ASSERT_TRUE(run_.WaitForEnd());
  EXPECT_EQ(run_.engine().GetStatus(), kStatusFailed);
  EXPECT_EQ(run_.engine().GetErrorCode(), DispatchFailError);
  EXPECT_EQ(run_.engine().GetErrorName(), "DispatchFailError");
  EXPECT_NE(run_.engine().GetLastCurlResult(), 0);
  EXPECT_FALSE(FileExists(target_)) << "unverified bytes under the package's name";
  std::string failed = run_.engine().GetLastFailedUrl();
  EXPECT_TRUE(failed == UrlOf(bases[0]) || failed == UrlOf(bases[1]) || failed == UrlOf(bases[2])) << failed;
  auto events = run_.EndEvents();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(std::get<0>(events.back()), kEventFailed);
  std::string log = ReadFileBytes(dir_.Sub("install.log"));
  for (const auto& base : bases) {
    SCOPED_TRACE(base);
    EXPECT_NE(log.find(UrlOf(base) + " dropped (refuses connections)"), std::string::npos);
  }
}

TEST_F(DownloadTest, CompleteTargetNeedsNoTransfer) {
  Mirror& m = AddMirror();
  WriteFileBytes(target_, package_.bytes);
  Run({m.base()});
  EXPECT_EQ(run_.engine().GetStatus(), kStatusFinished);
  EXPECT_EQ(run_.engine().GetErrorCode(), NoNeedDownload);
  EXPECT_EQ(run_.EndEvents(), (std::vector<std::tuple<int, intptr_t, intptr_t>>{{kEventFinished, 0, 1}}));
  EXPECT_TRUE(m.Requests().empty());
  EXPECT_TRUE(Items().empty());
}

TEST_F(DownloadTest, StopMidTransferReportsNothing) {
  std::string a = AddMirror({"--throttle", "300000"}).base();
  std::string b = AddMirror({"--throttle", "300000"}).base();
  run_.Start(ManifestFor(package_, {a, b}), target_);
  ASSERT_TRUE(run_.WaitForProgress(100000));
  run_.engine().Stop();
  EXPECT_FALSE(run_.engine().IsDownloading());
  int status = run_.engine().GetStatus();
  run_.Destroy();
  EXPECT_EQ(status, kStatusIdle);
  EXPECT_TRUE(run_.EndEvents().empty());
  EXPECT_NE(ReadFileBytes(dir_.Sub("install.log")).find("Download_Status : running => idle (stopped)"),
            std::string::npos);
}

TEST_F(DownloadTest, ManifestFetchedOverHttpIsKeptBesideTheTarget) {
  Mirror& m = AddMirror();
  std::string manifest = ManifestFor(package_, {m.base()});
  WriteFileBytes(dir_.Sub("manifest.xml"), manifest);
  Mirror manifestServer(MirrorAddress(9), dir_.Sub("manifest.xml"));
  std::string manifestUrl = manifestServer.base() + "/download/manifest.xml";
  run_.engine().StartFromManifestUrl(manifestUrl.c_str(), target_.c_str());
  ASSERT_TRUE(run_.WaitForEnd());
  ExpectVerifiedPackage();
  EXPECT_EQ(ReadFileBytes(target_ + ".cfg"), manifest);

  // Three failed fetches end the start with ConfigDownloadError.
  manifestServer.Kill();
  DownloadRun failing;
  failing.engine().StartFromManifestUrl(manifestUrl.c_str(), dir_.Sub("other.exe").c_str());
  ASSERT_TRUE(failing.WaitForEnd());
  EXPECT_EQ(failing.engine().GetStatus(), kStatusFailed);
  EXPECT_EQ(failing.engine().GetErrorCode(), ConfigDownloadError);
  EXPECT_EQ(failing.EndEvents(), (std::vector<std::tuple<int, intptr_t, intptr_t>>{{kEventFailed, 0, 0}}));
}

TEST_F(DownloadTest, RepairThatFailsAfterMendingTheChunkStillEnds) {
  // Mirror 0 corrupts a byte of chunk 1 and resets each body just after the
  // chunk; mirror 1, the only other source, resets any body reaching a later
  // byte of chunk 1, so its repair mends the bad byte and then fails.
  const uint64_t bad = kMiB + 100;
  Mirror& liar = AddMirror({"--corrupt", std::to_string(bad) + "-" + std::to_string(bad), "--reset-after", "2097300"});
  Mirror& other = AddMirror({"--reset-at", std::to_string(kMiB + 300000), "--throttle", "4000000"});
  ScopedEnv windows81("QM_WINDOWS_VERSION", "6.3.9600");  // manifest order: the liar's segments first
  run_.Start(ManifestFor(package_, {liar.base(), other.base()}), target_);
  ASSERT_TRUE(run_.WaitForEnd(120)) << "no end event";
  EXPECT_EQ(run_.EndEvents().size(), 1u);
  ExpectVerifiedPackage();
}

TEST_F(DownloadTest, FurtherStartOnTheSameEngineRunsAndEndsOnce) {
  Mirror& m = AddMirror();
  Run({m.base()});
  ExpectVerifiedPackage();
  run_.ClearEvents();
  std::string second = dir_.Sub("second.exe");
  run_.Start(ManifestFor(package_, {m.base()}), second);
  ASSERT_TRUE(run_.WaitForEnd());
  EXPECT_EQ(run_.EndEvents(), (std::vector<std::tuple<int, intptr_t, intptr_t>>{
                                  {kEventFinished, static_cast<intptr_t>(kSize), static_cast<intptr_t>(kSize)}}));
  EXPECT_TRUE(ReadFileBytes(second) == package_.bytes);
  // Every change of the download's status is in the log, each start too.
  const std::string log = ReadFileBytes(dir_.Sub("install.log"));
  size_t at = 0;
  for (const char* change : {"idle => running (start)", "running => finished (NoError)", "finished => idle (a new start)",
                             "idle => running (start)", "running => finished (NoError)"}) {
    SCOPED_TRACE(change);
    at = log.find(std::string("Download_Status : ") + change, at);
    ASSERT_NE(at, std::string::npos);
    ++at;
  }
}

TEST_F(DownloadTest, TargetPathTooLongIsRefusedNotCut) {
  Mirror& m = AddMirror();
  std::string target = dir_.Sub(std::string(250, 'q') + ".exe");
  ASSERT_GE(target.size(), kPathChars);
  const std::string cut = target.substr(0, kPathChars - 1);
  DownloadRun run;
  run.Start(ManifestFor(package_, {m.base()}), target);
  ASSERT_TRUE(run.WaitForEnd());
  EXPECT_EQ(run.engine().GetStatus(), kStatusFailed);
  EXPECT_EQ(run.engine().GetErrorCode(), DownloadExeError);
  EXPECT_EQ(run.EndEvents(), (std::vector<std::tuple<int, intptr_t, intptr_t>>{{kEventFailed, 0, 0}}));
  EXPECT_FALSE(FileExists(cut));
  EXPECT_FALSE(FileExists(target));
}

TEST_F(DownloadTest, AnotherInstallerOfTheSameTargetNeverSpoilsAVerifiedFile) {
  // The first download is under way when a second installer starts the
  // same target against a mirror that sends nothing.
  Mirror& steady = AddMirror({"--throttle", "1000000"});
  Mirror& silent = AddMirror({"--stall-after", "0"});
  std::string onDiskAtFinish;
  std::mutex lock;
  run_.engine().SetCallback([&](int event, intptr_t, intptr_t) {
    if (event == kEventFinished) {
      std::lock_guard<std::mutex> guard(lock);
      onDiskAtFinish = ReadFileBytes(target_);
    }
    return 1;
  });
  std::string manifest = ManifestFor(package_, {steady.base()});
  run_.engine().StartFromManifestText(manifest.c_str(), manifest.size() + 1, target_.c_str());
  for (int i = 0; i < 600 && run_.engine().GetStatus() == kStatusRunning; ++i) {
    DownloadInfo info;
    run_.engine().GetInfo(&info);
    if (info.downloaded >= 3 * kMiB) break;
    usleep(10000);
  }
  DownloadRun second;
  second.Start(ManifestFor(package_, {silent.base()}), target_);
  for (int i = 0; i < 600 && run_.engine().IsDownloading(); ++i) usleep(50000);
  EXPECT_EQ(run_.engine().GetStatus(), kStatusFinished);
  second.Destroy();
  std::lock_guard<std::mutex> guard(lock);
  EXPECT_TRUE(onDiskAtFinish == package_.bytes) << "status 5 for bytes that are not on disk";
}

TEST_F(DownloadTest, InterruptedDownloadResumesFromItsMatchingChunks) {
  Mirror& m = AddMirror();
  // Chunks 0-4 arrived before the interruption; chunk 5 is half there;
  // the rest is zeros.
  std::string partial = package_.bytes.substr(0, 5 * kMiB + kMiB / 2);
  WriteFileBytes(target_ + ".part", partial + std::string(kSize - partial.size(), '\0'));
  Run({m.base()});
  ExpectVerifiedPackage();
  EXPECT_FALSE(FileExists(target_ + ".part"));
  for (const auto& item : Items()) {
    SCOPED_TRACE(item.id);
    EXPECT_GE(item.start, 5 * kMiB) << "a chunk that matched was fetched again";
  }
  for (const auto& r : m.Requests()) {
    EXPECT_EQ(r.find("bytes=0-"), std::string::npos) << r;
  }
}

// A package past 4 GiB, resumed with all but its last chunks on disk: the
// sizes, positions and progress figures stay 64-bit from the manifest to
// the finished event. Both files are sparse: only the tail takes space.
TEST_F(DownloadTest, PackagePastFourGibibytesResumesAndReportsItsWholeSize) {
  constexpr uint64_t kHuge = (uint64_t{4} << 30) + 3 * kMiB;
  const std::string tail = package_.bytes.substr(0, 3 * kMiB);  // seeded bytes for the last three chunks
  auto sparse = [&](const std::string& path, const std::string& end) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(ftruncate(fileno(f), static_cast<off_t>(kHuge)), 0);
    ASSERT_EQ(std::fseek(f, static_cast<long>(kHuge - end.size()), SEEK_SET), 0);
    ASSERT_EQ(std::fwrite(end.data(), 1, end.size(), f), end.size());
    std::fclose(f);
  };
  Package huge{dir_.Sub("huge.exe"), ""};
  sparse(huge.path, tail);
  // The engine asks for room for the whole package before it starts, as it
  // should; the files are sparse, so a tmpfs of that size costs only the
  // tail's pages. Without root, the test's own disk must have the room.
  Tmpfs disk(kHuge + 64 * kMiB, false);
  if (disk.mounted()) {
    target_ = disk.Sub("Quillmoor(1.0.3.1).exe");
  } else {
    const uint64_t room = platform::AvailableBytesOfFileSystem(dir_.path()).value_or(0);
    if (room < kHuge + 64 * kMiB)
      GTEST_SKIP() << "needs " << kHuge << " bytes of room for the package, " << room << " free in " << dir_.path()
                   << ", and no tmpfs of that size (" << disk.error() << ")";
  }
  // The partial file holds the zeros and the first of the three tail chunks.
  sparse(target_ + ".part", tail.substr(0, kMiB) + std::string(2 * kMiB, '\0'));
  mirrors_.push_back(std::make_unique<Mirror>(MirrorAddress(0), huge.path, std::vector<std::string>{},
                                              dir_.Sub("mirror0.log")));
  run_.Start(ManifestFor(huge, {mirrors_.back()->base()}), target_);
  ASSERT_TRUE(run_.WaitForEnd());
  EXPECT_EQ(run_.engine().GetStatus(), kStatusFinished);
  auto events = run_.EndEvents();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(),
            std::make_tuple(kEventFinished, static_cast<intptr_t>(kHuge), static_cast<intptr_t>(kHuge)));
  EXPECT_EQ(run_.LastProgress(), kHuge);
  struct stat st {};
  ASSERT_EQ(stat(target_.c_str(), &st), 0);
  EXPECT_EQ(static_cast<uint64_t>(st.st_size), kHuge);
  for (const auto& item : Items()) {
    SCOPED_TRACE(item.id);
    EXPECT_GE(item.start, kHuge - 2 * kMiB) << "a chunk that matched was fetched again";
  }
  FILE* f = std::fopen(target_.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::string end(2 * kMiB, '\0');
  ASSERT_EQ(std::fseek(f, static_cast<long>(kHuge - end.size()), SEEK_SET), 0);
  ASSERT_EQ(std::fread(end.data(), 1, end.size(), f), end.size());
  std::fclose(f);
  EXPECT_TRUE(end == tail.substr(kMiB)) << "the fetched tail differs";
}

// Fills the file system of `folder` until a write fails.
void FillDisk(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  const std::string block(65536, 'f');
  while (std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0) {
  }
  std::fclose(f);
}

// The Downloads folder on a small disk of its own: too small before the
// start, and full in the middle of the download. Either way the download
// ends at once with the disk's own outcome, no mirror is blamed, and a
// further start after space was freed resumes with the verified chunks.
TEST_F(DownloadTest, FullDownloadsDiskEndsAtOnceBlamesNoMirrorAndTryAgainResumes) {
  Tmpfs disk(12 * kMiB, false);
  if (!disk.mounted()) GTEST_SKIP() << disk.error();
  target_ = disk.Sub("Quillmoor(1.0.3.1).exe");
  Mirror& a = AddMirror({"--throttle", "1000000"});
  Mirror& b = AddMirror({"--throttle", "1000000"});

  // Too little space before the start: nothing is asked of any mirror.
  WriteFileBytes(disk.Sub("filler"), std::string(6 * kMiB, 'f'));
  Run({a.base(), b.base()});
  EXPECT_EQ(run_.engine().GetStatus(), kStatusFailed);
  EXPECT_EQ(run_.engine().GetErrorCode(), DiskFullError);
  EXPECT_EQ(run_.engine().GetErrorName(), "DiskFullError");
  LocalFailure before = run_.engine().GetLocalFailure();
  EXPECT_EQ(before.error, DiskFullError);
  EXPECT_EQ(before.folder, disk.path());
  EXPECT_EQ(before.neededBytes, kSize);
  EXPECT_LT(before.freeBytes, kSize);
  EXPECT_EQ(LocalFailureText(before).rfind("no space left on the disk of " + disk.path() + " (", 0), 0u)
      << LocalFailureText(before);
  EXPECT_TRUE(a.Requests().empty() && b.Requests().empty()) << "the mirrors were asked for a local fault";
  ASSERT_EQ(run_.EndEvents().size(), 1u);
  EXPECT_EQ(std::get<0>(run_.EndEvents()[0]), kEventFailed);

  // Enough space at the start, none in the middle.
  ASSERT_EQ(unlink(disk.Sub("filler").c_str()), 0);
  run_.ClearEvents();
  run_.Start(ManifestFor(package_, {a.base(), b.base()}), target_);
  ASSERT_TRUE(run_.WaitForProgress(5 * kMiB + kMiB / 2));
  FillDisk(disk.Sub("filler"));
  ASSERT_TRUE(run_.WaitForEnd());
  EXPECT_EQ(run_.engine().GetStatus(), kStatusFailed);
  EXPECT_EQ(run_.engine().GetErrorCode(), DiskFullError);
  const LocalFailure during = run_.engine().GetLocalFailure();
  EXPECT_EQ(during.error, DiskFullError);
  EXPECT_EQ(during.systemError, ENOSPC);
  EXPECT_EQ(LocalFailureText(during).find("ENOSPC (no space left on device)") != std::string::npos, true)
      << LocalFailureText(during);
  EXPECT_EQ(run_.engine().GetLastFailedUrl(), "") << "no mirror's failure ended it";
  ASSERT_EQ(run_.EndEvents().size(), 1u);
  const std::string log = ReadFileBytes(dir_.Sub("install.log"));
  EXPECT_EQ(log.find("Download_Mirror"), std::string::npos) << "a mirror was rested or dropped for a full disk";
  EXPECT_EQ(log.find("DispatchFailError"), std::string::npos);
  const uint64_t written = run_.LastProgress();
  EXPECT_FALSE(FileExists(target_));

  // Space freed, "Try Again": the chunks verified so far stay.
  ASSERT_EQ(unlink(disk.Sub("filler").c_str()), 0);
  const size_t asked = a.Requests().size() + b.Requests().size();
  run_.ClearEvents();
  Run({a.base(), b.base()});
  ExpectVerifiedPackage();
  EXPECT_EQ(run_.engine().GetLocalFailure().error, 0);
  const std::string resumed = ReadFileBytes(dir_.Sub("install.log"));
  EXPECT_NE(resumed.find("resuming"), std::string::npos) << "verified chunks were dropped";
  std::vector<std::string> again = a.Requests();
  const std::vector<std::string> fromB = b.Requests();
  again.insert(again.end(), fromB.begin(), fromB.end());
  EXPECT_GT(again.size(), asked);
  EXPECT_GE(written, 5 * kMiB);
}

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Peak resident memory of this process so far, in bytes.
uint64_t PeakMemory() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<uint64_t>(usage.ru_maxrss) * 1024;
}

uint64_t CurrentMemory() {
  const std::string status = ReadFileBytes("/proc/self/status");
  const size_t at = status.find("VmRSS:");
  return at == std::string::npos ? 0 : std::strtoull(status.c_str() + at + 6, nullptr, 10) * 1024;
}

// A mirror whose "/flag.php" answers with 1 GiB: the probe reads a few
// kilobytes, refuses it as that mirror's error and goes on with the others.
TEST_F(DownloadTest, HostileCapacityAnswerIsCutAtItsLimit) {
  Mirror& hostile = AddMirror({"--huge-flag", "1073741824"});
  Mirror& healthy = AddMirror();
  const uint64_t before = CurrentMemory();
  ASSERT_GT(before, 0u);
  Run({hostile.base(), healthy.base()});
  ExpectVerifiedPackage();
  const uint64_t growth = PeakMemory() > before ? PeakMemory() - before : 0;
  // The sanitizers' shadow memory multiplies every allocation; reading the
  // whole answer would still show as a gigabyte and more.
  EXPECT_LT(growth, kSanitized ? 256 * kMiB : 64 * kMiB) << "peak memory grew by " << growth / kMiB << " MiB";
  const std::string log = ReadFileBytes(dir_.Sub("install.log"));
  EXPECT_NE(log.find("/flag.php refused: body over 4096 bytes"), std::string::npos);
  for (const auto& item : Items()) EXPECT_EQ(item.url.find(hostile.address()), std::string::npos) << item.url;
}

TEST_F(DownloadTest, OutageOfEverySourceIsWaitedOut) {
  // Both mirrors go silent 1.5 s after they start, for 10 s.
  std::string a = AddMirror({"--throttle", "1500000", "--outage", "1500-11500"}).base();
  std::string b = AddMirror({"--throttle", "1500000", "--outage", "1500-11500"}).base();
  Run({a, b});
  ExpectVerifiedPackage();
  EXPECT_EQ(run_.EndEvents().size(), 1u);
}

TEST_F(DownloadTest, MirrorIgnoringRangesServesAloneInOneStream) {
  Mirror& whole = AddMirror({"--ignore-range"});
  Run({whole.base()});
  ExpectVerifiedPackage();
  int streams = 0;
  for (const auto& item : Items()) streams += item.wholeFile ? 1 : 0;
  EXPECT_EQ(streams, 1);
}

TEST_F(DownloadTest, RedirectsLeadOnlyToWebServers) {
  // A redirect to an FTP address: libcurl would connect there (and find
  // nothing listening); the engine refuses the protocol before any
  // connection.
  Mirror nothing(MirrorAddress(5), package_.path);
  nothing.Kill();
  Mirror& elsewhere = AddMirror({"--redirect", "ftp://" + nothing.address() + ":" + std::to_string(nothing.port())});
  Mirror& healthy = AddMirror();
  Run({elsewhere.base(), healthy.base()});
  ExpectVerifiedPackage();
  const std::string log = ReadFileBytes(dir_.Sub("install.log"));
  EXPECT_NE(log.find("Download_GetDownloadFileLenth : result(-1), url_err(1)."), std::string::npos)
      << "the redirect's protocol is refused (CURLE_UNSUPPORTED_PROTOCOL)";
  for (const auto& item : Items()) EXPECT_NE(item.url, UrlOf(elsewhere.base()));
}

// Mirrors that serve truthfully but in pieces, each alone: each piece is
// followed at once by a request for the rest, of the same mirror, which
// never rests, and with a shorter limit on its ranges when its connections
// end short.
TEST_F(DownloadTest, MirrorServingInPiecesIsAskedAgainForTheRestAtOnce) {
  struct Case {
    const char* name;
    std::vector<std::string> faults;
    const char* logged;  // what the log says of it
  };
  const Case cases[] = {
      {"every connection cut after 100 KiB", {"--reset-after", "102400"}, "serves in pieces: ranges of at most"},
      {"every answer stops after 64 KiB and stays open",
       {"--stall-after", "65536"},
       "serves in pieces: ranges of at most 65536 bytes"},
      {"206 answers of at most 1 MiB", {"--short-range", "1048576"}, "answered with 0-1048575 of its range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string logPath = dir_.Sub(std::string("pieces-") + std::to_string(&c - cases) + ".log");
    InitLog(logPath);
    std::remove(target_.c_str());
    Mirror m(MirrorAddress(0), package_.path, c.faults);
    DownloadRun run;
    run.Start(ManifestFor(package_, {m.base()}), target_);
    ASSERT_TRUE(run.WaitForEnd());
    EXPECT_EQ(run.engine().GetStatus(), kStatusFinished);
    EXPECT_TRUE(ReadFileBytes(target_) == package_.bytes);
    const std::string log = ReadFileBytes(logPath);
    EXPECT_NE(log.find(c.logged), std::string::npos);
    EXPECT_EQ(log.find("=> resting"), std::string::npos) << "a mirror serving in pieces is not failing";
    EXPECT_EQ(log.find("dropped"), std::string::npos);
    if (HasFailure()) std::fprintf(stderr, "%s\n", log.c_str());
  }
}

TEST_F(DownloadTest, MirrorRefusingRangesServesTheWholeFileInOneStream) {
  struct Case {
    const char* name;
    std::vector<std::string> faults;
    bool besideSlowMirror;  // a truthful mirror serving ranges, slowly
  };
  const Case cases[] = {
      {"416 to every range, alone", {"--range-status", "416"}, false},
      {"ignores ranges, beside a slow mirror", {"--ignore-range"}, true},
      {"416 to every range, beside a slow mirror", {"--range-status", "416"}, true},
  };
  ScopedEnv windows81("QM_WINDOWS_VERSION", "6.3.9600");  // manifest order
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(target_.c_str());
    Mirror whole(MirrorAddress(0), package_.path, c.faults);
    Mirror slow(MirrorAddress(1), package_.path, {"--throttle", "200000"});
    std::vector<std::string> bases = {whole.base()};
    if (c.besideSlowMirror) bases.push_back(slow.base());
    DownloadRun run;
    run.Start(ManifestFor(package_, bases), target_);
    ASSERT_TRUE(run.WaitForEnd());
    EXPECT_EQ(run.engine().GetStatus(), kStatusFinished);
    EXPECT_TRUE(ReadFileBytes(target_) == package_.bytes);
    DownloadInfo info;
    run.engine().GetInfo(&info);
    uint64_t fromWhole = 0;
    for (const auto& item : info.items)
      if (item.url == UrlOf(whole.base())) {
        EXPECT_TRUE(item.wholeFile || item.pos == item.start) << "only whole-file streams deliver";
        fromWhole += item.pos - item.start;
      }
    // Used while the slow mirror serving ranges is still there (how much it
    // carries is the benchmark's to measure, not a test's).
    EXPECT_GT(fromWhole, 0u);
  }
}

TEST_F(DownloadTest, SilentProbeDoesNotHoldTheDownloadAndStopEndsIt) {
  // The first mirror accepts connections and never answers.
  Mirror& silent = AddMirror({"--outage", "0-600000"});
  Mirror& healthy = AddMirror();
  Run({silent.base(), healthy.base()});
  ExpectVerifiedPackage();
  const std::string log = ReadFileBytes(dir_.Sub("install.log"));
  const size_t started = log.find("start download dispatch");
  ASSERT_NE(started, std::string::npos);
  EXPECT_NE(log.find("1 of 2 probes answered"), std::string::npos);
  // Its probe has not ended when the download does.
  EXPECT_EQ(log.find("Download_CheckDownload: ID(0)"), std::string::npos);
  // Destroying the engine stops the probe still waiting.
  run_.Destroy();
  const std::string after = ReadFileBytes(dir_.Sub("install.log"));
  EXPECT_NE(after.find("result(-1), url_err(42)", started), std::string::npos)
      << "the waiting probe ends as aborted (CURLE_ABORTED_BY_CALLBACK)";
}

}  // namespace
}  // namespace qmtest
