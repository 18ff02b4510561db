// The run's record on its own: the transfer meter's speeds, the fixed
// English names the reports carry for how the package ended, and the
// record's own threads.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <future>
#include <string>

#include "setup/run_record.h"
#include "system/process.h"

namespace {

TEST(TransferMeterTest, CurrentSpeedOverTheLastSecondAverageSinceTheStart) {
  TransferMeter meter;
  meter.Restart(10000, 5000);  // 5000 bytes were already there (a resumed download)
  const struct {
    uint32_t now;
    uint64_t received;
    uint64_t speed, average;
  } steps[] = {
      {10500, 105000, 200000, 200000},  // the first sample sets the speed at once
      {10800, 205000, 200000, 250000},  // within the second: the speed stays
      {11500, 305000, 200000, 200000},  // a second on: 200000 bytes in 1000 ms
      {13500, 305000, 0, 85714},        // silence: the speed falls to 0
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.now);
    const TransferMeter::Figures f = meter.Sample(s.now, s.received);
    EXPECT_EQ(f.speed, s.speed);
    EXPECT_EQ(f.average, s.average);
  }
  // Past 4 GiB the figures stay right.
  meter.Restart(0, 0);
  const uint64_t big = 6ull << 30;
  EXPECT_EQ(meter.Sample(2000, big).average, big / 2);
}

TEST(RunRecordNamesTest, PackageEndsAndStartFailuresHaveFixedEnglishNames) {
  // The user's locale never changes them.
  setlocale(LC_ALL, "de_DE.UTF-8");
  EXPECT_EQ(PackageEndName(0), "NoError");
  EXPECT_EQ(PackageEndName(3), "exited with an error");
  EXPECT_EQ(PackageEndName(128 + 9), "ended by SIGKILL");
  EXPECT_EQ(PackageEndName(128 + 15), "ended by SIGTERM");
  EXPECT_EQ(PackageStartFailureName(ENOENT), "file not found");
  EXPECT_EQ(PackageStartFailureName(ENOEXEC), "not an executable");
  EXPECT_EQ(PackageStartFailureName(kPackageCommandRefused), "command refused");
  EXPECT_EQ(PackageStartFailureName(ETXTBSY), "ETXTBSY");
  setlocale(LC_ALL, "C");
}

// The end of the run waits for the token check (the final report carries
// the token), and a close ends the check's wait for its checker at once.
TEST(RunRecordThreadsTest, TheEndWaitsForTheTokenCheckAndAStopEndsItsWait) {
  char folder[] = "/tmp/qm-record-XXXXXX";  // no token checker in it
  ASSERT_NE(mkdtemp(folder), nullptr);
  RunRecord record;
  RecordTiming timing;
  timing.tokenCheckerWaitMs = 120000;
  timing.tokenCheckWaitMs = 120000;
  record.StartOpening(folder, timing);

  std::atomic<bool> workEnded{false};
  std::promise<void> done;
  std::future<void> ended = done.get_future();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(100);
  record.Finish({}, deadline, [&](RunRecord::Deadline) { workEnded = true; }, [&] { done.set_value(); });
  EXPECT_EQ(ended.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
      << "the end did not wait for the token check";
  EXPECT_FALSE(workEnded);

  record.StopWaiting();
  ASSERT_EQ(ended.wait_for(std::chrono::seconds(60)), std::future_status::ready)
      << "the token check's wait did not end on the stop";
  EXPECT_TRUE(workEnded);
  record.Join();
  rmdir(folder);
}

}  // namespace
