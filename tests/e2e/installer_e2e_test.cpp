// The real installer executable on a real X server, driven with pointer
// clicks and key presses: the whole installation through the options panel
// and the folder chooser, closing during the download, and an ordinary user
// whose elevation nobody can authorise.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "download/md5_text.h"
#include "system/progress_channel.h"
#include "tests/e2e/installer_fixture.h"
#include "tests/support/weston.h"

namespace {

namespace fs = std::filesystem;
using qmtest::InstallerTest;
using qmtest::ScreenWindow;
using qmtest::Str;
namespace spot = qmtest::spot;

// The "arg=" lines of the package installer's record.
std::vector<std::string> PackageArgs(const std::string& packageLog) {
  std::vector<std::string> args;
  std::istringstream lines(packageLog);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("arg=", 0) == 0) args.push_back(line.substr(4));
  }
  return args;
}

// What the file holds on disk: a partial download fills its sparse file.
int64_t BytesOnDisk(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? int64_t(st.st_blocks) * 512 : 0;
}

TEST_F(InstallerTest, WholeRoadThroughTheOptionsPanelInstallsIntoTheChosenFolderAndStartsTheProduct) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "the installer elevates without a prompt only as root; the ordinary user's road is its own test";
  }
  // The desktop session's user, whom the installer run as root starts the
  // product as.
  qmtest::TestUser desktopUser(dir_.Sub("desktop-user"));
  ASSERT_TRUE(desktopUser.ok());
  sessionUid_ = std::to_string(desktopUser.uid());
  ServePackage(3, {"--throttle", "400000"});
  const std::string chosen = ProgramFolder() + "/My Apps";
  fs::create_directories(chosen);
  StartInstaller();

  ScreenWindow window = WaitForWindow(622, 405);
  ASSERT_FALSE(window.empty()) << "the setup window did not show\n" << Story();
  Click(window, spot::kCustomToggle);
  window = WaitForWindow(622, 580, 10);
  ASSERT_FALSE(window.empty()) << "the options panel did not open\n" << Story();
  // The page lays its controls out again after growing.
  usleep(500000);

  Click(window, spot::kAcceptCheck);  // licence not accepted: the install button does nothing
  Click(window, spot::kInstallButton);
  Click(window, spot::kAcceptCheck);
  Click(window, spot::kDesktopShortcutCheck);  // off
  Click(window, spot::kJoinProgramCheck);      // off
  Click(window, spot::kBrowseButton);
  const ScreenWindow chooser = WaitForWindow(0, 0, 30, "Select a folder from the list below");
  // Once the chooser shows, the clicks before it have all been handled.
  EXPECT_EQ(InstallLog().find("OnBtnInstall"), std::string::npos) << "installed without the licence accepted";
  ASSERT_FALSE(chooser.empty()) << "the folder chooser did not open\n" << Story();
  Keys(chooser, {"ctrl+l"});
  Type(chooser, chosen);
  Keys(chooser, {"Return"});
  ASSERT_TRUE(WaitUntilGone(chooser)) << "the folder chooser did not take the typed folder\n" << Story();

  Click(window, spot::kInstallButton);
  ASSERT_TRUE(WaitForLog("Setup page PageStart => PageProgress", 30)) << "the click did not install\n" << Story();
  EXPECT_FALSE(WaitForWindow(622, 405, 10).empty()) << "the options panel stayed open on the download page";
  ASSERT_TRUE(WaitForLog("Download Finish Result : succeed(5)")) << Story();
  ASSERT_TRUE(WaitForLog("Begin install...")) << Story();
  ASSERT_TRUE(WaitForLog("Setup page PageProgress => PageFinished")) << Story();
  EXPECT_EQ(WaitForExit(), 0) << Story();

  EXPECT_EQ(PageChanges(), (std::vector<std::string>{"PageStart => PageProgress", "PageProgress => PageFinished"}));
  EXPECT_EQ(qmtest::ReadFileBytes(TargetPath()), qmtest::ReadFileBytes(package_)) << "the verified package";
  const std::string folder = chosen + "/Quillmoor";
  for (const char* file : {"quillmoor.exe", "quillmoor64.exe", "uninstall.exe"}) {
    EXPECT_TRUE(qmtest::FileExists(folder + "/" + file)) << file << " not installed in " << folder;
  }
  EXPECT_FALSE(qmtest::FileExists(DefaultInstallFolder() + "/quillmoor.exe")) << "installed in the default folder";
  EXPECT_EQ(PackageArgs(qmtest::ReadFileBytes(folder + "/package.log")),
            (std::vector<std::string>{"/start_mode_online", "/very_silent",
                                      "/output_progress:" + ProgressChannelName("Quillmoor"), "/install_path" + folder,
                                      "/option:web_setup", "/source:e2e", "/app_from:e2e"}))
      << "no /desktop: its box was unticked";
  // What ran was root's verified copy in the package cache, byte for byte the package.
  const std::string packageLog = qmtest::ReadFileBytes(folder + "/package.log");
  const std::string served = qmtest::ReadFileBytes(package_);
  EXPECT_NE(packageLog.find("md5=" + Md5OfBuffer(served.data(), served.size()) + "\n"), std::string::npos)
      << packageLog;
  EXPECT_NE(packageLog.find("program=" + dir_.Sub("package-cache/run-")), std::string::npos) << packageLog;
  EXPECT_TRUE(fs::is_empty(dir_.Sub("package-cache"))) << "the copy goes when the package ends";

  const auto launches = Launches(2);
  ASSERT_EQ(launches.size(), 2u) << Story();
  const qmtest::ProductLaunch& page = launches[0].args.at(0).rfind("https://", 0) == 0 ? launches[0] : launches[1];
  const qmtest::ProductLaunch& product = &page == &launches[0] ? launches[1] : launches[0];
  EXPECT_EQ(page.args.at(0).rfind("https://www.tallowcrest.example/thanks-for-installing-quillmoor?c_app_from=e2e&", 0),
            0u)
      << page.args.at(0);
  EXPECT_EQ(product.values.at("program"), folder + "/quillmoor64.exe");
  EXPECT_EQ(product.args,
            (std::vector<std::string>{"--installmode", "--runapp", "--option", "web_setup", "/uimodule=web_setup",
                                      "--module=web_setup", "--ui-module=web_setup", "--installsource", "e2e",
                                      "/source=e2e", "--source=e2e", "--app_from=e2e"}));
  EXPECT_EQ(product.values.at("uid"), std::to_string(desktopUser.uid())) << "the product runs as the desktop user";
  EXPECT_EQ(product.values.at("user"), desktopUser.name());
  EXPECT_EQ(product.values.at("home"), desktopUser.home());

  const CJsonObject final = FinalReport();
  EXPECT_EQ(Str(final, "install_status"), "success") << Story();
  EXPECT_EQ(Str(final, "auto_install"), "false") << "the click, not the countdown, installed";
  EXPECT_EQ(Str(final, "auto_run_app"), "true");
  EXPECT_EQ(Str(final, "create_desktop"), "false");
  EXPECT_EQ(Str(final, "add_plan"), "false");
  EXPECT_EQ(Str(final, "close_way"), "botton");
}

TEST_F(InstallerTest, ClosingDuringTheDownloadAsksNoGoesOnYesCancels) {
  // About 27 s for the whole package: the download is still running when
  // the test has asked twice.
  ServePackage(2, {"--throttle", "60000"});
  StartInstaller();
  const ScreenWindow window = WaitForWindow(622, 405);
  ASSERT_FALSE(window.empty()) << "the setup window did not show\n" << Story();
  Click(window, spot::kInstallButton);
  const std::string part = TargetPath() + ".part";
  ASSERT_TRUE(qmtest::WaitUntil([&] { return BytesOnDisk(part) > 0; }, 60000)) << "no download started\n" << Story();

  Click(window, spot::kCloseButton);
  ScreenWindow ask = WaitForWindow(480, 225, 30);
  ASSERT_FALSE(ask.empty()) << "closing did not ask\n" << Story();
  Click(ask, spot::kAskSecondButton);  // No
  ASSERT_TRUE(WaitUntilGone(ask)) << "No did not close the question\n" << Story();
  const int64_t before = BytesOnDisk(part);
  EXPECT_TRUE(qmtest::WaitUntil([&] { return BytesOnDisk(part) >= before + 100000; }, 30000))
      << "the download did not go on after No\n"
      << Story();
  EXPECT_FALSE(WaitForWindow(622, 405, 1).empty()) << "the window went after No";

  // Esc presses the close button too.
  Keys(window, {"Escape"});
  ask = WaitForWindow(480, 225, 30);
  ASSERT_FALSE(ask.empty()) << "Esc did not ask to close\n" << Story();
  Click(ask, spot::kAskFirstButton);  // Yes
  EXPECT_EQ(WaitForExit(), 0) << Story();

  EXPECT_FALSE(qmtest::FileExists(TargetPath())) << "the download was not stopped";
  EXPECT_FALSE(qmtest::FileExists(DefaultInstallFolder() + "/package.log")) << "something was installed";
  EXPECT_EQ(PageChanges(), std::vector<std::string>{"PageStart => PageProgress"});
  const CJsonObject final = FinalReport();
  EXPECT_EQ(Str(final, "install_status"), "donwload_cancel") << Story();
  EXPECT_EQ(Str(final, "close_way"), "botton");
  EXPECT_EQ(Str(final, "auto_install"), "false");
}

// An ordinary user's installer elevates the package installer through
// pkexec. Here no authentication agent can show a prompt, so pkexec cannot
// ask anyone: the installer does not offer to try again but ends on the
// failed page, which says how to install instead; the close button closes.
TEST_F(InstallerTest, OrdinaryUserWithoutAnAdministratorPromptIsToldHowToInstall) {
  std::unique_ptr<qmtest::TestUser> user;
  if (geteuid() == 0) {
    user = std::make_unique<qmtest::TestUser>(dir_.Sub("user"));
    ASSERT_TRUE(user->ok());
  }
  const uid_t uid = user ? user->uid() : getuid();
  ServePackage(2);
  StartInstaller(user.get());
  const ScreenWindow window = WaitForWindow(622, 405);
  ASSERT_FALSE(window.empty()) << "the setup window did not show\n" << Story();
  Click(window, spot::kInstallButton);
  ASSERT_TRUE(WaitForLog("Download Finish Result : succeed(5)")) << Story();
  ASSERT_TRUE(WaitForLog("Setup page PageProgress => PageFailed")) << Story();
  EXPECT_TRUE(WaitForLog("last error = 1224.", 30)) << Story();
  Click(window, spot::kCloseButton);
  EXPECT_EQ(WaitForExit(), 0) << Story();

  struct stat st {};
  ASSERT_EQ(stat(TargetPath().c_str(), &st), 0) << "nothing downloaded to " << TargetPath();
  EXPECT_EQ(st.st_uid, uid) << "downloaded by the user";
  EXPECT_EQ(qmtest::ReadFileBytes(TargetPath()), qmtest::ReadFileBytes(package_));
  EXPECT_FALSE(qmtest::FileExists(DefaultInstallFolder() + "/package.log")) << "the package ran";
  EXPECT_FALSE(qmtest::FileExists(dir_.Sub("record/launches.log"))) << "the product or a page was started";
  EXPECT_EQ(PageChanges(), (std::vector<std::string>{"PageStart => PageProgress", "PageProgress => PageFailed"}));
  const CJsonObject final = FinalReport();
  EXPECT_EQ(Str(final, "install_status"), "install_fail") << Story();
  EXPECT_EQ(Str(final, "detail_failure_reason"), "1224 - no administrator prompt could be shown");
  EXPECT_EQ(Str(final, "close_way"), "botton");
}

}  // namespace

namespace {

// Processes of the test's own installer run still alive: the package (it
// runs from the Downloads folder) or any program under the test's folder.
int ChildrenLeft(const std::string& underFolder) {
  int left = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.empty() || name[0] < '0' || name[0] > '9') continue;
    std::error_code ec;
    const std::string exe = fs::read_symlink(entry.path() / "exe", ec).string();
    if (!ec && exe.rfind(underFolder, 0) == 0) ++left;
  }
  return left;
}

// Another client of the X server destroys the window during the countdown:
// the installer stops the run as if closed, reports, and ends; nothing of it
// is left.
TEST_F(InstallerTest, WindowDestroyedFromOutsideEndsTheRunAndReportsIt) {
  ServePackage(1);
  StartInstaller();
  const ScreenWindow window = WaitForWindow(622, 405);
  ASSERT_FALSE(window.empty()) << "the setup window did not show\n" << Story();
  ASSERT_TRUE(WaitForLog("Serial number is")) << Story();
  DestroyFromOutside(window);
  const int code = WaitForExit(30);
  EXPECT_NE(code, -1) << "the installer did not end\n" << Story();
  EXPECT_LT(code, 128) << "the installer crashed\n" << Story();
  EXPECT_NE(InstallLog().find("destroyed from outside"), std::string::npos) << Story();
  EXPECT_EQ(Output().find("CRITICAL"), std::string::npos) << Story();
  EXPECT_EQ(ChildrenLeft(dir_.path()), 0);
  const CJsonObject final = FinalReport();
  EXPECT_EQ(Str(final, "install_status"), "cancel") << Story();
  EXPECT_EQ(Str(final, "close_way"), "other");
}

// A Wayland desktop that also offers an X server (XWayland): the window
// opens on the X server, where it places its shadow and message boxes as
// designed.
TEST_F(InstallerTest, BesideAWaylandCompositorTheWindowOpensOnTheXServer) {
  const qmtest::Weston weston(dir_.Sub("wayland-runtime"), dir_.Sub("weston.log"));
  ASSERT_FALSE(weston.socket().empty()) << "weston did not start:\n" << qmtest::ReadFileBytes(dir_.Sub("weston.log"));
  ServePackage(1);
  extraEnv_ = {"WAYLAND_DISPLAY=" + weston.socket()};
  StartInstaller();
  EXPECT_FALSE(WaitForWindow(622, 405).empty()) << "the setup window did not show on the X server\n" << Story();
}

// The X server goes away during the download: the download stops, the log
// says why, the report goes out, and no child is left.
TEST_F(InstallerTest, LostXServerDuringTheDownloadStopsAndReports) {
  ServePackage(2, {"--throttle", "60000"});
  StartInstaller();
  const ScreenWindow window = WaitForWindow(622, 405);
  ASSERT_FALSE(window.empty()) << "the setup window did not show\n" << Story();
  Click(window, spot::kInstallButton);
  const std::string part = TargetPath() + ".part";
  ASSERT_TRUE(qmtest::WaitUntil([&] { return BytesOnDisk(part) > 0; }, 60000)) << "no download started\n" << Story();
  KillXServer();
  const int code = WaitForExit(30);
  EXPECT_NE(code, -1) << "the installer did not end\n" << Story();
  EXPECT_LT(code, 128) << "the installer crashed\n" << Story();
  EXPECT_NE(InstallLog().find("The connection to the display was lost"), std::string::npos) << Story();
  EXPECT_NE(InstallLog().find("Stopped after the display was lost."), std::string::npos) << Story();
  EXPECT_EQ(ChildrenLeft(dir_.path()), 0);
  const CJsonObject final = FinalReport();
  EXPECT_EQ(Str(final, "install_status"), "donwload_cancel") << Story();
  EXPECT_EQ(Str(final, "close_way"), "other");
}

}  // namespace
