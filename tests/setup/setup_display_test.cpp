// The real installer executable on a real X display: its window shows, a
// pointer click on "Click to Install" starts the installation; without a
// display it says so and starts nothing.

#include <atomic>
#include <thread>

#include "tests/setup/setup_fixture.h"
#include "tests/support/xvfb.h"

namespace {

std::string Str(const CJsonObject& o, const char* key) {
  std::string v;
  o.Get(key, &v);
  return v;
}

class SetupDisplayTest : public qmtest::SetupFixture {
 protected:
  // Runs a program with both output streams in `out`.
  static int RunWithOutput(const std::string& program, const std::vector<std::string>& env, std::string* out,
                           int timeoutSeconds) {
    return qmtest::RunProgram({"/bin/sh", "-c", "exec \"$0\" 2>&1", program}, env, out, timeoutSeconds);
  }
};

TEST_F(SetupDisplayTest, ClickOnInstallStartsTheInstallationOnARealDisplay) {
  qmtest::Xvfb x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  ServePackage(2);
  const std::string installer = StampedInstaller();
  const std::vector<std::string> env = {"DISPLAY=" + x.display()};

  int exitCode = -1;
  std::string output;
  std::atomic<bool> ended{false};
  std::thread run([&] {
    exitCode = RunWithOutput(installer, env, &output, 180);
    ended = true;
  });

  std::string window;
  qmtest::WaitUntil([&] {
    window.clear();
    qmtest::RunProgram({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "Quillmoor Installer"}, env, &window,
                       10);
    return !window.empty() || ended;
  });
  if (window.empty()) {
    run.join();  // at once when it ended, else when its bound ends it
    FAIL() << "the installer's window did not show; it ended with " << exitCode << ":\n"
           << output << "\nits log:\n"
           << InstallLog();
  }
  window = window.substr(0, window.find('\n'));
  std::string geometry;
  qmtest::RunProgram({"/usr/bin/xdotool", "getwindowgeometry", "--shell", window}, env, &geometry, 10);
  auto value = [&](const char* key) {
    const size_t at = geometry.find(std::string(key) + "=");
    return at == std::string::npos ? 0 : std::atoi(geometry.c_str() + at + std::strlen(key) + 1);
  };
  // The middle of "Click to Install": the button sits 11 px above the bottom
  // of the 622 x 405 page and is 40 px high.
  const int cx = value("X") + 311, cy = value("Y") + 405 - 31;
  EXPECT_EQ(qmtest::RunProgram({"/usr/bin/xdotool", "mousemove", "--sync", std::to_string(cx), std::to_string(cy),
                                "click", "1"},
                               env),
            0);
  run.join();

  EXPECT_EQ(exitCode, 0) << output;
  EXPECT_EQ(qmtest::ReadFileBytes(TargetPath()), qmtest::ReadFileBytes(package_));
  const CJsonObject final = FinalReport();
  EXPECT_EQ(Str(final, "install_status"), "success") << InstallLog();
  EXPECT_EQ(Str(final, "auto_install"), "false") << "the click, not the countdown, started it";
  EXPECT_NE(InstallLog().find("OnBtnInstall(OnInstall)"), std::string::npos);
}

TEST_F(SetupDisplayTest, WithoutADisplayItSaysSoAndStartsNothing) {
  ServePackage(1, {{"--log", dir_.Sub("mirror.log")}});
  const std::string installer = StampedInstaller();
  std::string output;
  EXPECT_EQ(RunWithOutput(installer, {"DISPLAY=", "WAYLAND_DISPLAY="}, &output, 60), 0);
  EXPECT_NE(output.find("cannot open a display"), std::string::npos) << output;
  EXPECT_NE(InstallLog().find("Setup window not created: cannot open a display"), std::string::npos);
  EXPECT_FALSE(qmtest::FileExists(TargetPath()));
  EXPECT_TRUE(qmtest::ReadFileBytes(dir_.Sub("mirror.log")).empty()) << "no mirror was asked";
  EXPECT_TRUE(Reports().empty()) << "no report was sent";
}

}  // namespace
