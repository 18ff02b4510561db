#pragma once
// The real installer executable on an X server of the test's own, driven the
// way a user drives it: pointer clicks and key presses through the X server
// (xdotool). Around it the real parts: loopback mirrors serving the stand-in
// package installer, the loopback profile service and statistics endpoint,
// the stand-in product, and a home, program folder and registry store of the
// test's own.

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "stats/json_object.h"
#include "tests/download/mirror_fixture.h"
#include "tests/stats/web_services.h"
#include "tests/support/test_support.h"
#include "tests/support/xvfb.h"
#include "tests/system/test_user.h"

namespace qmtest {

// A point in a window, in the window's own pixels.
struct WindowPoint {
  int x;
  int y;
};

// Where the setup window and its message boxes have their controls (the
// middle of each), in window pixels; the page is 622 x 405 and the options
// panel adds 175 below it.
namespace spot {
inline constexpr WindowPoint kInstallButton{311, 374};
inline constexpr WindowPoint kCustomToggle{541, 372};
inline constexpr WindowPoint kAcceptCheck{51, 423};
inline constexpr WindowPoint kBrowseButton{563, 461};
inline constexpr WindowPoint kDesktopShortcutCheck{51, 494};
inline constexpr WindowPoint kJoinProgramCheck{51, 554};
inline constexpr WindowPoint kCloseButton{608, 10};
// The close question (480 x 225): "Yes" and "No".
inline constexpr WindowPoint kAskFirstButton{310, 198};
inline constexpr WindowPoint kAskSecondButton{420, 198};
}  // namespace spot

// The text value of `key` in a report, or "" when it has none.
inline std::string Str(const CJsonObject& o, const char* key) {
  std::string v;
  o.Get(key, &v);
  return v;
}

// A visible top-level window of the installer, where the X server has it.
struct ScreenWindow {
  std::string id;
  std::string name;
  int x = 0, y = 0, width = 0, height = 0;
  bool empty() const { return id.empty(); }
};

// A program started in a session and process group of its own, both output
// streams into a file. The whole group (the program and whatever it started
// that stayed in it) is killed when the object goes.
class GroupProcess {
 public:
  GroupProcess(const std::vector<std::string>& argv, const std::vector<std::string>& envChanges,
               const std::string& outputPath);
  ~GroupProcess();
  GroupProcess(const GroupProcess&) = delete;
  GroupProcess& operator=(const GroupProcess&) = delete;
  pid_t pid() const { return pid_; }
  bool started() const { return pid_ > 0; }
  // Waits up to `seconds` for the program to end; its exit code (128 + the
  // signal when killed) goes to `code`.
  bool Wait(int seconds, int* code);

 private:
  pid_t pid_ = -1;
  bool ended_ = false;
};

class InstallerTest : public ::testing::Test {
 protected:
  InstallerTest();
  ~InstallerTest() override;

  // Starts `count` mirrors serving the package, each with `faults`, and
  // stamps their manifest into a copy of the installer.
  void ServePackage(int count, const std::vector<std::string>& faults = {});
  // Starts the installer on the test's display, as `user` when given (the
  // test runs as root then) and as the account running the test otherwise.
  void StartInstaller(const TestUser* user = nullptr);
  // Starts a second copy of the same installer for the same user, beside the
  // one StartInstaller started.
  std::unique_ptr<GroupProcess> StartAnotherCopy(const std::string& outputPath);
  // Waits (generous bound) for the installer to end; its exit code, or -1.
  int WaitForExit(int seconds = 120);

  // The installer's visible windows now.
  std::vector<ScreenWindow> Windows() const;
  // The visible windows of another process.
  std::vector<ScreenWindow> WindowsOf(pid_t pid) const;
  // Waits for a visible window of the installer of that size (`width` 0:
  // any window whose name holds `name`); empty when none came.
  ScreenWindow WaitForWindow(int width, int height, int seconds = 60, const std::string& name = "") const;
  // Waits until the window is no longer shown.
  bool WaitUntilGone(const ScreenWindow& window, int seconds = 30) const;
  // Destroys the window as another client of the X server can.
  void DestroyFromOutside(const ScreenWindow& window) const;
  // The X server goes away (killed) while the installer runs.
  void KillXServer() { x_.Kill(); }
  // A real pointer click (move, press, release) at a point of the window.
  void Click(const ScreenWindow& window, WindowPoint at) const;
  // Real key presses ("ctrl+l", "Return") to the window, and typed text.
  void Keys(const ScreenWindow& window, const std::vector<std::string>& keys) const;
  void Type(const ScreenWindow& window, const std::string& text) const;

  // The installer's log, and a wait (generous bound) for a text in it.
  std::string InstallLog() const;
  bool WaitForLog(const std::string& text, int seconds = 120) const;
  // The page changes the log shows, as "A => B".
  std::vector<std::string> PageChanges() const;
  // What the installer printed.
  std::string Output() const { return ReadFileBytes(dir_.Sub("installer.out")); }
  // Everything a failed expectation should show.
  std::string Story() const;

  CJsonObject FinalReport() const { return FinalInstallReport(*services_); }
  std::vector<ProductLaunch> Launches(size_t atLeast) const;

  std::string Home() const { return home_; }
  std::string ProgramFolder() const { return dir_.Sub("programs"); }
  std::string DefaultInstallFolder() const { return dir_.Sub("programs/Tallowcrest/Quillmoor"); }
  std::string TargetPath() const { return home_ + "/Downloads/Tallowcrest/Quillmoor/Quillmoor(1.0.3.1).exe"; }

  TempDir dir_;
  std::unique_ptr<WebServices> services_;
  std::vector<std::unique_ptr<Mirror>> mirrors_;
  std::string package_;
  std::string installer_;
  // The desktop session's user for an installer run as root: it starts the
  // product and opens pages as this account, never as root. By default an
  // ordinary account made for the test.
  std::unique_ptr<TestUser> desktopUser_;
  std::string sessionUid_;
  // Pause after each progress step of the package installer.
  int packageStepMs_ = 200;
  // Environment changes for the installer after the fixture's own
  // ("NAME=value"; "NAME=" removes one).
  std::vector<std::string> extraEnv_;

  // The test's X server, and xdotool run on it (its output to `out`).
  const std::string& XDisplay() const { return x_.display(); }
  int Xdotool(const std::vector<std::string>& args, std::string* out = nullptr) const;

 private:
  // The installer's command line and environment changes, as `user` when given.
  void InstallerCommand(const TestUser* user, std::vector<std::string>* argv, std::vector<std::string>* env);

  Xvfb x_;
  std::string home_;
  std::string caBundle_;
  std::unique_ptr<GroupProcess> installerProcess_;
};

}  // namespace qmtest
