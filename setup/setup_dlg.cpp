/*
 * Drives the setup window as a thin shell around a flow object. Window messages, button commands,
 * timers and worker results become flow events; Dispatch hands each to the flow and runs the
 * actions it returns, and some of those dispatch further events. OnInitDialog builds the parts in
 * dependency order: names and options, controls, painter, version, statistics record, worker, then
 * the countdown timer. Events from worker threads come back through Post, which moves them to the
 * window thread. One mutex guards the strings shared with other threads, while a separate
 * recursive paint lock covers controls and drawing.
 */
#include "setup/setup_dlg.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include "app/language.h"
#include "app/product_config.h"
#include "log/log.h"
#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/module_path.h"
#include "platform/resources.h"
#include "platform/url_open.h"
#include "platform/user_session.h"
#include "setup/download_report.h"
#include "setup/file_name_parameters.h"
#include "app/safety_messages.h"
#include "setup/install_checks.h"
#include "setup/install_folder.h"
#include "setup/previous_install.h"
#include "setup/product_launch.h"
#include "skin/bm_data.h"
#include "skin/skin_message_box.h"
#include "stats/web_stats_manager.h"
#include "system/files.h"
#include "system/folder_safety.h"
#include "system/os_info.h"
#include "system/process.h"
#include "system/registry.h"
#include "system/rights.h"

namespace {

constexpr int W = kSetupWidth;
constexpr int H = kSetupHeight;
constexpr int kShowNormal = 1;

using Lock = std::lock_guard<std::recursive_mutex>;

std::string Text(int id) { return GetLangText(id); }

}  // namespace

// Zeroes the whole field, then copies at most size - 1 bytes, so the text is terminated however
// long it is. With a field of 8 bytes, a text of 10 keeps its first 7 bytes and the last byte
// stays 0. The size must be at least 1, since size - 1 would wrap for 0.
void SetBlockText(char* field, size_t size, const std::string& text) {
  std::memset(field, 0, size);
  std::memcpy(field, text.data(), std::min(text.size(), size - 1));
}

// The flow shows pages only through this callback, so it never touches the controls itself.
SetupDlg::SetupDlg() : flow_([this](const PageLook& look) { ApplyPageLook(look); }) {
  fixedSize = 1;
  designWidth = W;
  designHeight = H;
  endFlags = 0;  // Enter and Esc never end this window
}

// The painter reads the built controls, so it is made after them.
void SetupDlg::MakePainter() {
  SetupPaintSource source;
  source.dialog = this;
  source.paintControls = &view_.paintControls;
  source.closeButton = view_.closeButton;
  source.installButton = view_.installButton;
  source.statusLabel = view_.statusLabel;
  source.customToggle = view_.customToggle;
  source.pathEditRect = CommonRect(44, H + 43, 549, H + 69);
  source.figures = &figures_;
  // The painter is made before the worker, so this must cope with a null worker: it then reports
  // that there is no transfer to read. The painter keeps the callback, which is why the worker has
  // to outlive the painting threads.
  source.readTransfer = [this](bool segments, TransferSnapshot* out) {
    return worker_ && worker_->ReadTransfer(segments, out);
  };
  source.failureMessage = view_.failureMessage();
  painter_ = std::make_unique<SetupPainter>(source);
}

SetupDlg::~SetupDlg() {
  // The handler captures this object, so it is removed before anything it uses is taken apart.
  platform::SetDisplayLostHandler(nullptr);
  // The closing flag and the end of the record's waits come first, so the joins below don't sit
  // out a full wait.
  BeginClosing();
  if (worker_) worker_->Stop();
  record_.Join();
  if (painter_) painter_->Join();
  // The worker goes last because the record's finish callback and the painter's transfer callback
  // both reach it; their threads have been joined by now.
  worker_.reset();
}

// ---- small shared helpers ----

void SetupDlg::RunOnWindow(std::function<void()> fn) {
  platform::WindowHost& host = platform::GetWindowHost();
  // On the window thread the function runs at once, before this call returns; from another thread
  // it is queued. Callers therefore can't rely on it having run, nor on it being deferred.
  if (host.IsWindowThread()) {
    fn();
    return;
  }
  // Only a weak reference travels with the task. If the dialog is gone when the task comes up, the
  // lock fails and the function, which usually captures the dialog, is not run.
  std::weak_ptr<int> alive = alive_;
  host.PostTask([alive, fn = std::move(fn)] {
    if (alive.lock()) fn();
  });
}


// Like the getters after it, returns a copy made under the lock, so the caller can go on using the
// text while another thread replaces the member. Don't call these while holding lock_: the mutex
// is not recursive.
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

// ---- initialisation ----

intptr_t SetupDlg::OnInitDialog(WindowHandle window) {
  CommonDlg::OnInitDialog(window);
  window_ = window;
  hwnd->SetTitle(GetProductName() + " Installer");
  {
    std::lock_guard<std::mutex> hold(lock_);
    packagePath_.clear();
  }
  InitLanguage(GetProductName().c_str(), 0);

  // A path set before the dialog opens is kept; otherwise the path of the running module is taken.
  // Its file name carries the option and the source parsed below.
  if (modulePath.empty()) modulePath = platform::ModuleFilePath();
  {
    std::lock_guard<std::mutex> hold(lock_);
    ParseFileNameParameters(modulePath, &option_, &source_);
    // A file name without a source falls back to the one built into the resources. If that is
    // missing too, the source stays empty.
    if (source_.empty()) {
      if (auto official = platform::FindResource("STRING", 1500)) source_ = std::string(*official);
    }
    // The statistics keep their own copy, because source_ is emptied further down and is not
    // parsed again until StartPackage.
    statisticsSource_ = source_;
  }

  // This choice comes before the steps below, which use it to pick the registry key, the default
  // folder, the resources and the product id.
  x64Install_ = IsX64Install();
  // ReadCfgFlag takes its key name from the block, so the block is filled first.
  FillDataBlock();
  ReadCfgFlag();
  LogMessage("Serial number is: %s", GetMachineId().c_str());
  {
    std::lock_guard<std::mutex> hold(lock_);
    installFolder_ = GetDefaultInstallFolder(x64Install_);
  }
  // The controls are built from the default folder and the flag just read, so both must be known
  // here. MakePainter then copies the control pointers, and ReadPackageVersion writes into the
  // note label.
  view_.Build(this, installFolder(), cfgFlag_.load());
  MakePainter();
  painter_->Init();
  ReadPackageVersion();
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Both values are dropped here and parsed again from the module path in StartPackage. Code
    // that runs between the two sees empty strings.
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
  // Set by ReadPackageVersion above; empty when the version resource could not be read.
  setup.version = versionDigits_;
  std::string docs;
  if (GetDocumentsFolder(&docs)) setup.logPath = JoinPath(JoinPath(JoinPath(docs, GetFolderPair()), "Log"), "installEx.log");
  setup.clientId = GetVendorDomain();
  // The product id follows the chosen package, not the system: a 32-bit package on a 64-bit system
  // reports the x86 id along with osX64 true.
  setup.appId = x64Install_ ? GetProductIdX64() : GetProductIdX86();
  setup.appName = GetProductName();
  setup.productX64 = x64Install_;
  setup.osX64 = Is64BitSystem();
  setup.silent = false;
  setup.installType = InstallTypeText(installType_);
  setup.languageCode = GetLanguageCode();
  record_.Begin(setup, GetStatisticsUrl(), statisticsSource());
  WorkerTiming workerTiming;
  workerTiming.downloadPollMs = timing.downloadPollMs;
  workerTiming.afterDownloadMs = timing.afterDownloadMs;
  workerTiming.beforePackageMs = timing.beforePackageMs;
  workerTiming.packageGraceMs = timing.packageGraceMs;
  // The worker gets plain pointers to the record and the figures, so it must be stopped before
  // either goes. Its events pass through Post and so reach the flow on the window thread.
  worker_ = std::make_unique<InstallWorker>(&record_, &figures_, workerTiming,
                                            [this](const FlowEvent& event) { Post(event); });
  RecordTiming recordTiming;
  recordTiming.reportRetryMs = timing.reportRetryMs;
  recordTiming.tokenCheckerWaitMs = timing.tokenCheckerWaitMs;
  recordTiming.tokenCheckWaitMs = timing.startWorkerWaitMs;
  record_.StartOpening(installFolder(), recordTiming);

  // A lost display ends the process once its handler returns: the run is
  // stopped and reported from here, within the shutdown deadline.
  platform::SetDisplayLostHandler([this] {
    // Set before the event is dispatched, so the actions that follow skip their timer and hide
    // calls on a window that no longer exists.
    windowLost_ = true;
    LogMessage("The connection to the display was lost; the installer stops.");
    Dispatch({FlowEventKind::kDisplayLost});
    // The record's last thread stops the worker and sends the report; its
    // opening threads end at the closing flag or the report's deadline.
    record_.Join();
    // The painting threads end too; this thread may hold the paint lock
    // they wait for, so they get a moment and no more.
    if (painter_ && !painter_->StopWithin(2000)) LogMessage("The painting threads did not end in time.");
    LogMessage("Stopped after the display was lost.");
  });
  // The countdown starts last, once the worker and the record that its actions may need are in
  // place.
  hwnd->SetTimer(kTimerCountdown, timing.countdownMs);
  return 1;
}

void SetupDlg::ApplyPageLook(const PageLook& look) {
  // The whole page change happens under the paint lock, so code that draws under that lock finds
  // controls and figures belonging to the same page. The lock is recursive, so a caller already
  // holding it can come through here.
  Lock paint(paintLock);
  figures_.animationMode = flow_.animationMode();
  // Other pages leave the flag as it was, so it keeps the value given by the last progress page.
  if (look.page == PageProgress) figures_.downloadFinished = look.downloadDone;
  view_.ApplyPageLook(look, FailureMessage(look.failureText));
  figures_.page = look.page;
}

std::string SetupDlg::FailureMessage(int textId) const {
  switch (textId) {
    // Id 0 means the page has no failure to show, and the message is then empty.
    case 0:
      return {};
    case kTextPackageFailed: {
      std::string docs;
      std::string text = Text(textId);
      // The path of the package's log is added on a line of its own. Without a documents folder
      // the message stands alone.
      if (GetDocumentsFolder(&docs)) text += "\n" + JoinPath(JoinPath(JoinPath(docs, GetFolderPair()), "Log"), "install.log");
      return text;
    }
    case kTextDiskFull:
    case kTextLocalWriteFailed:
      // The worker knows the details of the local failure; the plain text serves only when there
      // is no worker.
      return worker_ ? LocalFailureMessage(worker_->localFailure()) : Text(textId);
    case kTextNoAdministratorPrompt:
      return ElevationUnavailableMessage();
    case kTextPackageCheckFailed:
      return PackageCheckFailedMessage();
    default:
      return Text(textId);
  }
}

void SetupDlg::FillDataBlock() {
  // Starting from a fresh block clears what an earlier fill left, including fields not set here.
  block_ = SetupDataBlock{};
  SetBlockText(block_.productName, GetProductName());
  SetBlockText(block_.keyName, GetInstallFolderName());
  SetBlockText(block_.caption, GetProductName());
  // A first value only: ReadPackageVersion replaces it when the package names its own version, and
  // otherwise it stays and ends up in the web addresses.
  SetBlockText(block_.versionText, kInstallerProductVersion);
  SetBlockText(block_.legalNotice, GetLegalNotice());
}

void SetupDlg::ReadCfgFlag() {
  std::string key = block_.keyName;
  // The suffix is added only when both conditions hold, so in the other modes an x64 install reads
  // the same key as an x86 one.
  if (GetArchitectureMode() == 2 && x64Install_) key += " (x64)";
  // Serves as the mark for "no stored value": if the read leaves it untouched, the flag becomes
  // -1, which differs from the 0 to 3 stored once the checks have passed.
  uint32_t value = 0xFFFFFFFFu;
  GetUninstallDword(key, "cfg_flag", &value);
  cfgFlag_ = static_cast<int>(value);
  LogMessage("Read Setup Cfg Flag : %d, root(%s), key(%s).\n", cfgFlag_.load(), key.c_str(), "cfg_flag");
}

// Reads the version text for the chosen architecture and spreads it over the note label, the data
// block and the version members. A missing, empty or unreadable text gives false and fallback
// values.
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
    // The paint lock is released before lock_ is taken below. Keeping the two apart avoids a lock
    // order that other code would have to match.
    Lock paint(paintLock);
    if (view_.noteLabel) {
      view_.noteLabel->SetText(parsed.shownText);
      if (parsed.shownText.empty()) view_.noteLabel->SetVisible(false);
    }
  }
  SetBlockText(block_.versionText, parsed.version);
  SetBlockText(block_.releaseDate, parsed.releaseDate);
  std::lock_guard<std::mutex> hold(lock_);
  version_ = parsed.version;
  versionDigits_ = parsed.digits;
  return true;
}

// ---- window half ----

intptr_t SetupDlg::OnMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  const int x = platform::PointX(lParam), y = platform::PointY(lParam);
  switch (msg) {
    case platform::kMsgMouseMove: {
      Lock paint(paintLock);
      // The button counts as held if the message says so or if a press taken earlier has not been
      // released yet.
      const bool held = (wParam & platform::kMouseLeftButton) || mouseDown_;
      for (ButtonCtrlEx* c : view_.mouseControls) {
        // The button state is replayed to the controls before the move itself, so one that missed
        // a press or a release is brought up to date first.
        if (held) {
          c->OnLButtonDown(x, y);
        } else {
          c->OnLButtonUp(x, y);
        }
      }
      for (ButtonCtrlEx* c : view_.mouseControls) c->OnMouseMove(x, y);
      return 0;
    }
    case platform::kMsgLButtonDown: {
      platform::DebugOutput("SetupDlg::WM_LBUTTONDOWN\n");
      intptr_t taken = 0;
      {
        Lock paint(paintLock);
        for (ButtonCtrlEx* c : view_.mouseControls) taken += c->OnLButtonDown(x, y);
      }
      // Only a press that some control took starts a held state; a press on empty background
      // leaves later moves as plain moves.
      if (taken) mouseDown_ = true;
      return taken;
    }
    case platform::kMsgLButtonUp: {
      platform::DebugOutput("SetupDlg::WM_LBUTTONUP\n");
      mouseDown_ = false;
      intptr_t clicked = 0;
      {
        Lock paint(paintLock);
        // While this is set, OnCommand queues the commands that clicks raise instead of running
        // them, because the paint lock is held and the control list is being walked.
        routingMouse_ = true;
        for (ButtonCtrlEx* c : view_.mouseControls) clicked += c->OnLButtonUp(x, y);
        routingMouse_ = false;
      }
      return clicked;
    }
    case platform::kMsgEraseBackground:
      // Reported as handled without erasing anything; the drawing is left to the painter in
      // OnPaint.
      return 1;
    case platform::kMsgTimer:
      if (wParam == kTimerCountdown) {
        OnCountdownTick();
      } else if (wParam == kTimerInstallProgress) {
        if (worker_) worker_->ReadInstallProgress();
      }
      return 0;
    case platform::kMsgClose:
      // Closing is only asked for here. The flow decides whether to confirm, and the window ends
      // later through the kEndDialog action.
      return OnClose();
    case platform::kMsgWindowLost:
      // Another client destroyed the window: the run stops as if closed,
      // and its report still goes out.
      windowLost_ = true;
      LogMessage("The setup window was destroyed from outside; the installer stops.");
      Dispatch({FlowEventKind::kDisplayLost});
      return 0;
    case platform::kMsgDestroy: {
      // The painting threads stop before the window they paint goes.
      BeginClosing();
      if (painter_) painter_->Join();
      window_ = nullptr;
      return 0;
    }
    default:
      return 0;
  }
}

intptr_t SetupDlg::OnCommand(uintptr_t wParam, intptr_t) {
  // The command id sits in the low 16 bits, so 0x00010005 gives id 5.
  const int id = int(wParam & 0xFFFF);
  if (routingMouse_) {
    // A click's command arrives while the controls are locked for the mouse
    // routing; its handler may open a modal box or a folder chooser, so it
    // runs once the routing is done.
    std::weak_ptr<int> alive = alive_;
    platform::GetWindowHost().PostTask([this, alive, id] {
      if (alive.lock()) HandleCommand(id);
    });
    // The answer is given before the command has run, so a queued id counts as handled even if
    // HandleCommand later finds it unknown.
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
  for (ButtonCtrlEx* c : view_.mouseControls) {
    // The path field is not among the mouse controls, so it is slipped in just before the browse
    // button. A stop holds either a button or, after a null button, the edit field.
    if (c == view_.browseButton && view_.pathEdit) order.push_back({nullptr, view_.pathEdit});
    order.push_back({c});
  }
  return order;
}

intptr_t SetupDlg::OnEnterKey() {
  // Enter acts through the button and not by dispatching the install event directly, so the
  // keyboard takes the control's own route.
  if (view_.installButton) view_.installButton->Press();
  return 1;
}

intptr_t SetupDlg::OnEscapeKey() {
  if (view_.closeButton) view_.closeButton->Press();
  return 1;
}

void SetupDlg::DescribeForAccessibility(std::vector<platform::AccessibleItem>* items,
                                        std::vector<CommonCtrl*>* controls) {
  // The install button is null until the controls are built, and then there is nothing to
  // describe.
  if (!view_.installButton) return;
  for (CommonCtrl* c : std::initializer_list<CommonCtrl*>{view_.noteLabel, view_.statusLabel}) {
    items->push_back(c->Describe());
    items->back().live = c == view_.statusLabel;  // the countdown
    controls->push_back(c);
  }
  if (painter_) {
    const size_t before = items->size();
    painter_->DescribePaintedTexts(items);
    // Items and controls must stay parallel, index by index. Painted texts have no control behind
    // them, so nulls fill their places: if the painter adds 3 items to 2, controls grows from 2 to
    // 5.
    controls->resize(controls->size() + (items->size() - before), nullptr);
  }
  for (ButtonCtrlEx* c : view_.mouseControls) {
    items->push_back(c->Describe());
    controls->push_back(c);
  }
}

void SetupDlg::OnBtnClose() {
  FlowEvent event{FlowEventKind::kCloseAsked};
  // The reason travels with the event and tells this route from OnClose, which leaves it unset.
  event.reason = "botton";
  Dispatch(event);
}

void SetupDlg::OnBtnMinimize() { hwnd->Minimize(); }

void SetupDlg::OnToggleCustom() {
  bool show;
  {
    Lock paint(paintLock);
    // The control does not flip itself: the handler reads the old state and sets the opposite, as
    // the other toggles here do.
    show = !view_.customToggle->IsChecked();
    view_.customToggle->SetChecked(show);
  }
  view_.ShowOptions(show);
  // Only opening the panel is reported; folding it back sends the flow no event.
  if (show) Dispatch({FlowEventKind::kOptionsOpened});
}

void SetupDlg::OnToggleAccept() {
  Lock paint(paintLock);
  const bool accepted = !view_.acceptCheck->IsChecked();
  view_.acceptCheck->SetChecked(accepted);
  // The install button is enabled exactly while the licence box is checked, so both change under
  // one lock.
  view_.installButton->SetEnabled(accepted);
}

void SetupDlg::OnToggleDesktopShortcut() {
  Lock paint(paintLock);
  const bool on = !view_.desktopShortcutCheck->IsChecked();
  view_.desktopShortcutCheck->SetChecked(on);
  // The choice goes into the report facts only when the user touches the box. The installation
  // itself reads the box again in StartPackage.
  record_.facts().desktopChoice = on;
}

void SetupDlg::OnToggleJoinProgram() {
  Lock paint(paintLock);
  const bool on = !view_.joinProgramCheck->IsChecked();
  view_.joinProgramCheck->SetChecked(on);
  record_.facts().joinChoice = on;
}

void SetupDlg::OnToggleLaunchAfter() {
  bool on;
  {
    Lock paint(paintLock);
    on = !view_.launchAfterCheck->IsChecked();
    view_.launchAfterCheck->SetChecked(on);
  }
  // The flow needs this later to choose its closing actions; it is told after the paint lock is
  // released.
  flow_.SetLaunchAfter(on);
}

void SetupDlg::OnLicenseLink() {
  // The version completes the base address, so it has to be appended before the parameters are
  // added around it.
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
  // The chooser starts at the nearest folder that exists; nothing is made
  // on disk for it. Its accept button carries the word its title names.
  const std::optional<std::string> chosen = platform::GetWindowHost().ChooseFolder(hwnd, Text(17), folder, Text(11), Text(6));
  if (!chosen) {
    LogMessage("OnBtnBrower()NULL == idl, error = %p", static_cast<void*>(nullptr));
    // A cancelled chooser leaves both the stored folder and the edit field as they were.
    return;
  }
  std::string path = *chosen;
  // The product gets a folder of its own: choosing /opt gives /opt/Name when the install folder
  // name is Name. A path that already contains the name is kept as chosen.
  if (path.find(GetInstallFolderName()) == std::string::npos) path = JoinPath(path, GetInstallFolderName());
  {
    std::lock_guard<std::mutex> hold(lock_);
    installFolder_ = path;
  }
  if (view_.pathEdit) view_.pathEdit->SetText(path);
}

// ---- the flow ----

void SetupDlg::Post(const FlowEvent& event) {
  RunOnWindow([this, event] { Dispatch(event); });
}

void SetupDlg::Dispatch(const FlowEvent& event) {
  // The actions are held in a local list, so one of them may dispatch again. The nested event and
  // its actions then finish before the rest of this list goes on.
  const std::vector<FlowAction> actions = flow_.Handle(event);
  for (const FlowAction& action : actions) RunAction(action);
}

void SetupDlg::RunAction(const FlowAction& action) {
  using A = FlowActionKind;
  switch (action.kind) {
    case A::kShowCountdown: {
      Lock paint(paintLock);
      if (view_.statusLabel) {
        std::string text = Text(53);
        // The text carries XXX where the seconds go; a value of 5 puts "5" there.
        ReplaceAll(text, "XXX", std::to_string(action.value));
        view_.statusLabel->SetText(text);
      }
      break;
    }
    case A::kStopCountdown:
      if (hwnd && !windowLost_) hwnd->KillTimer(kTimerCountdown);
      break;
    case A::kRunChecks: {
      const bool ok = CheckBeforeInstall();
      if (ok) {
        LogMessage("OnBtnInstall(OnInstall)");
        Lock paint(paintLock);
        // Bit 1 is the desktop shortcut and bit 2 the program, so both boxes checked give 3. The
        // value read from the registry is replaced only after the checks pass.
        cfgFlag_ = (view_.desktopShortcutCheck->IsChecked() ? 1 : 0) | (view_.joinProgramCheck->IsChecked() ? 2 : 0);
      }
      // The result is sent in both cases, so the flow learns of a refusal as well and can leave
      // its checking step.
      FlowEvent done{FlowEventKind::kChecksDone};
      done.ok = ok;
      Dispatch(done);
      break;
    }
    case A::kStartDownload:
      StartDownload();
      break;
    case A::kStartPackage:
      StartPackage();
      break;
    case A::kStartProgressTimer:
      if (hwnd && !windowLost_) hwnd->SetTimer(kTimerInstallProgress, timing.installProgressMs);
      break;
    case A::kStopProgressTimer:
      if (hwnd && !windowLost_) hwnd->KillTimer(kTimerInstallProgress);
      break;
    case A::kAskElevationRetry:
      AskElevationRetry();
      break;
    case A::kAskClose:
      AskClose();
      break;
    case A::kDismissBoxes:
      DismissBoxes();
      break;
    case A::kRecordInstallEnd:
      record_.RecordInstallEnd(action.ok, action.value);
      break;
    case A::kRecordStartFailure:
      record_.RecordStartFailure(action.value);
      break;
    case A::kShowThankYouPage:
      // Both values were taken in StartPackage before the package ran; asking now would find the
      // product already installed.
      ShowFinishWebPage(newInstall_, installedBefore_);
      break;
    case A::kLaunchProduct:
      // A value of 1 adds --runapp; any other value starts the product with --installmode alone.
      LaunchProduct(action.value == 1 ? " --installmode --runapp" : " --installmode");
      break;
    case A::kHideWindow: {
      // The closing flag is set before the window disappears, so waiting threads start to end
      // while the final report is still to come.
      BeginClosing();
      if (hwnd && !windowLost_) hwnd->Hide();
      break;
    }
    case A::kStopWork:
      if (worker_) worker_->Stop();
      break;
    case A::kSendFinalReport:
      StartExit();
      break;
    case A::kEndDialog:
      ended_ = true;
      if (hwnd) hwnd->EndDialog(0);
      break;
  }
}

int SetupDlg::Box(const std::function<int()>& show) {
  // The two events enclose the modal box, so the flow knows one is open while other messages keep
  // arriving. The closing event goes out before the caller dispatches the answer.
  Dispatch({FlowEventKind::kBoxOpened});
  const int answer = show();
  Dispatch({FlowEventKind::kBoxClosed});
  return answer;
}

void SetupDlg::OnCountdownTick() { Dispatch({FlowEventKind::kCountdownTick}); }

void SetupDlg::OnBtnInstall() {
  LogMessage("SetupDlg::OnBtnInstall, eInstall(%d).\n", flow_.page());
  Dispatch({FlowEventKind::kInstallPressed});
}

void SetupDlg::StartDownload() {
  // Starts the animation; it runs on from an earlier try unless that try
  // ended on the failed page.
  painter_->StartProducer();
  DownloadJob job;
  job.target = BuildTargetPath();
  // Without the resource the job keeps its empty manifest and is still handed to the worker.
  if (const auto manifest = platform::FindResource("XML", x64Install_ ? 502 : 501)) job.manifest = std::string(*manifest);
  worker_->StartDownload(std::move(job));
}

void SetupDlg::StartPackage() {
  painter_->StartProducer();
  const std::string target = BuildTargetPath();
  {
    std::lock_guard<std::mutex> hold(lock_);
    packagePath_ = target;
  }
  // Read once, before the first package run can change the machine. A second try after a refused
  // prompt keeps these first answers, which the thank-you page depends on.
  if (!packageFactsRead_) {
    packageFactsRead_ = true;
    installedBefore_ = IsProductInstalledBefore();
    newInstall_ = IsNewInstall(installFolder(), block_.caption, x64Install_);
  }
  PackageJob job;
  job.package = target;
  // A prompt is asked for only when the process does not already have administrator rights.
  job.elevationPrompt = !IsUserAdmin();
  job.command.channelName = ProgressChannelName(GetProductName());
  {
    Lock paint(paintLock);
    job.command.desktopShortcut = view_.desktopShortcutCheck->IsChecked();
  }
  job.command.installFolder = installFolder();
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Fills the option and source that OnInitDialog emptied. They stay set afterwards, and
    // LaunchProduct passes them on to the product.
    ParseFileNameParameters(modulePath, &option_, &source_);
    job.command.option = option_;
    job.command.source = source_;
  }
  LogMessage("Option: %s.\n", job.command.option.c_str());
  LogMessage("Source: %s.\n", job.command.source.c_str());
  worker_->StartPackage(std::move(job));
}

void SetupDlg::AskElevationRetry() {
  const std::string message = Text(89) + "\n" + Text(90) + "\n\n" + Text(91);
  const int answer =
      Box([&] { return MessageBoxAskSized(hwnd, block_.caption, message, Text(58), Text(22), 600, 260, kBoxFirstButton);
  });
  // The run may have begun closing while the box was open, so even a "try again" counts only if
  // the flow is not closing.
  const bool again = answer == kBoxFirstButton && !flow_.closing();
  record_.elevation().retryAfterRefusal = again;
  FlowEvent event{FlowEventKind::kRefusalAnswered};
  event.ok = again;
  Dispatch(event);
}

void SetupDlg::AskClose() {
  const int answer = Box([&] { return MessageBoxAsk(hwnd, GetProductName(), Text(92), Text(19), Text(20), kBoxSecondButton);
  });
  FlowEvent event{FlowEventKind::kCloseAnswered};
  // Only the first button confirms; any other way the box ends counts as staying.
  event.ok = answer == kBoxFirstButton;
  Dispatch(event);
}

void SetupDlg::DismissBoxes() {
  for (SkinMessageBox* box : SkinMessageBox::OpenBoxes()) {
    // Only boxes owned by this window are ended. The code given here becomes the answer that the
    // waiting Box call returns.
    if (box->hwnd && box->hwnd->owner() == hwnd) box->hwnd->EndDialog(kBoxOtherClose);
  }
}

bool SetupDlg::IsOsSupported() {
  uint32_t major = 0, minor = 0, build = 0;
  GetNtVersion(&major, &minor, &build);
  return IsOsSupportedFor(IsWindows7OrLater(), major, minor, build, GetSupportedOsMask());
}

// Runs the checks in order: architecture, system version, install folder, download folder, free
// space. The first that fails shows its own box and returns false, so the user sees one reason at
// a time.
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
  // The edit field wins over the stored folder, because typing there does not update
  // installFolder_ until this check accepts the text.
  const std::string typed = view_.pathEdit ? view_.pathEdit->GetText() : previous;

  // The folder is checked as the installation will use it, before anything
  // starts: a refusal names the folder and its reason, and the options panel
  // stays open for a correction. Nothing is cut or made on disk here.
  FolderLimits limits;
  // HOME is used when it is set and not empty; otherwise the account entry of the current user
  // supplies it. If neither exists, the limit stays unset.
  if (const char* home = std::getenv("HOME"); home && *home) {
    limits.home = home;
  } else if (const passwd* account = getpwuid(getuid())) {
    limits.home = account->pw_dir;
  }
  limits.mainExe = x64Install_ ? GetMainExeX64() : GetMainExeX86();
  limits.channelName = ProgressChannelName(GetProductName());
  limits.admin = IsUserAdmin();
  const FolderCheck check = CheckInstallFolder(typed, limits);
  if (!check.ok()) {
    MessageBoxOk(hwnd, caption, FolderRefusalMessage(check), Text(11));
    return false;
  }
  const std::string folder = check.folder;
  // The check may return the folder in another form than typed; the field then shows the form that
  // will be used.
  if (folder != typed && view_.pathEdit) view_.pathEdit->SetText(folder);
  {
    std::lock_guard<std::mutex> hold(lock_);
    installFolder_ = folder;
  }

  // Root will run what lands in the Downloads folder: a folder on the way
  // that another user may change is refused before anything is downloaded.
  const FolderChainCheck chain = CheckFolderChain(GetDownloadsSubPath(GetFolderPair(), false));
  if (chain.risk != FolderRisk::kNone) {
    LogMessage("Download folder refused (%s): %s.", chain.reason.c_str(), chain.folder.c_str());
    MessageBoxOk(hwnd, caption, DownloadFolderRefusalMessage(chain), Text(11));
    return false;
  }

  const uint64_t required = RequiredSpaceMB(block_.payloadSize, folder);
  const uint64_t freeMB = GetFreeSpaceMB(folder);
  LogMessage("FreeSpace Info : %lld MB in %s .", static_cast<long long>(freeMB), "");
  // The space must exceed the need: with 500 MB required, 500 MB free is refused and 501 passes.
  if (freeMB <= required) {
    MessageBoxOk(hwnd, caption, Text(35), Text(11));
    return false;
  }
  // Recorded only after all checks have passed, so a refused folder does not mark the path as
  // changed.
  if (folder != previous) record_.facts().installPathChanged = true;
  return true;
}

// ---- download ----

std::string SetupDlg::BuildTargetPath() const {
  const std::string ver = version();
  std::string name = GetProductName();
  if (!ver.empty()) name += "(" + ver + ")";
  name += ".exe";
  return GetDownloadsSubPath(GetFolderPair(), true, name);
}

// ---- finish ----

void SetupDlg::LaunchProduct(const std::string& arguments) {
  const std::string program = JoinPath(installFolder(), x64Install_ ? GetMainExeX64() : GetMainExeX86());
  ProductLaunch launch;
  // When no launch can be built, nothing is started and no message is shown; the closing line is
  // logged all the same.
  if (BuildProductLaunch(program, arguments, option(), source(), IsUserAdmin(), &launch, nullptr)) {
    const bool started = RunAsShellUser(launch.file, launch.parameters, "", kShowNormal);
    LogMessage("Run Vyx!!! %s  - %s \n", program.c_str(), launch.parameters.c_str());
    if (!started) {
      LogMessage("The product could not be started as the desktop user.");
      // As root with no desktop user nothing is started for anyone: the
      // user is told how to start the product instead.
      if (platform::IsRoot() && !platform::FindSessionUser()) {
        Box([&] { return MessageBoxOk(hwnd, block_.caption, StartFromMenuMessage(), Text(11)); });
      }
    }
  }
  LogMessage("Finish and Close Setup!");
}

UrlFacts SetupDlg::CurrentUrlFacts() const {
  // Gathered anew for each call, so an address carries the token, version and source as they are
  // at that moment.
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
  // The leading :: picks the free function. Without it the member of the same name would hide it
  // and the call would not compile.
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
  // The page is for new installs only; otherwise no browser is opened and the report keeps no
  // result for it.
  if (!newInstall) return false;
  std::string url = installedBefore ? GetThankYouUrlOld(x64Install_) : GetThankYouUrlNew(x64Install_);
  url += block_.versionText;
  LogMessage("ShowFinishWebPage : bNewFlag.\n");
  url = AppendClientParameters(url);
  // The kind is 2 when the product had been installed before and 1 when it had not, matching the
  // choice of base address above.
  url = AppendCampaignParameters(url, true, installedBefore ? 2 : 1, "");
  url = AppendSourceParameter(url);
  LogMessage("thankyou url: %s\n", url.c_str());
  const int result = ThankYouResultOf(platform::OpenUrl(url));
  record_.facts().thankYouResult = result;
  LogMessage("ShellExecute return : %d\n", result);
  return true;
}

// ---- shutdown ----

void SetupDlg::BeginClosing() {
  // Closing can pass through here several times, from hiding, destroying and the destructor, so
  // whatever is added must bear being repeated.
  figures_.closing = true;
  record_.StopWaiting();
}

intptr_t SetupDlg::OnClose() {
  Dispatch({FlowEventKind::kCloseAsked});
  return 1;
}

// The end of the run: the worker stops (a download is given up, a prompt or
// a package is ended), the final report goes out, and the dialog ends; all
// of it within the shutdown deadline, however the network and the package
// behave.
void SetupDlg::StartExit() {
  // Everything ends by this deadline, less a margin for the dialog's end.
  const auto reportDeadline = std::chrono::steady_clock::now() +
                              std::chrono::milliseconds(timing.shutdownMs - std::min(timing.shutdownMs / 5, 3000));
  // The margin is a fifth of the shutdown time, at most 3000 ms: 10000 ms leaves 8000 for the
  // report, and 20000 leaves 17000. The last callback posts its event, so the flow handles the end
  // of the report on the window thread and not on the record's.
  record_.Finish(
      flow_.facts(), reportDeadline,
      [this](RunRecord::Deadline deadline) {
        // The wait is bounded by the deadline the record passes in; a worker that overruns it is
        // logged and the report goes on without it.
        if (worker_ && !worker_->Join(deadline)) LogMessage("The install worker did not stop before the deadline.");
      },
      [this] { Post({FlowEventKind::kReportDone}); });
}
