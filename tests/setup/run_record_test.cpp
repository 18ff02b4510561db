// The run's record on its own: the transfer meter's speeds and the fixed
// English names the reports carry for how the package ended.

#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>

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

}  // namespace
