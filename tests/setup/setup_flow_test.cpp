// The setup window's whole road, driven as a user would, against the real
// mirrors, web services, stand-in package installer and product.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "app/language.h"
#include "setup/install_folder.h"
#include "platform/module_path.h"
#include "skin/skin_message_box.h"
#include "system/progress_channel.h"
#include "tests/setup/setup_fixture.h"

namespace {

namespace fs = std::filesystem;
using qmtest::WaitUntil;

// Get's result is dropped, so a key that cannot be read raises no failure here; it shows only when
// the caller compares the text.
std::string Str(const CJsonObject& o, const char* key) {
  std::string v;
  o.Get(key, &v);
  return v;
}

// Takes the package's log apart line by line and keeps what follows "arg=": the line
// "arg=/desktop" gives "/desktop", and a "program=" line is passed over. Only a line ended by a
// newline counts, so an unfinished last line is left out. An empty log gives an empty list, which
// the options test uses to show that nothing was installed in the default folder.
std::vector<std::string> ArgsOf(const std::string& packageLog) {
  std::vector<std::string> args;
  size_t start = 0, end;
  while ((end = packageLog.find('\n', start)) != std::string::npos) {
    const std::string line = packageLog.substr(start, end - start);
    if (line.rfind("arg=", 0) == 0) args.push_back(line.substr(4));
    start = end + 1;
  }
  return args;
}

// The launch whose first argument starts with `prefix`.
const qmtest::ProductLaunch* FindLaunch(const std::vector<qmtest::ProductLaunch>& launches, const std::string& prefix) {
  // The first match in the list's order wins. The result points into `launches`, so the caller
  // must keep that vector alive and unchanged while using it; the tests hold it in a local for
  // this reason.
  for (const auto& l : launches) {
    // A launch without arguments is skipped before args[0] is read. rfind with position 0 can
    // match only at the start of the text, so it serves as a prefix test.
    if (!l.args.empty() && l.args[0].rfind(prefix, 0) == 0) return &l;
  }
  return nullptr;
}

// Each test prepares its mirrors and environment first, because RunWindow copies timing_ and
// modulePath_ into the window when it starts. The lambda given to RunWindow runs on a second
// thread and leaves what it saw in locals, which the test checks after RunWindow has joined that
// thread. An ASSERT or a return inside the lambda ends only the driver: the fixture then closes
// the window and the checks below still run.
class SetupFlowTest : public qmtest::SetupFixture {
 protected:
  // The message of the box open now.
  std::string BoxMessage(SetupDlg& dlg) {
    // Waits up to the fixture's default of 60 seconds for a box; an empty text means none came.
    // The box stays open, so the caller still has to answer it.
    if (!WaitForBox(dlg)) return {};
    SkinMessageBox* box = SkinMessageBox::Current();
    return box ? box->message : std::string();
  }
  // Closes the window from the driver: the close request, and Yes when asked.
  void CloseAnswering(SetupDlg& dlg, bool ask) {
    // The request is posted, not called, since the driver is not the window's thread. With `ask`
    // false the question is left open for the caller, who can then answer No with
    // kBoxSecondButton.
    dlg.window()->Post(platform::kMsgClose);
    if (ask) AnswerBox(dlg, kBoxFirstButton);
  }
  // The name comes from the program's own ProgressChannelName, so the tests hold the argument to
  // the channel of that name without fixing how it is spelled.
  std::string ChannelArgument() const { return "/output_progress:" + ProgressChannelName("Quillmoor"); }
};

TEST_F(SetupFlowTest, UntouchedCountdownInstallsAndStartsTheProduct) {
  // The package holds at half way until the window has shown it.
  const std::string gate = dir_.Sub("gate");
  fs::create_directories(gate);
  // The file for step 0 is there from the start. The one for 500 is written by the driver below,
  // only after it has read a progress between 0 and 1000.
  qmtest::WriteFileBytes(gate + "/0", "");
  qmtest::ScopedEnv steps("QM_PACKAGE_STEPS", "0,500,1000");
  qmtest::ScopedEnv gateEnv("QM_PACKAGE_GATE", gate.c_str());
  ServePackage(3);
  // More than the fixture's 15, which gives the driver's polling longer to catch each text; a
  // single missed one would break the count of 31.
  timing_.countdownMs = 40;
  std::vector<std::string> countdown;
  int progressSeen = -1;
  RunWindow([&](SetupDlg& dlg) {
    std::string last;
    WaitUntil([&] {
      const std::string text = TextOf(dlg, dlg.view().statusLabel);
      // Storing the text in `last` while adding it keeps repeated polls of the same second from
      // being counted twice. Empty texts are passed over.
      if (!text.empty() && text != last) countdown.push_back(last = text);
      return dlg.page() != PageStart;
    });
    // The label can change between the loop's last reading and the page change that ends the loop,
    // so it is read once more; otherwise the text for 0 seconds could be lost.
    if (const std::string text = TextOf(dlg, dlg.view().statusLabel); text != last) countdown.push_back(text);
    // The installation's progress comes from the channel the package writes.
    WaitUntil([&] {
      const int p = dlg.progress();
      // Both ends are left out, as 0 and 1000 would not show a step in between. The test on
      // progressSeen keeps the first value and writes the gate file only once; if no such value
      // comes, progressSeen stays -1 and the check below fails.
      if (p > 0 && p < 1000 && progressSeen < 0) {
        progressSeen = p;
        qmtest::WriteFileBytes(gate + "/500", "");
      }
      // With the product started automatically, the finished page may come and go between two
      // polls, so closing ends the wait too.
      return dlg.page() == PageFinished || dlg.closing();
    });
    // The driver must not return before the window closes by itself: RunWindow would otherwise
    // post a close request of its own, and the test would no longer show the untouched road.
    WaitUntil([&] { return dlg.closing(); });
  });

  // From 30 down to 0, both included, makes 31 different texts.
  ASSERT_EQ(countdown.size(), 31u);
  EXPECT_EQ(countdown.front(), "Installation will start automatically in 30 seconds.");
  EXPECT_EQ(countdown.back(), "Installation will start automatically in 0 seconds.");
  EXPECT_EQ(qmtest::ReadFileBytes(TargetPath()), qmtest::ReadFileBytes(package_)) << "verified package in Downloads";
  EXPECT_FALSE(qmtest::FileExists(TargetPath() + ".cfg"));
  EXPECT_GT(progressSeen, 0) << "no progress read from the channel";

  // The whole list is compared, so the order counts and an extra argument fails. The folder
  // follows "/install_path" with no separator, and no option or source appears because the
  // fixture's default file name carries none.
  const std::vector<std::string> expected = {"/start_mode_online", "/very_silent", ChannelArgument(), "/desktop",
                                             "/install_path" + InstallFolder()};
  EXPECT_EQ(ArgsOf(PackageLog()), expected);
  // Root ran its own verified copy, under the package's name, from its cache.
  EXPECT_NE(PackageLog().find("program=" + dir_.Sub("cache/")), std::string::npos) << PackageLog();
  EXPECT_NE(PackageLog().find("/Quillmoor(1.0.3.1).exe\n"), std::string::npos) << PackageLog();

  // Waits for both the page and the product, then finds each by its first argument, so the order
  // in which they were recorded does not matter.
  const auto launches = Launches(2);
  const qmtest::ProductLaunch* page = FindLaunch(launches, "https://");
  const qmtest::ProductLaunch* product = FindLaunch(launches, "--installmode");
  ASSERT_NE(page, nullptr);
  ASSERT_NE(product, nullptr) << InstallLog();
  const std::string url = page->args[0];
  // The address is checked in three pieces, which leaves the values of c_sys and client_m open.
  EXPECT_EQ(url.rfind("https://www.tallowcrest.example/thanks-for-installing-quillmoor?c_app_from=official&c_bm="
                      "tallowcrest&c_app=quillmoor&c_sys=",
                      0),
            0u)
      << url;
  EXPECT_NE(url.find("&c_dt=popup&c_wh=install&c_ad=tallowcrest_quillmoor_thankyou&c_ver=1031&client_m="),
            std::string::npos)
      << url;
  EXPECT_NE(url.find("&soft=quillmoor_client&ad=quillmoor_client_thankyou&downloadmode=1&v=1.0.3.1"),
            std::string::npos)
      << url;
  EXPECT_EQ(product->args, (std::vector<std::string>{"--installmode", "--runapp"}));
  EXPECT_EQ(fs::path(product->values.at("program")).parent_path(), InstallFolder());

  const CJsonObject final = FinalReport();
  EXPECT_EQ(Str(final, "install_status"), "success");
  EXPECT_EQ(Str(final, "auto_install"), "true");
  EXPECT_EQ(Str(final, "close_way"), "botton");
  EXPECT_EQ(Str(final, "auto_run_app"), "true");
  int64_t shell = 0;
  EXPECT_TRUE(final.Get("shellexe_return", &shell));
  // Values above 32 mean success by the convention of the Windows ShellExecute call, which this
  // field follows.
  EXPECT_GT(shell, 32);
  EXPECT_EQ(Reports("start").size(), 1u);
  const auto records = services_->Requests("stats");
  ASSERT_FALSE(records.empty());
  CJsonObject app;
  ASSERT_TRUE(CJsonObject(qmtest::PartValue(records.back(), "json_data")).Get("app", &app));
  // Follows from the LANG of en_US.UTF-8 that the fixture sets.
  EXPECT_EQ(Str(app, "language"), "ENU");
}

TEST_F(SetupFlowTest, FileNameOptionAndSourceReachPackageProductAndPage) {
  ServePackage(2);
  // The name carries both values around the version: "web_setup" before 1031 becomes the option,
  // "ads_spring" after it the source. Only the path is set; the test creates no such file.
  modulePath_ = dir_.Sub("quillmoor_web_setup_1031_ads_spring.exe");
  RunWindow([&](SetupDlg& dlg) {
    Click(dlg, dlg.view().installButton);
    WaitUntil([&] { return dlg.closing(); }, 120000);
  });
  const std::vector<std::string> args = ArgsOf(PackageLog());
  // The range below steps back three from the end, which is valid only with at least three
  // arguments.
  ASSERT_GE(args.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(args.end() - 3, args.end()),
            (std::vector<std::string>{"/option:web_setup", "/source:ads_spring", "/app_from:ads_spring"}));
  const auto launches = Launches(2);
  const qmtest::ProductLaunch* product = FindLaunch(launches, "--installmode");
  const qmtest::ProductLaunch* page = FindLaunch(launches, "https://");
  ASSERT_NE(product, nullptr);
  ASSERT_NE(page, nullptr);
  // The product gets the option in four spellings and the source in four more, and their order is
  // part of the check.
  EXPECT_EQ(product->args,
            (std::vector<std::string>{"--installmode", "--runapp", "--option", "web_setup", "/uimodule=web_setup",
                                      "--module=web_setup", "--ui-module=web_setup", "--installsource", "ads_spring",
                                      "/source=ads_spring", "--source=ads_spring", "--app_from=ads_spring"}));
  // The source takes the place of "official", which the page address carries when the file name
  // has no source.
  EXPECT_NE(page->args[0].find("?c_app_from=ads_spring&c_bm="), std::string::npos) << page->args[0];
  EXPECT_EQ(Str(FinalReport(), "auto_install"), "false");
}

TEST_F(SetupFlowTest, OptionsPanelChoicesReachTheInstallation) {
  ServePackage(2);
  // A slower countdown gives the driver time to open the panel before the installation would start
  // by itself.
  timing_.countdownMs = 60;
  const std::string folder = dir_.Sub("programs/My Apps/Quillmoor");
  platform::Rect before{}, opened{}, closedAgain{};
  bool disabledWhileUnaccepted = false, stayedOnFinished = false, countdownFrozen = false;
  RunWindow([&](SetupDlg& dlg) {
    before = WindowRect(dlg);
    Click(dlg, dlg.view().customToggle);
    // The accept box is visible only while the panel is open, so its visibility tells when the
    // window's new size can be read.
    WaitUntil([&] { return VisibleOf(dlg, dlg.view().acceptCheck); });
    opened = WindowRect(dlg);
    const std::string frozen = TextOf(dlg, dlg.view().statusLabel);
    // Five times countdownMs (5 x 60 = 300 ms): a countdown still running would have changed the
    // text by now.
    usleep(300000);
    countdownFrozen = TextOf(dlg, dlg.view().statusLabel) == frozen && !VisibleOf(dlg, dlg.view().statusLabel);

    Click(dlg, dlg.view().acceptCheck);
    WaitUntil([&] { return !EnabledOf(dlg, dlg.view().installButton); }, 5000);
    // The wait's result is dropped and the state read again, so a timeout leaves the flag false
    // and fails the check after the window has ended.
    disabledWhileUnaccepted = !EnabledOf(dlg, dlg.view().installButton);
    Click(dlg, dlg.view().installButton);  // ignored while disabled
    Click(dlg, dlg.view().acceptCheck);
    WaitUntil([&] { return EnabledOf(dlg, dlg.view().installButton); }, 5000);

    Click(dlg, dlg.view().desktopShortcutCheck);  // off
    Click(dlg, dlg.view().launchAfterCheck);      // off: the finished page waits for its button
    // The entry belongs to the window thread, so its text is set there and not from the driver.
    host_->RunOnWindowThread([&] { dlg.view().pathEdit->SetText(folder); });
    // The panel is closed before installing, which shows that the choices hold once their controls
    // are hidden.
    Click(dlg, dlg.view().customToggle);
    WaitUntil([&] { return !VisibleOf(dlg, dlg.view().acceptCheck); });
    closedAgain = WindowRect(dlg);

    Click(dlg, dlg.view().installButton);
    ASSERT_TRUE(WaitForPage(dlg, PageFinished));
    // Leaves a finished page that wrongly moves on by itself the time to do so before its state is
    // read.
    usleep(300000);
    stayedOnFinished = !dlg.closing() && VisibleOf(dlg, dlg.view().installButton) &&
                       TextOf(dlg, dlg.view().installButton) == "Start Quillmoor";
    Click(dlg, dlg.view().installButton);
    WaitUntil([&] { return dlg.closing(); });
  });

  // The panel adds 175 pixels (405 to 580). With left and top unchanged, the window grows
  // downwards only.
  EXPECT_EQ(opened.bottom - opened.top, 580);
  EXPECT_EQ(closedAgain.bottom - closedAgain.top, 405);
  EXPECT_EQ(opened.left, before.left);
  EXPECT_EQ(opened.top, before.top);
  EXPECT_TRUE(countdownFrozen);
  EXPECT_TRUE(disabledWhileUnaccepted);
  EXPECT_TRUE(stayedOnFinished);
  EXPECT_EQ(ArgsOf(PackageLog()).size(), 0u) << "installed into the chosen folder, not the default";
  const std::string chosenLog = qmtest::ReadFileBytes(folder + "/package.log");
  // "/desktop" is missing because its box was cleared; the rest matches the untouched installation
  // apart from the folder.
  const std::vector<std::string> expected = {"/start_mode_online", "/very_silent", ChannelArgument(),
                                             "/install_path" + folder};
  EXPECT_EQ(ArgsOf(chosenLog), expected);
  const auto launches = Launches(2);
  const qmtest::ProductLaunch* product = FindLaunch(launches, "--installmode");
  ASSERT_NE(product, nullptr);
  // Without "--runapp", as the box for launching afterwards was cleared.
  EXPECT_EQ(product->args, std::vector<std::string>{"--installmode"});
  const CJsonObject final = FinalReport();
  EXPECT_EQ(Str(final, "install_status"), "success");
  EXPECT_EQ(Str(final, "change_install_path"), "true");
  EXPECT_EQ(Str(final, "create_desktop"), "false");
  EXPECT_EQ(Str(final, "add_plan"), "true");
  // The product was started by the press on the finished page, so run_app is true while
  // auto_run_app stays false.
  EXPECT_EQ(Str(final, "run_app"), "true");
  EXPECT_EQ(Str(final, "auto_run_app"), "false");
  EXPECT_EQ(Str(final, "auto_install"), "false");
  EXPECT_EQ(Str(final, "close_way"), "other");
}

TEST_F(SetupFlowTest, UnsupportedSystemIsRefusedAndClosingBeforeInstallIsACancel) {
  ServePackage(1);
  qmtest::ScopedEnv old("QM_WINDOWS_VERSION", "6.3.9600");
  std::string message;
  int pageAfter = -1;
  RunWindow([&](SetupDlg& dlg) {
    Click(dlg, dlg.view().installButton);
    // Read before the answer, which takes the box away.
    message = BoxMessage(dlg);
    AnswerBox(dlg, kBoxFirstButton);
    // A click wrongly accepted would have left the start page within this pause.
    usleep(200000);
    pageAfter = dlg.page();
    CloseAnswering(dlg, true);
    WaitUntil([&] { return dlg.closing(); });
  });
  EXPECT_EQ(message, "Quillmoor does not support your current operating system.");
  EXPECT_EQ(pageAfter, PageStart);
  EXPECT_FALSE(qmtest::FileExists(TargetPath()));
  EXPECT_EQ(Str(FinalReport(), "install_status"), "cancel");
}

TEST_F(SetupFlowTest, AllMirrorsDownFailsThenTryAgainSucceeds) {
  ServePackage(2);
  // Noted before the mirrors are killed: the stamped manifest names these addresses and ports, so
  // the revived mirrors must listen on the same ones for the retry to reach them.
  const std::vector<std::string> addresses = {mirrors_[0]->address() + ":" + std::to_string(mirrors_[0]->port()),
                                              mirrors_[1]->address() + ":" + std::to_string(mirrors_[1]->port())};
  for (auto& m : mirrors_) m->Kill();
  // Held outside the driver so that the new mirrors are still there for the whole second download.
  std::vector<std::unique_ptr<qmtest::Child>> revived;
  std::string retryText;
  bool retryVisible = false;
  RunWindow([&](SetupDlg& dlg) {
    Click(dlg, dlg.view().installButton);
    ASSERT_TRUE(WaitForPage(dlg, PageFailed));
    // The page number can change before the button's text does, so the text is waited for
    // separately.
    WaitUntil([&] { return TextOf(dlg, dlg.view().installButton) == "Try Again"; }, 5000);
    retryText = TextOf(dlg, dlg.view().installButton);
    retryVisible = VisibleOf(dlg, dlg.view().installButton);
    for (const std::string& a : addresses) {
      revived.push_back(std::make_unique<qmtest::Child>(
          std::vector<std::string>{qmtest::BuiltProgram("tools/mirror/qm-mirror"), "--listen", a, "--file", package_},
          "\n"));
    }
    Click(dlg, dlg.view().installButton);
    WaitUntil([&] { return dlg.closing(); }, 120000);
  });
  EXPECT_EQ(retryText, "Try Again");
  EXPECT_TRUE(retryVisible);
  EXPECT_EQ(qmtest::ReadFileBytes(TargetPath()), qmtest::ReadFileBytes(package_));
  EXPECT_EQ(Str(FinalReport(), "install_status"), "success");
  EXPECT_NE(InstallLog().find("Download Failed. Show retry."), std::string::npos);
}

TEST_F(SetupFlowTest, ClosingDuringTheDownloadAsksAndYesCancels) {
  // One list of options per mirror. Both are slowed, so the download lasts long enough to be
  // closed twice.
  ServePackage(2, {{"--throttle", "150000"}, {"--throttle", "150000"}});
  bool keptRunning = false;
  RunWindow([&](SetupDlg& dlg) {
    Click(dlg, dlg.view().installButton);
    // A percentage above 0 shows that the download is really running; a close before that would
    // test another state.
    ASSERT_TRUE(WaitUntil([&] { return dlg.percent() > 0; }));
    CloseAnswering(dlg, false);
    AnswerBox(dlg, kBoxSecondButton);
    // Taken after the No, so that only progress made after the answer can satisfy the wait below.
    const int percent = dlg.percent();
    WaitUntil([&] { return dlg.percent() > percent; }, 20000);
    keptRunning = !dlg.closing() && dlg.page() == PageProgress && dlg.percent() > percent;
    CloseAnswering(dlg, true);
    WaitUntil([&] { return dlg.closing(); });
  });
  EXPECT_TRUE(keptRunning);
  const CJsonObject final = FinalReport();
  EXPECT_EQ(Str(final, "install_status"), "donwload_cancel");
  EXPECT_EQ(Str(final, "close_way"), "other");
  EXPECT_FALSE(qmtest::FileExists(InstallFolder() + "/package.log")) << "nothing was installed";
}

TEST_F(SetupFlowTest, FolderThatWouldChangeThePackageArgumentsIsRefusedInTheWindow) {
  ServePackage(1);
  // The quote would end a quoted folder early, and "/desktop" would then reach the package as an
  // argument of its own.
  const std::string bad = dir_.Sub("programs/odd\" /desktop \"x");
  const std::string good = dir_.Sub("programs/odd folder");
  std::string message;
  int pageAfter = -1;
  RunWindow([&](SetupDlg& dlg) {
    Click(dlg, dlg.view().customToggle);
    WaitUntil([&] { return VisibleOf(dlg, dlg.view().acceptCheck); });
    host_->RunOnWindowThread([&] { dlg.view().pathEdit->SetText(bad); });
    Click(dlg, dlg.view().installButton);
    message = BoxMessage(dlg);
    AnswerBox(dlg, kBoxFirstButton);
    usleep(200000);
    pageAfter = dlg.page();
    // The same window takes a better folder and goes on, so a refusal does not end the run.
    host_->RunOnWindowThread([&] { dlg.view().pathEdit->SetText(good); });
    Click(dlg, dlg.view().installButton);
    WaitUntil([&] { return dlg.closing(); }, 120000);
  });
  EXPECT_EQ(pageAfter, PageStart);
  EXPECT_NE(message.find(bad), std::string::npos) << message;
  // The message must open with the text for this very reason, in the current language, and not
  // merely mention the folder.
  EXPECT_EQ(message.rfind(GetLangText(FolderRefusalTextId(FolderRefusal::kBreaksArguments)), 0), 0u) << message;
  EXPECT_FALSE(fs::exists(dir_.Sub("programs/odd\"")));
  // The folder's space must not split it: path and switch arrive as one argument.
  EXPECT_EQ(ArgsOf(qmtest::ReadFileBytes(good + "/package.log")).back(), "/install_path" + good);
  EXPECT_EQ(Str(FinalReport(), "install_status"), "success");
}

TEST_F(SetupFlowTest, ReinstallIntoAFolderWithAnUninstallerOpensNoPage) {
  ServePackage(1);
  // Made before the window runs, so the installer finds an earlier installation in its default
  // folder.
  fs::create_directories(InstallFolder());
  qmtest::WriteFileBytes(InstallFolder() + "/uninstall.exe", "old");
  RunWindow([&](SetupDlg& dlg) {
    Click(dlg, dlg.view().installButton);
    WaitUntil([&] { return dlg.closing(); }, 120000);
  });
  const auto launches = Launches(1);
  EXPECT_EQ(FindLaunch(launches, "https://"), nullptr);
  ASSERT_NE(FindLaunch(launches, "--installmode"), nullptr);
  // Shows that the step for the finish page was reached and told this was no new installation.
  EXPECT_NE(InstallLog().find("ShowFinishWebPage bNewFlag(0)"), std::string::npos);
  int64_t shell = 0;
  // No page was opened, so the report has no return value to carry.
  EXPECT_FALSE(FinalReport().Get("shellexe_return", &shell));
  EXPECT_EQ(Str(FinalReport(), "install_status"), "success") << InstallLog();
}

}  // namespace

namespace {

// Refusing the elevation prompt needs an ordinary user: run as root, the test
// runs itself again as a fresh account, whose pkexec is a stand-in that
// answers as a dismissed prompt does (126).
TEST_F(SetupFlowTest, RefusedElevationAsksAgainOnContinueAndClosesOnAbort) {
  if (geteuid() == 0) {
    qmtest::TestUser user(dir_.Sub("user"));
    ASSERT_TRUE(user.ok());
    const std::string dismissed = dir_.Sub("pkexec-dismissed");
    qmtest::WriteFileBytes(dismissed, "#!/bin/sh\nexit 126\n");
    ASSERT_EQ(chmod(dismissed.c_str(), 0755), 0);
    std::string output;
    // The name is used as the test filter and must follow the test when it is renamed: with no
    // match, no test passes and PassesAsUser returns false.
    EXPECT_TRUE(PassesAsUser(user, "SetupFlowTest.RefusedElevationAsksAgainOnContinueAndClosesOnAbort",
                             {"QM_PKEXEC=" + dismissed}, &output))
        << output;
    // The root run ends here. The second run is not root, skips this block and does the real work
    // below.
    return;
  }
  ServePackage(1);
  int boxes = 0;
  RunWindow([&](SetupDlg& dlg) {
    Click(dlg, dlg.view().installButton);
    // First refusal: Continue asks again; second refusal: Abort.
    if (!WaitForBox(dlg, 120000)) return;
    ++boxes;
    AnswerBox(dlg, kBoxFirstButton);
    // The flag shows that Continue was taken as a retry, so the next box is the answer to a second
    // refusal. Returning early leaves `boxes` at 1, which the count below reports.
    if (!WaitUntil([&] { return dlg.elevation().retryAfterRefusal.load(); }, 10000) || !WaitForBox(dlg, 60000)) return;
    ++boxes;
    AnswerBox(dlg, kBoxSecondButton);
    WaitUntil([&] { return dlg.closing(); }, 60000);
  });
  EXPECT_EQ(boxes, 2);
  EXPECT_FALSE(qmtest::FileExists(InstallFolder() + "/package.log")) << "the package never ran";
  const CJsonObject final = FinalReport();
  EXPECT_EQ(Str(final, "install_status"), "uac_cancel");
  EXPECT_EQ(Str(final, "close_way"), "botton");
  EXPECT_EQ(Str(final, "uac_show"), "true");
  EXPECT_EQ(Str(final, "uac_dlg_show"), "true");
  EXPECT_EQ(Str(final, "uac_dlg_contine"), "false") << "Abort clears the retry";
}

}  // namespace
