// The real installer on a real X display (Xvfb) used the ways a desktop
// offers besides the mouse: key presses from the X server, and a screen
// reader's view through the accessibility bus (AT-SPI, read with pyatspi).

#include <algorithm>
#include <cstring>
#include <thread>

#include "tests/setup/setup_fixture.h"
#include "tests/support/xvfb.h"

namespace {

std::string Str(const CJsonObject& o, const char* key) {
  std::string v;
  o.Get(key, &v);
  return v;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0, end;
  while ((end = text.find('\n', start)) != std::string::npos) {
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

class SetupDesktopTest : public qmtest::SetupFixture {
 protected:
  // The installer's visible windows on the display.
  static std::vector<std::string> Windows(const std::vector<std::string>& env) {
    std::string ids;
    qmtest::RunProgram({"/usr/bin/xdotool", "search", "--onlyvisible", "--class", "quillmoor"}, env, &ids, 10);
    return Lines(ids);
  }
  static int WindowValue(const std::vector<std::string>& env, const std::string& window, const char* key) {
    std::string geometry;
    qmtest::RunProgram({"/usr/bin/xdotool", "getwindowgeometry", "--shell", window}, env, &geometry, 10);
    const size_t at = geometry.find(std::string(key) + "=");
    return at == std::string::npos ? 0 : std::atoi(geometry.c_str() + at + std::strlen(key) + 1);
  }
  static void Keys(const std::vector<std::string>& env, const std::vector<std::string>& keys) {
    std::vector<std::string> argv = {"/usr/bin/xdotool", "key", "--delay", "150"};
    argv.insert(argv.end(), keys.begin(), keys.end());
    EXPECT_EQ(qmtest::RunProgram(argv, env), 0);
  }
};

TEST_F(SetupDesktopTest, KeysFromTheXServerOpenTheOptionsToggleABoxAndEscAsksToClose) {
  qmtest::Xvfb x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  ServePackage(1);
  const std::string installer = StampedInstaller();
  const std::vector<std::string> env = {"DISPLAY=" + x.display()};

  int exitCode = -1;
  std::string output;
  std::thread run([&] {
    exitCode = qmtest::RunProgram({"/bin/sh", "-c", "exec \"$0\" 2>&1", installer}, env, &output, 180);
  });
  // However the test ends, it waits for the installer (which ends by itself
  // after its countdown and installation, or at the bound).
  struct Joiner {
    std::thread& t;
    ~Joiner() {
      if (t.joinable()) t.join();
    }
  } joiner{run};
  std::string window;
  qmtest::WaitUntil([&] {
    for (const std::string& id : Windows(env)) window = id;
    return !window.empty();
  });
  if (window.empty()) {
    run.join();
    FAIL() << "the installer's window did not show; exit code " << exitCode << ", it said:\n"
           << output << "\nlog:\n"
           << InstallLog();
  }
  // Without a window manager the keys go to the window under the pointer:
  // the round logo, which takes no input.
  const int left = WindowValue(env, window, "X"), top = WindowValue(env, window, "Y");
  EXPECT_EQ(
      qmtest::RunProgram(
          {"/usr/bin/xdotool", "mousemove", "--sync", std::to_string(left + 311), std::to_string(top + 200)}, env),
      0);

  // Tab to "Custom" (after the install button), Space opens the panel.
  Keys(env, {"Tab", "Tab", "space"});
  EXPECT_TRUE(qmtest::WaitUntil([&] { return WindowValue(env, window, "HEIGHT") == 580; }, 20000))
      << "Space on Custom did not open the options";
  // On through "Accept", the licence link, the folder entry and the folder
  // button to "Create a desktop shortcut", which Space clears.
  Keys(env, {"Tab", "Tab", "Tab", "Tab", "Tab", "space"});
  // Esc takes the close button's road: the question shows. Enter alone
  // would answer with its safe default, "No"; Tab focuses its first button,
  // "Yes", and Enter presses it.
  Keys(env, {"Escape"});
  EXPECT_TRUE(qmtest::WaitUntil([&] { return Windows(env).size() == 2; }, 20000)) << "Esc asked nothing";
  Keys(env, {"Tab", "Return"});
  run.join();

  EXPECT_EQ(exitCode, 0) << output;
  const CJsonObject final = FinalReport();
  EXPECT_EQ(Str(final, "close_way"), "botton") << "Esc is the close button's road";
  EXPECT_EQ(Str(final, "install_status"), "cancel");
  EXPECT_EQ(Str(final, "create_desktop"), "false") << "Space did not clear the box";
  EXPECT_EQ(Str(final, "auto_install"), "false");
}

TEST_F(SetupDesktopTest, AScreenReaderFindsTheControlsHearsTheCountdownAndPressesClose) {
  qmtest::Xvfb x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  ServePackage(1);
  const std::string installer = StampedInstaller();
  const std::string reader = std::string(QM_SOURCE_DIR) + "/tests/setup/accessible_reader.py";
  // A session bus of its own, on which the installer's bridge finds the
  // accessibility bus; the reader runs beside the installer.
  const std::string script =
      "unset NO_AT_BRIDGE; \"$0\" >\"$3\" 2>&1 & app=$!; /usr/bin/python3 \"$1\" \"$2\" Yes; status=$?; "
      "wait $app; echo \"installer=$?\"; exit $status";
  const std::vector<std::string> env = {"DISPLAY=" + x.display()};
  std::string output;
  const int status = qmtest::RunProgram({"/usr/bin/dbus-run-session", "--", "/bin/sh", "-c", script, installer, reader,
                                         "Close", dir_.Sub("installer.out")},
                                        env, &output, 180);
  ASSERT_EQ(status, 0) << output << qmtest::ReadFileBytes(dir_.Sub("installer.out"));

  const std::vector<std::string> lines = Lines(output);
  auto has = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
  EXPECT_TRUE(has("item\tpush button\tClick to Install\tshowing,enabled,focusable")) << output;
  EXPECT_TRUE(has("item\tcheck box\tCustom\tshowing,enabled,focusable")) << output;
  EXPECT_TRUE(has("item\tcheck box\tAccept\tchecked,enabled,focusable")) << "hidden until the options open";
  EXPECT_TRUE(has("item\tpush button\tClose\tshowing,enabled,focusable")) << output;
  EXPECT_NE(output.find("item\ttext\tInstall location:\t"), std::string::npos) << "the folder entry has a name";
  int countdown = 0;
  for (const std::string& line : lines) {
    if (line.rfind("changed\tInstallation will start automatically in ", 0) == 0) ++countdown;
  }
  EXPECT_GE(countdown, 2) << "the countdown was not announced as it changed\n" << output;
  int inserted = 0;
  for (const std::string& line : lines) {
    if (line.rfind("inserted\tInstallation will start automatically in ", 0) == 0 && line.size() > 7 &&
        line.compare(line.size() - 7, 7, "\tpolite") == 0) {
      ++inserted;
    }
  }
  EXPECT_GE(inserted, 2) << "the countdown's new texts did not arrive as a live region's\n" << output;
  EXPECT_TRUE(
      has("box\tlabel\tAre you sure to cancel the process? If so, the installation will be stopped.\tshowing,enabled"))
      << output;
  EXPECT_TRUE(has("box\tpush button\tYes\tshowing,enabled,focusable")) << output;
  EXPECT_TRUE(has("installer=0")) << output;
  EXPECT_EQ(Str(FinalReport(), "close_way"), "botton");
}

}  // namespace
