// The real installer on a real X server where the machine, not the network,
// is in the way: a folder that cannot be used, a Downloads disk that is full,
// and a second copy started while the first runs.

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/e2e/installer_fixture.h"

namespace {

namespace fs = std::filesystem;
using qmtest::InstallerTest;
using qmtest::ScreenWindow;
using qmtest::Str;
namespace spot = qmtest::spot;

// The install folder's entry on the options panel.
constexpr qmtest::WindowPoint kFolderEntry{300, 461};

// A typed folder that is not absolute is refused before anything starts,
// with its message; the options panel stays open and the corrected folder
// installs.
TEST_F(InstallerTest, RelativeFolderIsRefusedWithItsMessageAndTheCorrectionInstalls) {
  ServePackage(1);
  StartInstaller();
  ScreenWindow window = WaitForWindow(622, 405);
  ASSERT_FALSE(window.empty()) << "the setup window did not show\n" << Story();
  Click(window, spot::kCustomToggle);
  window = WaitForWindow(622, 580, 10);
  ASSERT_FALSE(window.empty()) << "the options panel did not open\n" << Story();
  usleep(500000);  // the page lays its controls out again after growing

  Click(window, kFolderEntry);
  Keys(window, {"ctrl+a"});
  Type(window, "apps/Quillmoor");
  Click(window, spot::kInstallButton);
  ASSERT_TRUE(WaitForLog("Install folder refused (not an absolute path): apps/Quillmoor.", 30)) << Story();
  ScreenWindow box;
  qmtest::WaitUntil(
      [&] {
        for (const ScreenWindow& w : Windows()) {
          if (w.id != window.id && w.width < 622) box = w;
        }
        if (box.empty()) usleep(100000);
        return !box.empty();
      },
      30000);
  ASSERT_FALSE(box.empty()) << "no message box\n" << Story();
  Keys(box, {"Return"});
  ASSERT_TRUE(WaitUntilGone(box)) << Story();
  EXPECT_FALSE(WaitForWindow(622, 580, 5).empty()) << "the options panel closed";
  EXPECT_EQ(InstallLog().find("Setup page PageStart => PageProgress"), std::string::npos) << "it installed anyway";
  EXPECT_FALSE(fs::exists(dir_.Sub("apps"))) << "a folder was made for the refused text";

  const std::string corrected = ProgramFolder() + "/Corrected";
  Click(window, kFolderEntry);
  Keys(window, {"ctrl+a"});
  Type(window, corrected);
  Click(window, spot::kInstallButton);
  ASSERT_TRUE(WaitForLog("Setup page PageProgress => PageFinished")) << Story();
  EXPECT_EQ(WaitForExit(), 0) << Story();
  EXPECT_TRUE(qmtest::FileExists(corrected + "/quillmoor.exe")) << Story();
  EXPECT_EQ(Str(FinalReport(), "install_status"), "success");
}

// A Downloads disk (a small tmpfs) with too little room: the download ends
// with the disk's own message, the mirrors are not blamed, and "Try Again"
// after room is made downloads and installs.
TEST_F(InstallerTest, FullDownloadsDiskSaysSoAndTryAgainInstallsOnceThereIsRoom) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small disk needs root";
  ServePackage(2);
  const std::string downloads = Home() + "/Downloads";
  fs::create_directories(downloads);
  ASSERT_EQ(mount("tmpfs", downloads.c_str(), "tmpfs", 0, "size=6m,mode=0755"), 0) << "cannot mount a tmpfs";
  struct Unmount {
    std::string at;
    ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
  } unmount{downloads};
  // The package is about 3.7 MB: leave about 1 MB.
  const std::string filler = downloads + "/filler";
  qmtest::WriteFileBytes(filler, std::string(5 * 1024 * 1024, 'f'));

  StartInstaller();
  const ScreenWindow window = WaitForWindow(622, 405);
  ASSERT_FALSE(window.empty()) << "the setup window did not show\n" << Story();
  Click(window, spot::kInstallButton);
  ASSERT_TRUE(WaitForLog("Setup page PageProgress => PageFailed")) << Story();
  const std::string log = InstallLog();
  EXPECT_NE(log.find("no space left on the disk of " + downloads + "/"), std::string::npos) << Story();
  EXPECT_EQ(log.find("=> resting"), std::string::npos) << "a mirror was blamed\n" << Story();
  EXPECT_EQ(log.find("=> dropped"), std::string::npos) << "a mirror was blamed\n" << Story();

  fs::remove(filler);
  Click(window, spot::kInstallButton);  // "Try Again"
  ASSERT_TRUE(WaitForLog("Setup page PageProgress => PageFinished")) << Story();
  EXPECT_EQ(WaitForExit(), 0) << Story();
  EXPECT_EQ(qmtest::ReadFileBytes(TargetPath()), qmtest::ReadFileBytes(package_));
  EXPECT_EQ(Str(FinalReport(), "install_status"), "success");
}

// A second copy started while the first runs says so and ends; it never
// touches the first one's download or package, which installs once.
TEST_F(InstallerTest, SecondCopyWhileTheFirstRunsSaysSoAndEnds) {
  ServePackage(1, {"--throttle", "400000"});
  StartInstaller();
  const ScreenWindow window = WaitForWindow(622, 405);
  ASSERT_FALSE(window.empty()) << "the setup window did not show\n" << Story();
  Click(window, spot::kInstallButton);
  ASSERT_TRUE(WaitForLog("Setup page PageStart => PageProgress", 30)) << Story();

  auto second = StartAnotherCopy(dir_.Sub("second.out"));
  ASSERT_TRUE(second->started());
  ScreenWindow box;
  qmtest::WaitUntil(
      [&] {
        for (const ScreenWindow& w : WindowsOf(second->pid())) box = w;
        if (box.empty()) usleep(100000);
        return !box.empty();
      },
      60000);
  ASSERT_FALSE(box.empty()) << "the second copy showed nothing\n"
                            << qmtest::ReadFileBytes(dir_.Sub("second.out")) << Story();
  Keys(box, {"Return"});
  int code = -1;
  ASSERT_TRUE(second->Wait(30, &code)) << "the second copy did not end";
  EXPECT_EQ(code, 0);
  EXPECT_NE(qmtest::ReadFileBytes(dir_.Sub("second.out")).find("already running"), std::string::npos);

  ASSERT_TRUE(WaitForLog("Setup page PageProgress => PageFinished")) << Story();
  EXPECT_EQ(WaitForExit(), 0) << Story();
  const std::string log = InstallLog();
  EXPECT_NE(log.find("Another installer is already running"), std::string::npos) << Story();
  size_t downloads = 0;
  for (size_t at = log.find("Download Finish Result"); at != std::string::npos;
       at = log.find("Download Finish Result", at + 1)) {
    ++downloads;
  }
  EXPECT_EQ(downloads, 1u) << Story();
  EXPECT_EQ(qmtest::ReadFileBytes(TargetPath()), qmtest::ReadFileBytes(package_));
  EXPECT_EQ(PageChanges(), (std::vector<std::string>{"PageStart => PageProgress", "PageProgress => PageFinished"}));
  EXPECT_EQ(Str(FinalReport(), "install_status"), "success");
}

}  // namespace
