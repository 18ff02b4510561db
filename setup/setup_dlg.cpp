#include "setup/setup_dlg.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "app/language.h"
#include "app/product_config.h"
#include "log/log.h"
#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/module_path.h"
#include "platform/resources.h"
#include "platform/url_open.h"
#include "setup/download_report.h"
#include "setup/file_name_parameters.h"
#include "setup/install_checks.h"
#include "setup/previous_install.h"
#include "setup/product_launch.h"
#include "skin/bm_data.h"
#include "skin/skin_message_box.h"
#include "stats/web_stats_manager.h"
#include "system/files.h"
#include "system/os_info.h"
#include "system/process.h"
#include "system/registry.h"
#include "system/rights.h"

namespace {

constexpr int W = kSetupWidth;
constexpr int H = kSetupHeight;
constexpr int kShowNormal = 1;
constexpr size_t kPathEditMax = 520;
// How long an idle engine may stay without an end event.
constexpr uint32_t kIdleEngineGraceMs = 30000;

using Lock = std::lock_guard<std::recursive_mutex>;

std::string Text(int id) { return GetLangText(id); }

}  // namespace

const char* PageName(int page) {
  switch (page) {
    case PageStart:
      return "PageStart";
    case PageProgress:
      return "PageProgress";
    case PageFinished:
      return "PageFinished";
    case PageFailed:
      return "PageFailed";
    default:
      return "PageUnknown";
  }
}

void SetBlockText(char* field, size_t size, const std::string& text) {
  std::memset(field, 0, size);
  std::memcpy(field, text.data(), std::min(text.size(), size - 1));
}

int ThankYouResultOf(int openUrlResult) {
  switch (openUrlResult) {
    case 0:
      return 42;
    case ENOENT:
      return 2;
    case EACCES:
    case EPERM:
      return 5;
    case ENOMEM:
      return 8;
    default:
      return 31;
  }
}

SetupDlg::SetupDlg() {
  fixedSize = 1;
  designWidth = W;
  designHeight = H;
  endFlags = 0;  // Enter and Esc never end this window
}

// The painter reads the built controls, so it is made after them.
void SetupDlg::MakePainter() {
  SetupPaintSource source;
  source.dialog = this;
  source.paintControls = &paintControls;
  source.closeButton = closeButton;
  source.installButton = installButton;
  source.statusLabel = statusLabel;
  source.customToggle = customToggle;
  source.pathEditRect = CommonRect(44, H + 43, 549, H + 69);
  source.figures = &figures_;
  source.readTransfer = [this](bool segments, TransferSnapshot* out) {
    std::lock_guard<std::mutex> hold(engineLock_);
    if (!engine_) return false;
    DownloadInfo info;
    if (engine_->GetInfo(&info) != 0) return false;
    out->received = info.downloaded;
    out->total = info.size;
    out->speed = 0;
    out->segments.clear();
    for (const DownloadItem& item : info.items) {
      if (item.state.load() == 0) out->speed += item.speed.load();
      if (!segments) continue;
      InfoViewSegment row;
      row.number = item.id;
      row.start = static_cast<int64_t>(item.start);
      row.end = static_cast<int64_t>(item.end.load());
      row.current = static_cast<int64_t>(item.pos.load());
      row.speed = item.speed.load();
      row.status = item.state.load();
      row.statusName = SegmentStateName(row.status);
      row.url = item.url;
      out->segments.push_back(std::move(row));
    }
    out->usingCdn = engine_->IsUsingCdn();
    return true;
  };
  source.recordProgress = [this](int percent, uint64_t speed, uint64_t average, bool cdn) {
    if (stats_) stats_->OnProgress(percent, static_cast<int>(speed), static_cast<int>(average), cdn);
  };
  source.enterProgressPage = [this] { RunOnWindow([this] { EnterPage(PageProgress); }); };
  painter_ = std::make_unique<SetupPainter>(source);
}

SetupDlg::~SetupDlg() {
  figures_.closing = true;
  closingChanged_.notify_all();
  {
    std::lock_guard<std::mutex> hold(engineLock_);
    if (engine_) engine_->Stop();
  }
  for (std::thread* t : {&installWorker_, &exitWorker_, &startWorker_, &openingReport_}) {
    if (t->joinable()) t->join();
  }
  if (painter_) painter_->Join();
  IDownloader* leftover = nullptr;
  {
    std::lock_guard<std::mutex> hold(engineLock_);
    std::swap(leftover, engine_);
  }
  delete leftover;
  for (std::thread& t : disposers_) {
    if (t.joinable()) t.join();
  }
  channel_.CloseProgressChannel();
}

// ---- small shared helpers ----

void SetupDlg::SetPage(int page) {
  const int old = figures_.page.exchange(page);
  if (old != page) LogMessage("Setup page %s => %s", PageName(old), PageName(page));
}

void SetupDlg::RunOnWindow(std::function<void()> fn) {
  platform::WindowHost& host = platform::GetWindowHost();
  if (host.IsWindowThread()) {
    fn();
    return;
  }
  std::weak_ptr<int> alive = alive_;
  host.PostTask([alive, fn = std::move(fn)] {
    if (alive.lock()) fn();
  });
}

bool SetupDlg::WaitUnlessClosing(int ms) {
  std::unique_lock<std::mutex> hold(closingLock_);
  return !closingChanged_.wait_for(hold, std::chrono::milliseconds(ms), [this] { return figures_.closing.load(); });
}

std::string SetupDlg::installFolder() const {
  std::lock_guard<std::mutex> hold(lock_);
  return installFolder_;
}
std::string SetupDlg::packagePath() const {
  std::lock_guard<std::mutex> hold(lock_);
  return packagePath_;
}
std::string SetupDlg::option() const {
  std::lock_guard<std::mutex> hold(lock_);
  return option_;
}
std::string SetupDlg::source() const {
  std::lock_guard<std::mutex> hold(lock_);
  return source_;
}
std::string SetupDlg::statisticsSource() const {
  std::lock_guard<std::mutex> hold(lock_);
  return statisticsSource_;
}
std::string SetupDlg::version() const {
  std::lock_guard<std::mutex> hold(lock_);
  return version_;
}
std::string SetupDlg::closeReason() const {
  std::lock_guard<std::mutex> hold(lock_);
  return closeReason_;
}

// ---- initialisation ----

intptr_t SetupDlg::OnInitDialog(WindowHandle window) {
  SetPage(PageStart);
  CommonDlg::OnInitDialog(window);
  window_ = window;
  hwnd->SetTitle(GetProductName() + " Installer");
  {
    std::lock_guard<std::mutex> hold(lock_);
    packagePath_.clear();
  }
  InitLanguage(GetProductName().c_str(), 0);

  if (modulePath.empty()) modulePath = platform::ModuleFilePath();
  {
    std::lock_guard<std::mutex> hold(lock_);
    ParseFileNameParameters(modulePath, &option_, &source_);
    if (source_.empty()) {
      if (auto official = platform::FindResource("STRING", 1500)) source_ = std::string(*official);
    }
    statisticsSource_ = source_;
  }

  x64Install_ = IsX64Install();
  CreateFonts();
  FillDataBlock();
  ReadCfgFlag();
  LogMessage("Serial number is: %s", GetMachineId().c_str());
  {
    std::lock_guard<std::mutex> hold(lock_);
    installFolder_ = GetDefaultInstallFolder(x64Install_);
  }
  BuildControls();
  MakePainter();
  painter_->Init();
  ReadPackageVersion();
  {
    std::lock_guard<std::mutex> hold(lock_);
    option_.clear();
    source_.clear();
  }
  LogMessage("Option: %s.\n", "");
  LogMessage("Source: %s.\n", "");

  painter_->StartRepaintThread();

  installType_ = DetectInstallType();
  LogMessage("Install type %s.\n", InstallTypeText(installType_));
  InstallStatsSetup setup;
  setup.uuid = NewUniqueId();
  setup.profileAppId = GetLowerProductName();
  setup.version = versionDigits_;
  std::string docs;
  if (GetDocumentsFolder(&docs)) setup.logPath = JoinPath(JoinPath(JoinPath(docs, GetFolderPair()), "Log"), "installEx.log");
  setup.clientId = GetVendorDomain();
  setup.appId = x64Install_ ? GetProductIdX64() : GetProductIdX86();
  setup.appName = GetProductName();
  setup.productX64 = x64Install_;
  setup.osX64 = Is64BitSystem();
  setup.silent = false;
  setup.installType = InstallTypeText(installType_);
  setup.languageCode = GetLanguageCode();
  stats_ = std::make_unique<InstallStats>(setup, GetStatisticsUrl());
  stats_->SetAppFrom(statisticsSource());
  StartOpeningReport();
  StartStartWorker();

  hwnd->SetTimer(kTimerCountdown, timing.countdownMs);
  return 1;
}

void SetupDlg::CreateFonts() {
  labelFont_ = platform::CreateFont({"微软雅黑", 14, false, false});
  noteFont_ = platform::CreateFont({"微软雅黑", 12, false, false});
  buttonFont_ = platform::CreateFont({"微软雅黑", platform::PointsToPixels(20), false, false});
  linkHoverFont_ = platform::CreateFont({"微软雅黑", 14, true, false});
}

void SetupDlg::FillDataBlock() {
  block_ = SetupDataBlock{};
  SetBlockText(block_.productName, GetProductName());
  SetBlockText(block_.keyName, GetInstallFolderName());
  SetBlockText(block_.caption, GetProductName());
  SetBlockText(block_.versionText, kInstallerProductVersion);
  SetBlockText(block_.legalNotice, GetLegalNotice());
}

void SetupDlg::ReadCfgFlag() {
  std::string key = block_.keyName;
  if (GetArchitectureMode() == 2 && x64Install_) key += " (x64)";
  uint32_t value = 0xFFFFFFFFu;
  GetUninstallDword(key, "cfg_flag", &value);
  cfgFlag_ = static_cast<int>(value);
  LogMessage("Read Setup Cfg Flag : %d, root(%s), key(%s).\n", cfgFlag_.load(), key.c_str(), "cfg_flag");
}

bool SetupDlg::ReadPackageVersion() {
  auto text = platform::FindResource("TXT", x64Install_ ? 504 : 503);
  bool ok = false;
  PackageVersion parsed;
  if (!text || text->empty()) {
    LogMessage("Get version error!!\n");
  } else {
    ok = ParsePackageVersion(*text, Text(56), kShowProductNameBeforeVersion ? GetProductName() : "", &parsed);
  }
  if (!ok) {
    std::lock_guard<std::mutex> hold(lock_);
    version_ = "1.0.0.1";
    versionDigits_.clear();
    return false;
  }
  {
    Lock paint(paintLock);
    if (noteLabel) {
      noteLabel->SetText(parsed.shownText);
      if (parsed.shownText.empty()) noteLabel->SetVisible(false);
    }
  }
  SetBlockText(block_.versionText, parsed.version);
  SetBlockText(block_.releaseDate, parsed.releaseDate);
  std::lock_guard<std::mutex> hold(lock_);
  version_ = parsed.version;
  versionDigits_ = parsed.digits;
  return true;
}

void SetupDlg::BuildControls() {
  Lock paint(paintLock);
  const std::array<ColorRef, 12> skin = GetSkinColours();
  const std::array<ColorRef, 4> accent = GetAccentColours();  // accent, note, text, text2
  auto keep = [this](auto* control) {
    controls_.emplace_back(control);
    return control;
  };
  auto bitmap = [](int id) { return LoadSkinBitmap(id); };
  auto checkLook = [&](CheckButtonCtrlEx* c, int id, int textId) {
    c->SetDrawBitmap(true)->SetId(id)->SetText(Text(textId))->SetFont(labelFont_);
    c->SetBitmaps(bitmap(157), bitmap(158), bitmap(159), nullptr);
    c->SetCheckedBitmaps(bitmap(159), bitmap(160), bitmap(157), nullptr);
    c->SetBoxRect(0, 3, 14, 14);
    c->SetLabelRect(20, 0, c->rect.width - 25, c->rect.height);
    c->SetFormat(dt::kSingleLine | dt::kVCenter);
    const Colour grey = Rgb(0x77, 0x77, 0x77);
    c->SetTextColors(grey, grey, grey, grey);
    c->SetVisible(false);
  };
  auto linkLook = [&](HyLinkCtrlEx* c, int id, int textId) {
    c->SetId(id)->SetText(Text(textId))->SetFont(labelFont_);
    c->SetHoverFont(linkHoverFont_);
    c->SetFormat(dt::kSingleLine | dt::kVCenter);
    const Colour blue = Rgb(0x19, 0x8C, 0xE5);
    c->SetTextColors(blue, blue, blue, blue);
    c->SetVisible(false);
  };

  const int w = GetLayoutMetric(4);
  installButton = keep(new ButtonColorCtrlEx(hwnd, (W - w) / 2, H - 51, (W + w) / 2, H - 11));
  installButton->SetId(kCmdInstall)->SetText(Text(0))->SetFont(buttonFont_);
  installButton->SetTextColors(skin[0], skin[1], skin[2], skin[3]);
  installButton->SetBorderColors(skin[4], skin[5], skin[6], skin[7]);
  installButton->SetFillColors(skin[8], skin[9], skin[10], skin[11]);
  installButton->SetBorderWidth(2);

  const int logoX = 156, logoY = 24;
  logoPicture = keep(new StaticCtrl(hwnd, logoX, logoY, logoX + 311, logoY + 311));
  logoPicture->SetBitmaps(bitmap(190), nullptr, nullptr, nullptr);
  logoPicture->SetDrawBitmap(true);

  statusLabel = keep(new StaticCtrl(hwnd, 3, H - 94, W - 3, H - 57));
  statusLabel->SetFont(labelFont_)->SetCurrentTextColor(accent[2]);
  statusLabel->SetFormat(dt::kWordBreak | dt::kBottom | dt::kCenter);
  statusLabel->SetVisible(true);

  customToggle = keep(new CheckButtonCtrlEx(hwnd, W - 148, H - 46, W - 13, H - 20));
  customToggle->SetDrawBitmap(true)->SetId(kCmdCustom)->SetText(Text(1))->SetFont(labelFont_);
  customToggle->SetTextColors(Rgb(0xA3, 0xC0, 0xCE), Rgb(0x78, 0xA3, 0xE3), Rgb(0x78, 0xA3, 0xE3),
                              Rgb(0xC2, 0xCB, 0xCC));
  customToggle->SetFormat(dt::kSingleLine | dt::kVCenter | dt::kRight);
  customToggle->SetBitmaps(bitmap(165), bitmap(166), bitmap(166), nullptr);
  customToggle->SetCheckedBitmaps(bitmap(167), bitmap(168), bitmap(168), nullptr);
  customToggle->SetBoxRect(121, 9, 14, 8);
  customToggle->SetLabelRect(0, 0, 119, 26);

  const int a = GetLayoutMetric(0), b = GetLayoutMetric(1), c = GetLayoutMetric(2), d = GetLayoutMetric(3);
  acceptCheck = keep(new CheckButtonCtrlEx(hwnd, 44, H + 8, 44 + a, H + 28));
  checkLook(acceptCheck, kCmdAccept, 2);
  licenseLink = keep(new HyLinkCtrlEx(hwnd, 44 + a, H + 8, 44 + a + b, H + 28));
  linkLook(licenseLink, kCmdLicense, 3);

  pathEdit = hwnd->CreateWidget(platform::Widget::Kind::kEntry, {44, H + 43, 549, H + 69}, installFolder(), 0);
  if (pathEdit) {
    pathEdit->SetFont(labelFont_);
    pathEdit->SetAccessibleName(Text(60));  // "Install location:"
  }

  browseButton = keep(new ButtonCtrlEx(hwnd, 549, H + 43, 578, H + 69));
  browseButton->SetDrawBitmap(true)->SetId(kCmdBrowse);
  browseButton->SetBitmaps(bitmap(171), bitmap(170), bitmap(169), nullptr);
  browseButton->SetAccessibleName(Text(61));  // "Browse..."

  const int saved = cfgFlag_.load();
  desktopShortcutCheck = keep(new CheckButtonCtrlEx(hwnd, 44, H + 79, W / 2 + 100, H + 99));
  checkLook(desktopShortcutCheck, kCmdDesktopShortcut, 4);
  launchAfterCheck = keep(new CheckButtonCtrlEx(hwnd, 44, H + 109, W / 2 + 100, H + 129));
  checkLook(launchAfterCheck, kCmdLaunchAfter, 55);
  joinProgramCheck = keep(new CheckButtonCtrlEx(hwnd, 44, H + 139, 44 + c, H + 159));
  checkLook(joinProgramCheck, kCmdJoinProgram, 7);
  programLink = keep(new HyLinkCtrlEx(hwnd, 44 + c, H + 139, 44 + c + d, H + 159));
  linkLook(programLink, kCmdProgramLink, 8);
  acceptCheck->SetChecked(true);
  launchAfterCheck->SetChecked(true);
  desktopShortcutCheck->SetChecked((saved & 1) != 0);
  joinProgramCheck->SetChecked((saved & 2) != 0);
  ShowOptions(false);

  closeButton = keep(new ButtonCtrlEx(hwnd, W - 22, 0, W - 5, 21));
  closeButton->SetDrawBitmap(true)->SetId(kCmdClose);
  closeButton->SetBitmaps(bitmap(140), bitmap(143), bitmap(142), nullptr);
  closeButton->SetAccessibleName(Text(10));  // "Close"
  minimizeButton = keep(new ButtonCtrlEx(hwnd, W - 42, 0, W - 25, 21));
  minimizeButton->SetDrawBitmap(true)->SetId(kCmdMinimize);
  minimizeButton->SetBitmaps(bitmap(144), bitmap(147), bitmap(146), nullptr);
  // The language tables have no word for it.
  minimizeButton->SetAccessibleName("Minimize");

  const bool system64 = Is64BitSystem();
  titleLogo = keep(new StaticCtrl(hwnd, 0, 0, 206, 45));
  titleLogo->SetBitmaps(bitmap(system64 ? 187 : 138), nullptr, nullptr, nullptr);
  titleLogo->SetDrawBitmap(true);
  titleLogoAlt = keep(new StaticCtrl(hwnd, 0, 0, 206, 45));
  titleLogoAlt->SetBitmaps(bitmap(system64 ? 188 : 139), nullptr, nullptr, nullptr);
  titleLogoAlt->SetDrawBitmap(true);
  titleLogoAlt->SetVisible(false);

  noteLabel = keep(new StaticCtrl(hwnd, 13, 39, 413, 59));
  noteLabel->SetFont(noteFont_)->SetCurrentTextColor(accent[1]);
  noteLabel->SetFormat(dt::kSingleLine | dt::kVCenter);

  mouseControls = {installButton,    customToggle,     acceptCheck, licenseLink,  browseButton,  desktopShortcutCheck,
                   launchAfterCheck, joinProgramCheck, programLink, closeButton, minimizeButton};
  paintControls = {logoPicture, statusLabel, titleLogo, titleLogoAlt, noteLabel};
  EnterPage(PageStart);
  paintControls.insert(paintControls.end(), mouseControls.begin(), mouseControls.end());
}

void SetupDlg::StartOpeningReport() {
  if (!stats_) return;
  openingReport_ = std::thread([this] {
    for (int i = 0; i < 10; ++i) {
      if (stats_->ReportInstallStart()) return;
      if (!WaitUnlessClosing(timing.reportRetryMs)) return;
    }
  });
}

void SetupDlg::StartStartWorker() {
  std::string folder = installFolder();
  if (folder.empty()) return;
  if (folder.back() != '/') folder += '/';
  startWorkerDone_ = false;
  startWorker_ = std::thread([this, folder] {
    const std::string checker = folder + "devcon.exe";
    if (!PathExists(checker)) {
      LogMessage("TokenChecker not found,wait 2 s\n");
      WaitUnlessClosing(timing.tokenCheckerWaitMs);
      if (!PathExists(checker)) {
        LogMessage("TokenChecker not found,%s\n", folder.c_str());
        if (DIR* dir = opendir(folder.c_str())) {
          std::string names;
          while (dirent* e = readdir(dir)) {
            const std::string name = e->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".exe") == 0) names += name + "|";
          }
          closedir(dir);
          LogMessage("%s\n", names.empty() ? "empty" : names.c_str());
        } else {
          LogMessage("get install file list not fail\n");
        }
      }
    }
    if (stats_) stats_->GetTokenFromCookies(folder);
    startWorkerDone_ = true;
  });
}

// ---- window half ----

void SetupDlg::EnterPage(int page) {
  Lock paint(paintLock);
  if (!installButton) return;
  switch (page) {
    case PageStart:
      closeButton->SetVisible(true);
      minimizeButton->SetVisible(true);
      installButton->SetVisible(true)->SetText(Text(0));
      titleLogo->SetVisible(true);
      titleLogoAlt->SetVisible(false);
      logoPicture->SetVisible(true);
      noteLabel->SetVisible(true);
      customToggle->SetVisible(true);
      ShowOptions(false);
      break;
    case PageProgress:
      closeButton->SetVisible(!figures_.downloadFinished.load());
      minimizeButton->SetVisible(false);
      installButton->SetVisible(false);
      titleLogo->SetVisible(false);
      titleLogoAlt->SetVisible(false);
      logoPicture->SetVisible(false);
      noteLabel->SetVisible(false);
      statusLabel->SetVisible(false);
      break;
    case PageFinished: {
      closeButton->SetVisible(true);
      closeButton->SetBitmaps(LoadSkinBitmap(148), LoadSkinBitmap(143), LoadSkinBitmap(142), nullptr);
      minimizeButton->SetVisible(true);
      minimizeButton->SetBitmaps(LoadSkinBitmap(149), LoadSkinBitmap(151), LoadSkinBitmap(150), nullptr);
      // The main button becomes a text link over the banner.
      const bool succeeded = installSucceeded_.load();
      if (succeeded && !finishedStyled_) {
        finishedStyled_ = true;
        CommonRect r = installButton->GetRect();
        r.Set(r.left - 100, r.top, r.right + 100, r.bottom);
        installButton->SetRect(r);
        installButton->SetTextColors(Rgb(0x00, 0x53, 0xBF), Rgb(0xDF, 0x00, 0x93), Rgb(0x00, 0x53, 0xBF),
                                     Rgb(0xD7, 0xD7, 0xD7));
        installButton->SetBorderColors(0, 0, 0, 0);
        installButton->SetFillColors(0, 0, 0, 0);
        installButton->SetText(Text(9));
      }
      installButton->SetVisible(succeeded);
      titleLogo->SetVisible(false);
      titleLogoAlt->SetVisible(true);
      logoPicture->SetVisible(false);
      break;
    }
    case PageFailed:
      closeButton->SetVisible(true);
      installButton->SetVisible(true)->SetText(Text(14));
      titleLogo->SetVisible(true);
      titleLogoAlt->SetVisible(false);
      logoPicture->SetVisible(true);
      break;
    default:
      break;
  }
}

void SetupDlg::ShowOptions(bool show) {
  Lock paint(paintLock);
  const platform::Rect r = hwnd->GetWindowRect();
  int height = H;
  if (show) {
    hwnd->KillTimer(kTimerCountdown);
    statusLabel->SetVisible(false);
    height = H + kOptionsHeight;
  }
  if (pathEdit) {
    pathEdit->SetEnabled(show);
    pathEdit->SetVisible(show);
  }
  for (CommonCtrl* c : std::initializer_list<CommonCtrl*>{acceptCheck, licenseLink, browseButton, desktopShortcutCheck,
                                                          joinProgramCheck, programLink, launchAfterCheck}) {
    c->SetVisible(show);
  }
  if (height != r.bottom - r.top) hwnd->Move(r.left, r.top, W, height);
}

intptr_t SetupDlg::OnMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  const int x = platform::PointX(lParam), y = platform::PointY(lParam);
  switch (msg) {
    case platform::kMsgMouseMove: {
      Lock paint(paintLock);
      const bool held = (wParam & platform::kMouseLeftButton) || mouseDown_;
      for (ButtonCtrlEx* c : mouseControls) {
        if (held) {
          c->OnLButtonDown(x, y);
        } else {
          c->OnLButtonUp(x, y);
        }
      }
      for (ButtonCtrlEx* c : mouseControls) c->OnMouseMove(x, y);
      return 0;
    }
    case platform::kMsgLButtonDown: {
      platform::DebugOutput("SetupDlg::WM_LBUTTONDOWN\n");
      intptr_t taken = 0;
      {
        Lock paint(paintLock);
        for (ButtonCtrlEx* c : mouseControls) taken += c->OnLButtonDown(x, y);
      }
      if (taken) mouseDown_ = true;
      return taken;
    }
    case platform::kMsgLButtonUp: {
      platform::DebugOutput("SetupDlg::WM_LBUTTONUP\n");
      mouseDown_ = false;
      intptr_t clicked = 0;
      {
        Lock paint(paintLock);
        routingMouse_ = true;
        for (ButtonCtrlEx* c : mouseControls) clicked += c->OnLButtonUp(x, y);
        routingMouse_ = false;
      }
      return clicked;
    }
    case platform::kMsgEraseBackground:
      return 1;
    case platform::kMsgTimer:
      if (wParam == kTimerCountdown) {
        OnCountdownTick();
      } else if (wParam == kTimerInstallProgress) {
        OnProgressTimer();
      }
      return 0;
    case platform::kMsgClose:
      return OnClose();
    case platform::kMsgDestroy: {
      // The painting threads stop before the window they paint goes.
      {
        std::lock_guard<std::mutex> hold(closingLock_);
        figures_.closing = true;
      }
      closingChanged_.notify_all();
      if (painter_) painter_->Join();
      window_ = nullptr;
      return 0;
    }
    default:
      return 0;
  }
}

intptr_t SetupDlg::OnCommand(uintptr_t wParam, intptr_t) {
  const int id = int(wParam & 0xFFFF);
  if (routingMouse_) {
    // A click's command arrives while the controls are locked for the mouse
    // routing; its handler may open a modal box or a folder chooser, so it
    // runs once the routing is done.
    std::weak_ptr<int> alive = alive_;
    platform::GetWindowHost().PostTask([this, alive, id] {
      if (alive.lock()) HandleCommand(id);
    });
    return 1;
  }
  return HandleCommand(id);
}

intptr_t SetupDlg::HandleCommand(int id) {
  switch (id) {
    case kCmdClose:
      OnBtnClose();
      return 1;
    case kCmdMinimize:
      OnBtnMinimize();
      return 1;
    case kCmdInstall:
      OnBtnInstall();
      return 1;
    case kCmdCustom:
      OnToggleCustom();
      return 1;
    case kCmdAccept:
      OnToggleAccept();
      return 1;
    case kCmdLicense:
      OnLicenseLink();
      return 1;
    case kCmdBrowse:
      OnBtnBrower();
      return 1;
    case kCmdDesktopShortcut:
      OnToggleDesktopShortcut();
      return 1;
    case kCmdJoinProgram:
      OnToggleJoinProgram();
      return 1;
    case kCmdProgramLink:
      OnProgramLink();
      return 1;
    case kCmdLaunchAfter:
      OnToggleLaunchAfter();
      return 1;
    default:
      return 0;
  }
}

void SetupDlg::OnPaint() {
  if (painter_) painter_->Paint();
}

std::vector<CommonDlg::FocusStop> SetupDlg::FocusOrder() {
  std::vector<FocusStop> order;
  for (ButtonCtrlEx* c : mouseControls) {
    if (c == browseButton && pathEdit) order.push_back({nullptr, pathEdit});
    order.push_back({c});
  }
  return order;
}

intptr_t SetupDlg::OnEnterKey() {
  if (installButton) installButton->Press();
  return 1;
}

intptr_t SetupDlg::OnEscapeKey() {
  if (closeButton) closeButton->Press();
  return 1;
}

void SetupDlg::DescribeForAccessibility(std::vector<platform::AccessibleItem>* items,
                                        std::vector<CommonCtrl*>* controls) {
  if (!installButton) return;
  for (CommonCtrl* c : std::initializer_list<CommonCtrl*>{noteLabel, statusLabel}) {
    items->push_back(c->Describe());
    items->back().live = c == statusLabel;  // the countdown
    controls->push_back(c);
  }
  if (painter_) {
    const size_t before = items->size();
    painter_->DescribePaintedTexts(items);
    controls->resize(controls->size() + (items->size() - before), nullptr);
  }
  for (ButtonCtrlEx* c : mouseControls) {
    items->push_back(c->Describe());
    controls->push_back(c);
  }
}

void SetupDlg::OnBtnClose() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    closeReason_ = "botton";
  }
  hwnd->Send(platform::kMsgClose, 0, 0);
}

void SetupDlg::OnBtnMinimize() { hwnd->Minimize(); }

void SetupDlg::OnToggleCustom() {
  bool show;
  {
    Lock paint(paintLock);
    show = !customToggle->IsChecked();
    customToggle->SetChecked(show);
  }
  ShowOptions(show);
}

void SetupDlg::OnToggleAccept() {
  Lock paint(paintLock);
  const bool accepted = !acceptCheck->IsChecked();
  acceptCheck->SetChecked(accepted);
  installButton->SetEnabled(accepted);
}

void SetupDlg::OnToggleDesktopShortcut() {
  Lock paint(paintLock);
  const bool on = !desktopShortcutCheck->IsChecked();
  desktopShortcutCheck->SetChecked(on);
  exit_.desktopChoice = on;
}

void SetupDlg::OnToggleJoinProgram() {
  Lock paint(paintLock);
  const bool on = !joinProgramCheck->IsChecked();
  joinProgramCheck->SetChecked(on);
  exit_.joinChoice = on;
}

void SetupDlg::OnToggleLaunchAfter() {
  Lock paint(paintLock);
  launchAfterCheck->SetChecked(!launchAfterCheck->IsChecked());
}

void SetupDlg::OnLicenseLink() {
  const std::string url = AppendSourceParameter(
      AppendCampaignParameters(AppendClientParameters(GetTermsUrl() + block_.versionText), false, 0, ""));
  platform::OpenUrl(url);
}

void SetupDlg::OnProgramLink() {
  const std::string url = AppendSourceParameter(
      AppendCampaignParameters(AppendClientParameters(GetPrivacyUrl() + block_.versionText), false, 0, ""));
  platform::OpenUrl(url);
}

void SetupDlg::OnBtnBrower() {
  std::string folder = installFolder();
  LogMessage("OnBtnBrower() path = %s", folder.c_str());
  if (!PathExists(folder)) CreateDirectories(folder);
  const std::optional<std::string> chosen = platform::GetWindowHost().ChooseFolder(hwnd, Text(17), folder);
  if (!chosen) {
    LogMessage("OnBtnBrower()NULL == idl, error = %p", static_cast<void*>(nullptr));
    return;
  }
  std::string path = *chosen;
  if (path.find(GetInstallFolderName()) == std::string::npos) path = JoinPath(path, GetInstallFolderName());
  {
    std::lock_guard<std::mutex> hold(lock_);
    installFolder_ = path;
  }
  if (pathEdit) pathEdit->SetText(path);
}

// ---- install command ----

void SetupDlg::OnCountdownTick() {
  {
    Lock paint(paintLock);
    if (statusLabel) {
      std::string text = Text(53);
      ReplaceAll(text, "XXX", std::to_string(autoStartSeconds));
      statusLabel->SetText(text);
    }
  }
  if (--autoStartSeconds >= 0) return;
  hwnd->KillTimer(kTimerCountdown);
  exit_.autoStarted = true;
  OnBtnInstall();
}

bool SetupDlg::IsOsSupported() {
  uint32_t major = 0, minor = 0, build = 0;
  GetNtVersion(&major, &minor, &build);
  return IsOsSupportedFor(IsWindows7OrLater(), major, minor, build, GetSupportedOsMask());
}

bool SetupDlg::CheckBeforeInstall() {
  const std::string caption = block_.caption;
  auto refuse = [&](int textId) {
    MessageBoxOk(hwnd, caption, Text(textId), Text(11));
    return false;
  };
  if (x64Install_ && !Is64BitSystem()) {
    LogMessage("OnBtnInstall(MySkinMessagxBox)");
    return refuse(36);
  }
  if (!IsOsSupported()) {
    LogMessage("OnBtnInstall(MySkinMessagxBox)");
    return refuse(33);
  }

  const std::string previous = installFolder();
  std::string folder = pathEdit ? pathEdit->GetText() : previous;
  if (NarrowToWide(folder).size() > kPathEditMax) folder = WideToNarrow(NarrowToWide(folder).substr(0, kPathEditMax));

  // The folder reaches the package installer and the product as one argument
  // each: a folder that would change their argument lists is refused here,
  // where the user can correct it.
  PackageCommand command;
  command.channelName = ProgressChannelName(GetProductName());
  command.installFolder = folder;
  std::string reason;
  ProductLaunch launch;
  if (folder.empty() || !MakePackageCommandSafe(&command, &reason) ||
      !BuildProductLaunch(JoinPath(folder, x64Install_ ? GetMainExeX64() : GetMainExeX86()), " --installmode --runapp",
                          "", "", IsUserAdmin(), &launch, &reason)) {
    LogMessage("Install folder refused: (%s).", folder.c_str());
    const std::string message = Text(84) + "\n" + folder;
    MessageBoxOk(hwnd, caption, message, Text(11));
    return false;
  }
  {
    std::lock_guard<std::mutex> hold(lock_);
    installFolder_ = folder;
  }

  const uint64_t required = RequiredSpaceMB(block_.payloadSize, folder);
  const uint64_t freeMB = GetFreeSpaceMB(folder);
  LogMessage("FreeSpace Info : %lld MB in %s .", static_cast<long long>(freeMB), "");
  if (freeMB <= required) {
    MessageBoxOk(hwnd, caption, Text(35), Text(11));
    return false;
  }
  if (folder != previous) exit_.installPathChanged = true;
  return true;
}

void SetupDlg::OnBtnInstall() {
  hwnd->KillTimer(kTimerCountdown);
  const int page = figures_.page.load();
  LogMessage("SetupDlg::OnBtnInstall, eInstall(%d).\n", page);
  if (page == PageFinished) {
    exit_.startedFromFinishPage = true;
    LaunchProduct(" --installmode");
    OnClose();
    return;
  }
  if (page != PageStart && page != PageFailed) {
    LogMessage("OnBtnInstall(what ?\?\?)");
    return;
  }
  if (!CheckBeforeInstall()) return;
  LogMessage("OnBtnInstall(OnInstall)");
  {
    Lock paint(paintLock);
    ShowOptions(false);
    customToggle->SetVisible(false);
    noteLabel->SetVisible(false);
    cfgFlag_ = (desktopShortcutCheck->IsChecked() ? 1 : 0) | (joinProgramCheck->IsChecked() ? 2 : 0);
  }
  figures_.downloadFinished = false;
  EnterPage(PageProgress);
  SetPage(PageProgress);
  figures_.animationMode = 4;
  // Starts the animation; it runs on from an earlier try unless that try
  // ended on the failed page.
  painter_->StartProducer();
  StartInstallWorker();
}

void SetupDlg::StartInstallWorker() {
  // The worker of an earlier try has ended (it put the window on the failed
  // page as its last step).
  if (installWorker_.joinable()) installWorker_.join();
  installWorkerBusy_ = true;
  installWorker_ = std::thread([this] {
    DoInstall();
    installWorkerBusy_ = false;
  });
}

// ---- download ----

std::string SetupDlg::BuildTargetPath() const {
  const std::string ver = version();
  std::string name = GetProductName();
  if (!ver.empty()) name += "(" + ver + ")";
  name += ".exe";
  return GetDownloadsSubPath(GetFolderPair(), true, name);
}

int SetupDlg::DownloadCallback(int event, intptr_t value1, intptr_t value2) {
  switch (event) {
    case kEventProgress: {
      const uint32_t done = static_cast<uint32_t>(value1), total = static_cast<uint32_t>(value2);
      const int percent = total ? static_cast<int>(done * 100.0 / total) : 0;
      figures_.ringPercent = percent;
      char line[64];
      std::snprintf(line, sizeof line, "Current Download Pos : %d.\n", percent);
      platform::DebugOutput(line);
      break;
    }
    case kEventFailed:
      exit_.downloadEnded = true;
      std::fputs("\nDownload Failed!!\n", stdout);
      break;
    case kEventFinished:
      std::fputs("\nDownload Finish!!\n", stdout);
      figures_.downloadFinished = true;
      exit_.downloadEnded = true;
      break;
    default:
      break;
  }
  return 1;
}

void SetupDlg::DestroyDownloaderLater(IDownloader* engine) {
  if (!engine) return;
  std::lock_guard<std::mutex> hold(threadsLock_);
  disposers_.emplace_back([engine] { delete engine; });
}

void SetupDlg::FailDownloadPage() {
  SetPage(PageFailed);
  RunOnWindow([this] { EnterPage(PageFailed); });
}

void SetupDlg::DoInstall() {
  installStarted_ = true;
  if (stats_) stats_->MarkInstallClicked();
  const std::string target = BuildTargetPath();

  IDownloader* previous = nullptr;
  {
    std::lock_guard<std::mutex> hold(engineLock_);
    std::swap(previous, engine_);
  }
  DestroyDownloaderLater(previous);

  IDownloader* engine = nullptr;
  if (!CreateDownloader(&engine) || !engine) {
    LogMessage("SetupDlg::DoInstall pDownload = NULL.\n");
    FailDownloadPage();
    return;
  }
  {
    std::lock_guard<std::mutex> hold(engineLock_);
    engine_ = engine;
  }
  if (stats_) stats_->OnDownloadStart();
  downloadRecorded_ = false;
  exit_.downloadEnded = false;
  figures_.ringPercent = 0;
  engine->SetCallback([this](int event, intptr_t v1, intptr_t v2) { return DownloadCallback(event, v1, v2); });

  const auto manifest = platform::FindResource("XML", x64Install_ ? 502 : 501);
  if (!manifest || manifest->empty()) {
    downloadRecorded_ = true;
    FailDownloadPage();
    return;
  }
  engine->StartFromManifestText(manifest->data(), manifest->size(), target.c_str());
  figures_.downloadStartTick = platform::TickCount();

  uint32_t idleSince = 0;
  while (engine->IsDownloading() || !exit_.downloadEnded.load()) {
    usingCdn_ = engine->IsUsingCdn();
    if (!WaitUnlessClosing(timing.downloadPollMs)) {
      // The window is closing: the download is given up.
      engine->Stop();
      break;
    }
    // An engine that has gone idle without reporting an end would hold the
    // window on the progress page for good: after a grace period the
    // download counts as failed.
    if (engine->IsDownloading() || exit_.downloadEnded.load()) {
      idleSince = 0;
    } else if (idleSince == 0) {
      idleSince = platform::TickCount();
    } else if (platform::TickCount() - idleSince > kIdleEngineGraceMs) {
      LogMessage("Download engine went idle without an end; the download counts as failed.");
      exit_.downloadEnded = true;
    }
  }
  WaitUnlessClosing(timing.afterDownloadMs);

  const int status = engine->GetStatus();
  LogMessage("Download Finish Result : %s(%d).\n", status == 5 ? "succeed" : "failed", status);
  if (stats_ && exit_.downloadEnded.load()) stats_->OnDownloadEnd(CollectDownloadFacts(*engine));
  downloadRecorded_ = true;
  downloadSucceeded_ = status == 5;
  downloadError_ = engine->GetErrorCode();
  {
    std::lock_guard<std::mutex> hold(lock_);
    downloadErrorName_ = engine->GetErrorName();
  }
  usingCdn_ = engine->IsUsingCdn();
  engine->Stop();
  {
    std::lock_guard<std::mutex> hold(engineLock_);
    engine_ = nullptr;
  }
  DestroyDownloaderLater(engine);
  std::remove((target + ".cfg").c_str());

  if (figures_.closing.load()) return;
  if (status == 5 && PathExists(target)) {
    LogMessage("Begin install...\n");
    {
      std::lock_guard<std::mutex> hold(lock_);
      packagePath_ = target;
    }
    RunOnWindow([this] { EnterPage(PageProgress); });
    SetPage(PageProgress);
    figures_.animationMode = 1;
    if (!WaitUnlessClosing(timing.beforePackageMs)) return;
    RunPackageInstaller();
  } else {
    LogMessage("Download Failed. Show retry.\n");
    FailDownloadPage();
  }
}

// ---- package installer ----

bool SetupDlg::SetProgress(int kind, long value) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (kind == 1) {
      installProgress_.permille = 1000;
      installProgress_.succeeded = true;
    } else {
      installProgress_.SetProgress(kind, value);
    }
    figures_.installPermille = installProgress_.permille;
  }
  if (kind == 1) {
    installSucceeded_ = true;
    platform::SleepMs(200);
  }
  return true;
}

void SetupDlg::OnProgressTimer() {
  const std::string text = channel_.ReadProgressChannel();
  std::lock_guard<std::mutex> hold(lock_);
  if (ApplyProgressText(text, &installProgress_)) figures_.installPermille = installProgress_.permille;
}

void SetupDlg::RunPackageInstaller() {
  const bool installedBefore = IsProductInstalledBefore();
  const bool newInstall = IsNewInstall(installFolder(), block_.caption, x64Install_);
  const std::string channelName = ProgressChannelName(GetProductName());
  const bool channelCreated = channel_.CreateProgressChannel(channelName);

  PackageCommand command;
  command.channelName = channelName;
  {
    Lock paint(paintLock);
    command.desktopShortcut = desktopShortcutCheck->IsChecked();
  }
  command.installFolder = installFolder();
  {
    std::lock_guard<std::mutex> hold(lock_);
    ParseFileNameParameters(modulePath, &option_, &source_);
    command.option = option_;
    command.source = source_;
  }
  LogMessage("Option: %s.\n", command.option.c_str());
  LogMessage("Source: %s.\n", command.source.c_str());
  const std::string package = packagePath();

  for (;;) {
    if (stats_) stats_->OnInstallStart();
    elevation_.requested = true;
    platform::Process process;
    const int result = StartPackageInstaller(package, command, &process);
    elevation_.requestReturned = true;
    if (result == 0) {
      elevation_.installerStarted = true;
      RunOnWindow([this] {
        if (hwnd) hwnd->SetTimer(kTimerInstallProgress, timing.installProgressMs);
      });
      int exitCode = 0;
      // The package runs until it is done. When the window closes meanwhile
      // the installer stops following it; the package goes on by itself.
      while (!process.TryWait(&exitCode)) {
        if (!WaitUnlessClosing(100)) break;
      }
      RunOnWindow([this] {
        if (hwnd) hwnd->KillTimer(kTimerInstallProgress);
      });
      if (figures_.closing.load()) {
        if (channelCreated) channel_.CloseProgressChannel();
        return;
      }
      break;
    }
    if (result != platform::kElevationCancelled) {
      installSucceeded_ = false;
      RunOnWindow([this] { EnterPage(PageFinished); });
      SetPage(PageFinished);
      LogMessage("Install File FAILED error code = %0X, last error = %d.\n", 0, result);
      if (stats_) stats_->OnInstallEnd(false, result, result == 0 ? "NoError" : std::strerror(result), false);
      if (channelCreated) channel_.CloseProgressChannel();
      return;
    }
    elevation_.refused = true;
    elevation_.installerStarted = false;
    int answer = kBoxSecondButton;
    if (!figures_.closing.load()) {
      const std::string message = Text(89) + "\n" + Text(90) + "\n\n" + Text(91);
      answer = MessageBoxAskSized(hwnd, block_.caption, message, Text(58), Text(22), 600, 260);
    }
    if (answer == kBoxFirstButton && !figures_.closing.load()) {
      elevation_.retryAfterRefusal = true;
      continue;
    }
    elevation_.retryAfterRefusal = false;
    installerRunDone_ = false;
    RunOnWindow([this] { EnterPage(PageFinished); });
    SetPage(PageFinished);
    {
      std::lock_guard<std::mutex> hold(lock_);
      packagePath_.clear();
    }
    if (channelCreated) channel_.CloseProgressChannel();
    RequestClose("botton");
    return;
  }

  const bool thankYou = ShowFinishWebPage(newInstall, installedBefore);
  installerRunDone_ = true;
  if (stats_) stats_->OnInstallEnd(true, 0, "NoError", thankYou);
  SetProgress(1, 0);
  if (channelCreated) channel_.CloseProgressChannel();
  figures_.animationMode = 3;
  SetPage(PageFinished);
  RunOnWindow([this] { EnterPage(PageFinished); });
  bool launchAfter;
  {
    Lock paint(paintLock);
    launchAfter = launchAfterCheck->IsChecked();
  }
  if (launchAfter) {
    exit_.runAfterInstall = true;
    LaunchProduct(" --installmode --runapp");
    RequestClose("botton");
  } else {
    exit_.runAfterInstall = false;
  }
}

// ---- finish ----

void SetupDlg::LaunchProduct(const std::string& arguments) {
  const std::string program = JoinPath(installFolder(), x64Install_ ? GetMainExeX64() : GetMainExeX86());
  ProductLaunch launch;
  if (BuildProductLaunch(program, arguments, option(), source(), IsUserAdmin(), &launch, nullptr)) {
    const bool started = RunAsShellUser(launch.file, launch.parameters, "", kShowNormal);
    LogMessage("Run Vyx!!! %s  - %s \n", program.c_str(), launch.parameters.c_str());
    if (!started) LogMessage("The product could not be started as the desktop user.");
  }
  LogMessage("Finish and Close Setup!");
}

UrlFacts SetupDlg::CurrentUrlFacts() const {
  UrlFacts facts;
  facts.machineId = GetMachineId();
  facts.token = GetUserTokenId();
  facts.companyName = GetCompanyName();
  facts.productName = GetProductName();
  facts.lowerProductName = GetLowerProductName();
  facts.x64 = x64Install_;
  facts.versionText = block_.versionText;
  facts.statisticsSource = statisticsSource();
  return facts;
}

std::string SetupDlg::AppendClientParameters(const std::string& url) const {
  return ::AppendClientParameters(url, CurrentUrlFacts());
}
std::string SetupDlg::AppendCampaignParameters(const std::string& url, bool popup, int kind,
                                               const std::string& extra) const {
  return ::AppendCampaignParameters(url, CurrentUrlFacts(), popup, kind, extra);
}
std::string SetupDlg::AppendSourceParameter(const std::string& url) const {
  return ::AppendSourceParameter(url, CurrentUrlFacts());
}

bool SetupDlg::ShowFinishWebPage(bool newInstall, bool installedBefore) {
  LogMessage("ShowFinishWebPage bNewFlag(%d)", newInstall ? 1 : 0);
  if (!newInstall) return false;
  std::string url = installedBefore ? GetThankYouUrlOld(x64Install_) : GetThankYouUrlNew(x64Install_);
  url += block_.versionText;
  LogMessage("ShowFinishWebPage : bNewFlag.\n");
  url = AppendClientParameters(url);
  url = AppendCampaignParameters(url, true, installedBefore ? 2 : 1, "");
  url = AppendSourceParameter(url);
  LogMessage("thankyou url: %s\n", url.c_str());
  const int result = ThankYouResultOf(platform::OpenUrl(url));
  exit_.thankYouResult = result;
  LogMessage("ShellExecute return : %d\n", result);
  return true;
}

// ---- shutdown ----

void SetupDlg::RequestClose(const std::string& reason) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    closeReason_ = reason;
  }
  RunOnWindow([this] { OnClose(); });
}

intptr_t SetupDlg::OnClose() {
  if (closeStarted_.load() || confirming_.load()) return 1;
  const int page = figures_.page.load();
  if (page != PageFinished && page != PageFailed) {
    confirming_ = true;
    const int answer = MessageBoxAsk(hwnd, GetProductName(), Text(92), Text(19), Text(20));
    confirming_ = false;
    if (answer != kBoxFirstButton) {
      std::lock_guard<std::mutex> hold(lock_);
      closeReason_.clear();
      return 1;
    }
  }
  if (closeStarted_.exchange(true)) return 1;
  hwnd->KillTimer(kTimerCountdown);
  hwnd->Hide();
  {
    std::lock_guard<std::mutex> hold(closingLock_);
    figures_.closing = true;
  }
  closingChanged_.notify_all();
  exitDone_ = false;
  std::lock_guard<std::mutex> hold(threadsLock_);
  exitWorker_ = std::thread([this] { ExitWorker(); });
  return 1;
}

FinalFacts SetupDlg::GatherFinalFacts() const {
  FinalFacts f;
  f.downloadEnded = exit_.downloadEnded.load();
  f.autoInstall = exit_.autoStarted.load();
  f.runApp = exit_.startedFromFinishPage.load() && !exit_.runAfterInstall.load();
  f.changeInstallPath = exit_.installPathChanged.load();
  f.addPlan = exit_.joinChoice.load();
  f.createDesktop = exit_.desktopChoice.load();
  f.autoRunApp = exit_.runAfterInstall.load();
  f.shellExecuteReturn = exit_.thankYouResult.load();
  const std::string reason = closeReason();
  f.closeWay = reason.empty() ? "other" : reason;
  f.uacRequested = elevation_.requested.load();
  f.uacRetry = elevation_.retryAfterRefusal.load();
  f.uacInstallerStarted = elevation_.installerStarted.load();
  f.uacRequestReturned = elevation_.requestReturned.load();
  f.uacRefused = elevation_.refused.load();
  return f;
}

void SetupDlg::ExitWorker() {
  auto waitFor = [](const std::function<bool()>& done, int limitMs) {
    const uint32_t start = platform::TickCount();
    while (!done() && platform::TickCount() - start < uint32_t(limitMs)) platform::SleepMs(50);
  };
  waitFor([this] { return startWorkerDone_.load(); }, timing.startWorkerWaitMs);
  // A download that has ended is recorded by the install worker before the
  // report goes out, so a finished download is never reported as failed.
  if (exit_.downloadEnded.load()) waitFor([this] { return downloadRecorded_.load(); }, 10000);
  // The install worker gives up its waits once closing is set; it may still
  // hand a last change (or a question) to the window thread, which keeps
  // running its loop meanwhile. The dialog ends when the worker is done.
  waitFor([this] { return !installWorkerBusy_.load(); }, 60000);
  if (stats_) {
    const FinalFacts facts = GatherFinalFacts();
    for (int i = 0; i < 10; ++i) {
      if (stats_->ReportFinal(facts)) break;
      platform::SleepMs(timing.reportRetryMs);
    }
  }
  exitDone_ = true;
  RunOnWindow([this] {
    if (hwnd) hwnd->EndDialog(0);
  });
}
