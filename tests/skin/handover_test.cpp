// ThreadSanitizer builds: what a thread hands to the window thread through
// GLib is checked like any other hand-over. A value written in an idle
// callback and read by a std::thread with nothing ordering the two is
// reported under the suppressions the sanitizer runs use; a value a thread
// writes and then posts with the host's PostTask is not. The racing program
// is a child (qm-handover-probe), so its report does not end this one.

#include <gtest/gtest.h>

#include "tests/support/test_support.h"
#include "tests/support/xvfb.h"

#ifdef QM_HANDOVER_PROBE

namespace {

struct ProbeRun {
  int status = -1;
  std::string output;
};

ProbeRun RunProbe(const std::string& display, const std::string& mode) {
  ProbeRun run;
  // The report goes to the captured output, not to the run's report folder:
  // this race is planted.
  const std::string tsan = "TSAN_OPTIONS=suppressions=" + std::string(QM_SOURCE_DIR) +
                           "/tests/sanitizers/tsan.supp halt_on_error=1 exitcode=66 log_path=stdout";
  run.status = qmtest::RunProgram({QM_HANDOVER_PROBE, mode},
                                  {tsan, "DISPLAY=" + display, "WAYLAND_DISPLAY=", "GDK_BACKEND=x11",
                                   "NO_AT_BRIDGE=1"},
                                  &run.output, 120);
  return run;
}

TEST(GlibHandoverTest, ARaceThroughAnIdleCallbackIsReportedAndAPostedValueIsNot) {
  qmtest::Xvfb server;
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";

  const ProbeRun race = RunProbe(server.display(), "race");
  EXPECT_EQ(race.status, 66) << race.output;
  EXPECT_NE(race.output.find("WARNING: ThreadSanitizer: data race"), std::string::npos) << race.output;
  EXPECT_NE(race.output.find("handover_probe.cpp"), std::string::npos) << race.output;

  const ProbeRun handover = RunProbe(server.display(), "handover");
  EXPECT_EQ(handover.status, 0) << handover.output;
  EXPECT_EQ(handover.output.find("ThreadSanitizer"), std::string::npos) << handover.output;
  EXPECT_NE(handover.output.find("seen 42"), std::string::npos) << handover.output;
}

}  // namespace

#endif
