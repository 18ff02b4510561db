#include "tests/setup/setup_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "log/log.h"
#include "platform/module_path.h"
#include "platform/resources.h"
#include "skin/skin_message_box.h"
#include "system/process.h"

namespace qmtest {

namespace fs = std::filesystem;

SetupFixture::SetupFixture() {
  // The web services first: their test CA is made once per process, under
  // the temporary folder the process started with.
  services_ = std::make_unique<WebServices>();
  // Every folder the installer touches lives in the test's own folder, open
  // to an ordinary user in case the test runs as one.
  chmod(dir_.path().c_str(), 0755);
  for (const char* sub : {"home", "programs", "registry", "record", "temp", "pkg"}) {
    fs::create_directories(dir_.Sub(sub));
  }
  auto set = [this](const char* name, const std::string& value) {
    env_.push_back(std::make_unique<ScopedEnv>(name, value.c_str()));
  };
  auto unset = [this](const char* name) { env_.push_back(std::make_unique<ScopedEnv>(name, nullptr)); };
  set("HOME", dir_.Sub("home"));
  set("TMPDIR", dir_.Sub("temp"));
  set("QM_PROGRAM_FILES", dir_.Sub("programs"));
  set("QM_REGISTRY_ROOT", dir_.Sub("registry"));
  set("QM_PRODUCT_RECORD", dir_.Sub("record/launches.log"));
  set("QM_URL_HANDLER", BuiltProgram("tools/product/qm-product"));
  set("QM_PACKAGE_STEP_MS", "30");
  set("LANG", "en_US.UTF-8");
  // No accessibility bus in the tests: GTK's bridge to it would only wait
  // for one (and keeps a few bytes the leak checker cannot place).
  set("NO_AT_BRIDGE", "1");
  // Pages go to the stand-in product, which records them, instead of a browser.
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "LC_ALL", "LC_MESSAGES", "DISPLAY", "WAYLAND_DISPLAY",
                           "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID",
                           "MATE_DESKTOP_SESSION_ID", "DBUS_SESSION_BUS_ADDRESS", "PKEXEC_UID", "SUDO_UID",
                           "QM_WINDOWS_VERSION"}) {
    unset(name);
  }
  // An installer run with administrator rights starts the product and opens
  // pages as the desktop session's user, an ordinary account made for the
  // test; the record of its launches is open to it.
  if (geteuid() == 0) {
    desktopUser_ = std::make_unique<TestUser>(dir_.Sub("desktop-user"));
    if (desktopUser_->ok()) {
      set("PKEXEC_UID", std::to_string(desktopUser_->uid()));
    } else {
      ADD_FAILURE() << "no account could be made for the desktop user";
    }
    chmod(dir_.Sub("record").c_str(), 0777);
  }
  InitLog(dir_.Sub("home/Documents/Tallowcrest/Quillmoor/Log/install.log"));

  timing_.countdownMs = 15;
  timing_.installProgressMs = 20;
  timing_.downloadPollMs = 50;
  timing_.afterDownloadMs = 50;
  timing_.beforePackageMs = 20;
  timing_.reportRetryMs = 50;
  timing_.tokenCheckerWaitMs = 10;

  auto host = std::make_unique<platform::OffscreenHost>(1280, 1024);
  host_ = host.get();
  platform::SetWindowHost(std::move(host));
}

SetupFixture::~SetupFixture() {
  platform::SetWindowHost(nullptr);
  platform::SetStampSourceForTesting("/proc/self/exe");
}

void SetupFixture::ServePackage(int count, const std::vector<std::vector<std::string>>& faults) {
  package_ = dir_.Sub("pkg/quillmoor_1031.exe");
  fs::copy_file(packageSource_.empty() ? BuiltProgram("tools/package_installer/qm-package-installer") : packageSource_,
                package_, fs::copy_options::overwrite_existing);
  mirrors_.clear();
  std::vector<std::string> bases;
  for (int i = 0; i < count; ++i) {
    mirrors_.push_back(std::make_unique<Mirror>(MirrorAddress(i), package_,
                                                i < int(faults.size()) ? faults[i] : std::vector<std::string>{}));
    bases.push_back(mirrors_.back()->base());
  }
  manifest_ = ManifestFor({package_, ReadFileBytes(package_)}, bases);
  ASSERT_FALSE(manifest_.empty());
  const std::string stamp = dir_.Sub("stamp.bin");
  WriteFileBytes(stamp, platform::BuildStamp({{"XML", 501, manifest_}, {"XML", 502, manifest_}}));
  platform::SetStampSourceForTesting(stamp);
  // Root runs the package through the hand-over of a real installer that
  // carries the same manifest, into a package cache of the test's own.
  SetHandoverProgram(StampedInstaller());
  packageCache_ = std::make_unique<ScopedEnv>("QM_PACKAGE_CACHE", dir_.Sub("cache").c_str());
}

void SetupFixture::RunWindow(const std::function<void(SetupDlg&)>& drive) {
  // The controller outlives its window until the driver is done with it.
  auto owned = std::make_unique<SetupDlg>();
  owned->timing = timing_;
  owned->modulePath = modulePath_;
  std::atomic<bool> driverDone{false};
  std::thread driver([&] {
    struct Done {
      std::atomic<bool>& flag;
      ~Done() { flag = true; }
    } done{driverDone};
    SetupDlg* dlg = owned.get();
    const bool opened = WaitUntil([&] { return CurrentSetupDlg() == dlg && dlg->window() && dlg->window()->IsVisible(); });
    if (!opened) {
      ADD_FAILURE() << "the setup window did not open";
      return;
    }
    drive(*dlg);
    // A driver that stopped early leaves the window open: close it.
    for (int i = 0; i < 20 && CurrentSetupDlg() && !dlg->closing(); ++i) {
      dlg->window()->Post(platform::kMsgClose);
      if (platform::Window* box = WaitForBox(*dlg, 1000)) box->Post(platform::kMsgCommand, kBoxFirstButton);
    }
  });
  RunSetupDialog(*owned);
  // The driver may still ask the window thread (this one) for its windows
  // after the dialog ended: keep serving it until it is done.
  if (host_) host_->Pump([&] { return driverDone.load(); }, 120000);
  driver.join();
  owned.reset();
}

void SetupFixture::Click(SetupDlg& dlg, CommonCtrl* control) {
  CommonRect r;
  {
    std::lock_guard<std::recursive_mutex> hold(dlg.paintLock);
    r = control->GetRect();
  }
  const intptr_t at = platform::PackPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  dlg.window()->Post(platform::kMsgMouseMove, 0, at);
  dlg.window()->Post(platform::kMsgLButtonDown, platform::kMouseLeftButton, at);
  dlg.window()->Post(platform::kMsgLButtonUp, 0, at);
}

platform::Window* SetupFixture::WaitForBox(SetupDlg& dlg, int limitMs) {
  WindowHandle main = dlg.window();
  platform::Window* box = nullptr;
  // Windows are looked at on the window thread, where none can go meanwhile.
  platform::WindowHost& host = platform::GetWindowHost();
  WaitUntil(
      [&] {
        host.RunOnWindowThread([&] {
          for (platform::Window* w : host.Windows()) {
            if (w != main && w->kind() == platform::WindowKind::kSkinned && w->IsVisible()) box = w;
          }
        });
        return box != nullptr;
      },
      limitMs);
  return box;
}

void SetupFixture::AnswerBox(SetupDlg& dlg, int button) {
  platform::Window* box = WaitForBox(dlg);
  ASSERT_NE(box, nullptr) << "no message box appeared";
  box->Post(platform::kMsgCommand, static_cast<uintptr_t>(button));
  WaitUntil([&] { return !box || WaitForBox(dlg, 1) != box; }, 10000);
}

std::string SetupFixture::TextOf(SetupDlg& dlg, CommonCtrl* control) {
  std::lock_guard<std::recursive_mutex> hold(dlg.paintLock);
  return control->GetText();
}

bool SetupFixture::VisibleOf(SetupDlg& dlg, CommonCtrl* control) {
  std::lock_guard<std::recursive_mutex> hold(dlg.paintLock);
  return control->IsVisible();
}

bool SetupFixture::EnabledOf(SetupDlg& dlg, CommonCtrl* control) {
  std::lock_guard<std::recursive_mutex> hold(dlg.paintLock);
  return control->IsEnabled();
}

platform::Rect SetupFixture::WindowRect(SetupDlg& dlg) {
  platform::Rect r;
  platform::GetWindowHost().RunOnWindowThread([&] { r = dlg.window()->GetWindowRect(); });
  return r;
}

bool SetupFixture::WaitForPage(SetupDlg& dlg, int page, int limitMs) {
  return WaitUntil([&] { return dlg.page() == page; }, limitMs);
}

std::vector<CJsonObject> SetupFixture::Reports(const std::string& status) const {
  return InstallReports(*services_, status);
}

CJsonObject SetupFixture::FinalReport() const { return FinalInstallReport(*services_); }

std::vector<ProductLaunch> SetupFixture::Launches(size_t atLeast) const {
  return WaitForLaunches(dir_.Sub("record/launches.log"), atLeast);
}

std::string SetupFixture::PackageLog() const { return ReadFileBytes(InstallFolder() + "/package.log"); }

std::string SetupFixture::InstallLog() const {
  return ReadFileBytes(dir_.Sub("home/Documents/Tallowcrest/Quillmoor/Log/install.log"));
}

bool SetupFixture::PassesAsUser(const TestUser& user, const std::string& name, const std::vector<std::string>& env,
                                std::string* output) {
  const std::string temp = user.home() + "/temp";
  fs::create_directories(temp);
  if (chown(temp.c_str(), user.uid(), user.gid()) != 0) {
    *output = "cannot give " + temp + " to the user";
    return false;
  }
  std::vector<std::string> environment = {"HOME=" + user.home(), "TMPDIR=" + temp, "PKEXEC_UID=", "SUDO_UID="};
  environment.insert(environment.end(), env.begin(), env.end());
  const int rc = RunProgram({"/usr/bin/setpriv", "--reuid=" + std::to_string(user.uid()),
                             "--regid=" + std::to_string(user.gid()), "--clear-groups", "/bin/sh", "-c",
                             "exec \"$0\" \"$1\" 2>&1", platform::ModuleFilePath(), "--gtest_filter=" + name},
                            environment, output, 240);
  return rc == 0 && output->find("[  PASSED  ] 1 test") != std::string::npos;
}

std::string SetupFixture::StampedInstaller() {
  const std::string manifest = dir_.Sub("manifest.xml");
  WriteFileBytes(manifest, manifest_);
  const std::string installer = dir_.Sub("quillmoor_setup.exe");
  EXPECT_EQ(RunProgram({BuiltProgram("tools/qm-stamp"), BuiltProgram("entry/quillmoor-setup"), installer, "XML", "501",
                        manifest, "XML", "502", manifest}),
            0);
  return installer;
}

}  // namespace qmtest
