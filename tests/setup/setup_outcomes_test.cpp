// What the installer tells when the road does not end well, and how it ends
// when it is closed at awkward moments: a failing package, a package that
// cannot start, a close question open while the package finishes, a box
// over the countdown, the close during the package run, a silent statistics
// host. The real window on the offscreen host against the real mirrors,
// services, stand-in package and product.

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "app/language.h"
#include "platform/module_path.h"
#include "setup/install_flow.h"
#include "skin/skin_message_box.h"
#include "system/process.h"
#include "tests/setup/setup_fixture.h"

namespace {

namespace fs = std::filesystem;
using qmtest::WaitUntil;

std::string Str(const CJsonObject& o, const char* key) {
  std::string v;
  o.Get(key, &v);
  return v;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Processes whose program is `path` or lies under the folder `under`: an
// ordinary user's installer runs the package from the Downloads folder,
// root runs its verified copy in the package cache.
int ProcessesRunning(const std::string& path, const std::string& under) {
  int found = 0;
  DIR* proc = opendir("/proc");
  if (!proc) return -1;
  while (dirent* e = readdir(proc)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::error_code ec;
    const fs::path exe = fs::read_symlink(std::string("/proc/") + e->d_name + "/exe", ec);
    if (!ec && (exe.string() == path || exe.string().rfind(under + "/", 0) == 0)) ++found;
  }
  closedir(proc);
  return found;
}

class SetupOutcomesTest : public qmtest::SetupFixture {
 protected:
  // The failed page's message as the painters show it to assistive
  // technology (the page's status line).
  std::string FailedPageMessage(SetupDlg& dlg) {
    std::string text;
    WaitUntil([&] {
      std::lock_guard<std::recursive_mutex> hold(dlg.paintLock);
      std::vector<platform::AccessibleItem> items;
      std::vector<CommonCtrl*> controls;
      dlg.DescribeForAccessibility(&items, &controls);
      for (const auto& item : items) {
        if (item.role == platform::AccessibleItem::Role::kLabel && item.name.find(GetLangText(93).substr(0, 20)) == 0) {
          text = item.name;
        }
        if (item.role == platform::AccessibleItem::Role::kLabel && item.name.find(GetLangText(94).substr(0, 20)) == 0) {
          text = item.name;
        }
      }
      return !text.empty();
    }, 10000);
    return text;
  }
  void Close(SetupDlg& dlg) { dlg.window()->Post(platform::kMsgClose); }
};

TEST_F(SetupOutcomesTest, FailingPackageIsAFailedInstallationNotASuccess) {
  qmtest::ScopedEnv failOnce("QM_PACKAGE_FAIL_ONCE", dir_.Sub("failed-once").c_str());
  ServePackage(1);
  std::string message;
  size_t launchesOnFailure = 99;
  std::string buttonText;
  RunWindow([&](SetupDlg& dlg) {
    Click(dlg, dlg.view().installButton);
    ASSERT_TRUE(WaitUntil([&] { return dlg.page() == PageFailed; }, 120000)) << InstallLog();
    message = FailedPageMessage(dlg);
    buttonText = TextOf(dlg, dlg.view().installButton);
    launchesOnFailure = Launches(0).size();
    Close(dlg);  // the failed page asks nothing
    WaitUntil([&] { return dlg.closing(); });
  });
  EXPECT_EQ(message.rfind(GetLangText(93), 0), 0u) << message;
  EXPECT_NE(message.find("/Log/install.log"), std::string::npos) << message;
  EXPECT_EQ(buttonText, GetLangText(14));
  EXPECT_EQ(launchesOnFailure, 0u) << "no thank-you page, no product";
  EXPECT_FALSE(qmtest::FileExists(InstallFolder() + "/quillmoor64.exe"));
  EXPECT_NE(InstallLog().find("The package ended with exit code 3."), std::string::npos) << InstallLog();
  const CJsonObject final = FinalReport();
  EXPECT_EQ(Str(final, "install_status"), "install_fail");
  EXPECT_EQ(Str(final, "detail_failure_reason"), "3 - exited with an error");
  EXPECT_EQ(Str(final, "install_last_error"), "exited with an error");
}

TEST_F(SetupOutcomesTest, TryAgainAfterAFailedPackageRunsItAgainWithoutDownloading) {
  qmtest::ScopedEnv failOnce("QM_PACKAGE_FAIL_ONCE", dir_.Sub("failed-once").c_str());
  ServePackage(1);
  RunWindow([&](SetupDlg& dlg) {
    Click(dlg, dlg.view().installButton);
    ASSERT_TRUE(WaitUntil([&] { return dlg.page() == PageFailed; }, 120000)) << InstallLog();
    Click(dlg, dlg.view().installButton);  // "Try Again"
    WaitUntil([&] { return dlg.closing(); }, 120000);
  });
  EXPECT_EQ(Count(InstallLog(), "Download Finish Result"), 1u) << InstallLog();
  EXPECT_TRUE(qmtest::FileExists(InstallFolder() + "/quillmoor64.exe"));
  EXPECT_EQ(Str(FinalReport(), "install_status"), "success");
  EXPECT_EQ(Launches(2).size(), 2u) << "the thank-you page and the product, once each";
}

TEST_F(SetupOutcomesTest, PackageThatCannotStartShowsTheFailedLookWithItsMessage) {
  // A package that is no program at all: its start fails.
  packageSource_ = dir_.Sub("not-a-program.exe");
  qmtest::WriteFileBytes(packageSource_, std::string(3 * 1024 * 1024, 'x'));
  ServePackage(1);
  std::string message;
  RunWindow([&](SetupDlg& dlg) {
    Click(dlg, dlg.view().installButton);
    ASSERT_TRUE(WaitUntil([&] { return dlg.page() == PageFailed; }, 120000)) << InstallLog();
    message = FailedPageMessage(dlg);
    Close(dlg);
    WaitUntil([&] { return dlg.closing(); });
  });
  EXPECT_EQ(message, GetLangText(94));
  EXPECT_TRUE(Launches(0).empty());
  const CJsonObject final = FinalReport();
  EXPECT_EQ(Str(final, "install_status"), "install_fail");
  // Root starts the package through its hand-over, which names the failed
  // start of its verified copy; an ordinary user's start fails itself.
  const int code = geteuid() == 0 ? kHandoverStartFailed : ENOEXEC;
  EXPECT_EQ(Str(final, "detail_failure_reason").rfind(std::to_string(code) + " - ", 0), 0u)
      << Str(final, "detail_failure_reason");
}

TEST_F(SetupOutcomesTest, FinishedInstallationClosesTheWindowUnderAnOpenCloseQuestion) {
  const std::string gate = dir_.Sub("gate");
  fs::create_directories(gate);
  qmtest::ScopedEnv steps("QM_PACKAGE_STEPS", "0,500,1000");
  qmtest::ScopedEnv gateEnv("QM_PACKAGE_GATE", gate.c_str());
  ServePackage(1);
  bool boxGone = false;
  RunWindow([&](SetupDlg& dlg) {
    Click(dlg, dlg.view().installButton);
    ASSERT_TRUE(WaitUntil([&] { return InstallLog().find("Setup stage StartingPackage => Installing") != std::string::npos; }, 120000));
    Close(dlg);
    ASSERT_NE(WaitForBox(dlg), nullptr);
    qmtest::WriteFileBytes(gate + "/0", "");
    qmtest::WriteFileBytes(gate + "/500", "");
    WaitUntil([&] { return dlg.closing(); }, 60000);
    boxGone = WaitUntil([&] { return SkinMessageBox::OpenBoxes().empty(); }, 10000);
  });
  EXPECT_TRUE(boxGone);
  const CJsonObject final = FinalReport();
  EXPECT_EQ(Str(final, "install_status"), "success");
  EXPECT_EQ(Str(final, "close_way"), "botton");
  ASSERT_EQ(Launches(2).size(), 2u);
}

TEST_F(SetupOutcomesTest, CountdownPausesWhileABoxIsOpen) {
  ServePackage(1);
  timing_.countdownMs = 10;
  bool startedUnderTheBox = true;
  RunWindow([&](SetupDlg& dlg) {
    Close(dlg);  // the close question over the start page
    ASSERT_NE(WaitForBox(dlg), nullptr);
    // Thirty-one ticks take a third of a second: two seconds under the box
    // would have started the installation many times over.
    startedUnderTheBox = WaitUntil([&] { return dlg.page() != PageStart; }, 2000);
    AnswerBox(dlg, kBoxSecondButton);  // No
    WaitUntil([&] { return dlg.page() != PageStart; }, 30000);
    WaitUntil([&] { return dlg.closing(); }, 120000);
  });
  EXPECT_FALSE(startedUnderTheBox);
  const CJsonObject final = FinalReport();
  EXPECT_EQ(Str(final, "auto_install"), "true") << "the countdown went on once the box closed";
  EXPECT_EQ(Str(final, "install_status"), "success");
}

TEST_F(SetupOutcomesTest, YesDuringThePackageRunStopsTheInstallation) {
  const std::string gate = dir_.Sub("gate");
  fs::create_directories(gate);
  qmtest::ScopedEnv steps("QM_PACKAGE_STEPS", "0,250,500,1000");
  qmtest::ScopedEnv gateEnv("QM_PACKAGE_GATE", gate.c_str());
  ServePackage(1);
  int runningBefore = 0;
  RunWindow([&](SetupDlg& dlg) {
    Click(dlg, dlg.view().installButton);
    ASSERT_TRUE(WaitUntil([&] { return InstallLog().find("Setup stage StartingPackage => Installing") != std::string::npos; }, 120000));
    qmtest::WriteFileBytes(gate + "/0", "");
    ASSERT_TRUE(WaitUntil([&] { return dlg.progress() >= 250; })) << dlg.progress() << "\n" << InstallLog();
    runningBefore = ProcessesRunning(TargetPath(), dir_.Sub("cache"));
    Close(dlg);
    AnswerBox(dlg, kBoxFirstButton);  // Yes: "the installation will be stopped"
    WaitUntil([&] { return dlg.closing(); });
  });
  EXPECT_EQ(runningBefore, 1);
  EXPECT_EQ(ProcessesRunning(TargetPath(), dir_.Sub("cache")), 0) << "the package was stopped";
  EXPECT_FALSE(qmtest::FileExists(InstallFolder() + "/package.log")) << "nothing was installed";
  EXPECT_TRUE(Launches(0).empty()) << "no thank-you page, no product";
  const CJsonObject final = FinalReport();
  EXPECT_EQ(Str(final, "install_status"), "install_cancel");
  std::string uac;
  EXPECT_FALSE(final.Get("uac_show", &uac)) << "no elevation prompt was involved";
}

TEST_F(SetupOutcomesTest, SilentStatisticsHostDoesNotHoldTheShutdown) {
  ServePackage(1);
  services_->SetStatsPlan({"slow:600"});
  std::chrono::steady_clock::time_point answered;
  RunWindow([&](SetupDlg& dlg) {
    Close(dlg);
    AnswerBox(dlg, kBoxFirstButton);
    answered = std::chrono::steady_clock::now();
    WaitUntil([&] { return dlg.ended(); }, 60000);
  });
  const auto took = std::chrono::steady_clock::now() - answered;
  EXPECT_LT(took, std::chrono::seconds(25)) << "from the answer to the dialog's end";
  // The report was sent (the endpoint records it before it would answer).
  EXPECT_EQ(Str(FinalReport(), "install_status"), "cancel");
}

// Closing while the elevation prompt is up ends the prompt: an ordinary
// user's pkexec is a stand-in that keeps "asking" for ten minutes. Run as
// root, the test runs itself again as a fresh account.
TEST_F(SetupOutcomesTest, CloseDuringTheElevationPromptEndsItAndStartsNothing) {
  if (geteuid() == 0) {
    qmtest::TestUser user(dir_.Sub("user"));
    ASSERT_TRUE(user.ok());
    std::string output;
    EXPECT_TRUE(PassesAsUser(user, "SetupOutcomesTest.CloseDuringTheElevationPromptEndsItAndStartsNothing", {},
                             &output))
        << output;
    return;
  }
  const std::string prompt = dir_.Sub("pkexec-asking");
  const std::string pidFile = dir_.Sub("pkexec.pid");
  qmtest::WriteFileBytes(prompt, "#!/bin/sh\necho $$ > " + pidFile + "\nexec sleep 600\n");
  ASSERT_EQ(chmod(prompt.c_str(), 0755), 0);
  qmtest::ScopedEnv pkexec("QM_PKEXEC", prompt.c_str());
  ServePackage(1);
  std::chrono::steady_clock::time_point answered;
  RunWindow([&](SetupDlg& dlg) {
    Click(dlg, dlg.view().installButton);
    ASSERT_TRUE(WaitUntil([&] { return qmtest::FileExists(pidFile); }, 120000)) << InstallLog();
    Close(dlg);
    AnswerBox(dlg, kBoxFirstButton);
    answered = std::chrono::steady_clock::now();
    WaitUntil([&] { return dlg.ended(); }, 60000);
  });
  EXPECT_LT(std::chrono::steady_clock::now() - answered, std::chrono::seconds(25));
  const pid_t prompter = static_cast<pid_t>(std::stol(qmtest::ReadFileBytes(pidFile)));
  EXPECT_TRUE(WaitUntil([&] { return kill(prompter, 0) != 0; }, 10000)) << "the prompt was not ended";
  EXPECT_FALSE(qmtest::FileExists(InstallFolder() + "/package.log")) << "the package never runs after a close";
  EXPECT_NE(InstallLog().find("the installer is closing"), std::string::npos) << InstallLog();
  EXPECT_EQ(Str(FinalReport(), "install_status"), "uac_cancel");
}

}  // namespace
