#pragma once
// The setup window on the offscreen host against real parts: loopback
// mirrors serving the stand-in package installer, the loopback profile
// service and statistics endpoint, the stand-in product, a registry store,
// program folder and home of the test's own. The test thread is the window
// thread and runs the window; a driver thread plays the user.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/window/offscreen_host.h"
#include "setup/setup_window.h"
#include "stats/json_object.h"
#include "tests/download/mirror_fixture.h"
#include "tests/stats/web_services.h"
#include "tests/support/test_support.h"
#include "tests/system/test_user.h"

namespace qmtest {

class SetupFixture : public ::testing::Test {
 protected:
  SetupFixture();
  ~SetupFixture() override;

  // Starts `count` mirrors serving the package (faults for each, may be
  // shorter than count) and stamps their manifest into the installer's
  // resources.
  void ServePackage(int count, const std::vector<std::vector<std::string>>& faults = {});
  // Runs the window on this thread until it ends while `drive` plays the
  // user on another thread. When the driver returns with the window still
  // open, the window is closed (answering Yes).
  void RunWindow(const std::function<void(SetupDlg&)>& drive);

  // Driver helpers (driver thread).
  void Click(SetupDlg& dlg, CommonCtrl* control);
  // The message box open beside the setup window, waited for.
  platform::Window* WaitForBox(SetupDlg& dlg, int limitMs = 60000);
  // Presses a box button (kBoxFirstButton / kBoxSecondButton).
  void AnswerBox(SetupDlg& dlg, int button);
  // A control's text and state, read under the window's paint lock.
  std::string TextOf(SetupDlg& dlg, CommonCtrl* control);
  bool VisibleOf(SetupDlg& dlg, CommonCtrl* control);
  bool EnabledOf(SetupDlg& dlg, CommonCtrl* control);
  bool WaitForPage(SetupDlg& dlg, int page, int limitMs = 120000);
  // The window's rectangle, read on the window thread.
  platform::Rect WindowRect(SetupDlg& dlg);

  // What happened.
  std::vector<CJsonObject> Reports(const std::string& status = "") const;  // "install" blocks
  CJsonObject FinalReport() const;  // the last report that is not the opening one
  std::vector<ProductLaunch> Launches(size_t atLeast) const;
  std::string PackageLog() const;  // the arguments the package installer got
  std::string InstallLog() const;
  // A copy of the built installer with the manifest of the test's mirrors
  // stamped in, for tests that run the real program.
  std::string StampedInstaller();
  // Runs the test `name` of this program again as the ordinary account
  // `user` (the tests run as root), with `env` added; its output goes to
  // `output`. Whether it ran and passed.
  bool PassesAsUser(const TestUser& user, const std::string& name, const std::vector<std::string>& env,
                    std::string* output);

  std::string InstallFolder() const { return dir_.Sub("programs/Tallowcrest/Quillmoor"); }
  std::string TargetPath() const { return dir_.Sub("home/Downloads/Tallowcrest/Quillmoor/Quillmoor(1.0.3.1).exe"); }

  TempDir dir_;
  SetupTiming timing_;
  std::string modulePath_ = "/opt/quillmoor_setup.exe";
  std::unique_ptr<ScopedEnv> windowsVersion_;
  platform::OffscreenHost* host_ = nullptr;
  std::unique_ptr<WebServices> services_;
  std::vector<std::unique_ptr<Mirror>> mirrors_;
  std::string package_;
  std::string packageSource_;  // what ServePackage serves; empty: the stand-in package installer
  std::string manifest_;
  // The desktop session's user an installer run as root starts the product
  // and opens pages as (never root itself); null when the tests are not root.
  std::unique_ptr<TestUser> desktopUser_;

 private:
  std::vector<std::unique_ptr<ScopedEnv>> env_;
  std::unique_ptr<ScopedEnv> packageCache_;
};

}  // namespace qmtest
