#pragma once
// SetupDlg: the installer's one window and the state machine of the
// installation. The window half builds the skinned controls, routes the
// mouse, shows the pages and answers the commands; the controller half runs
// the road of one installation: countdown or Install → checks → download
// (install worker) → package installer run elevated with its progress read
// from the progress channel → thank-you page, product started → window
// closed → final statistics report.
//
// Threads: the window thread runs messages, commands and timers; the install
// worker downloads and runs the package; the start worker and the
// opening-report thread talk to the statistics record; the exit worker sends
// the final report; the painter's threads compose frames. Fields they share
// are atomics; control changes happen on the window thread under paintLock
// (RunOnWindow hands them over from workers); texts shared with workers are
// guarded by `lock_`.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "download/downloader.h"
#include "setup/package_version.h"
#include "setup/url_builders.h"
#include "skin/common_ctrl.h"
#include "skin/setup_painter.h"
#include "stats/install_stats.h"
#include "system/progress_channel.h"

enum SetupPage : int { PageStart = 0, PageProgress = 1, PageFinished = 2, PageFailed = 3 };
const char* PageName(int page);

// Command ids of the window's controls.
enum SetupCommand : int {
  kCmdClose = 1612,
  kCmdMinimize = 1613,
  kCmdInstall = 1614,
  kCmdCustom = 1615,
  kCmdAccept = 1616,
  kCmdLicense = 1617,
  kCmdBrowse = 1619,
  kCmdDesktopShortcut = 1620,
  kCmdJoinProgram = 1622,
  kCmdProgramLink = 1623,
  kCmdLaunchAfter = 1631,
};
inline constexpr int kTimerCountdown = 1;
inline constexpr int kTimerInstallProgress = 101;

inline constexpr int kSetupWidth = 622;
inline constexpr int kSetupHeight = 405;
inline constexpr int kOptionsHeight = 175;

// The controller's waits. Tests shorten them; the installer uses these.
struct SetupTiming {
  int countdownMs = 1000;         // timer 1
  int installProgressMs = 500;    // timer 101
  int downloadPollMs = 1000;      // the install worker's poll of the engine
  int afterDownloadMs = 2000;     // pause once the engine has ended
  int beforePackageMs = 1000;     // pause before the package installer starts
  int reportRetryMs = 500;        // between tries of a report
  int startWorkerWaitMs = 30000;  // the exit worker's wait for the start worker
  int tokenCheckerWaitMs = 2000;  // the start worker's wait for the token checker
};

// The block of facts about the package the window and the reports read:
// 4096 bytes, zero-filled, a marker, the payload size and fixed-width texts.
struct SetupDataBlock {
  char marker[8] = {'Q', 'M', 'S', 'E', 'T', 'U', 'P', '1'};
  uint64_t payloadSize = 0;  // bytes carried by the installer itself; none online
  char keyName[260] = {};
  char caption[260] = {};
  char versionText[64] = {};
  char releaseDate[64] = {};
  char productName[260] = {};
  char legalNotice[1024] = {};
  uint8_t reserved[4096 - 8 - 8 - 260 * 3 - 64 * 2 - 1024] = {};
};
static_assert(sizeof(SetupDataBlock) == 4096, "the setup data block is 4096 bytes");
// Copies text into a fixed-width field, cut to fit with its terminating zero.
void SetBlockText(char* field, size_t size, const std::string& text);
template <size_t N>
void SetBlockText(char (&field)[N], const std::string& text) {
  SetBlockText(field, N, text);
}

// The facts the final report carries, gathered over the run.
struct ExitFacts {
  std::atomic<bool> downloadEnded{false};
  std::atomic<bool> autoStarted{false};
  std::atomic<bool> startedFromFinishPage{false};
  std::atomic<bool> installPathChanged{false};
  std::atomic<bool> runAfterInstall{true};
  std::atomic<bool> joinChoice{true};
  std::atomic<bool> desktopChoice{true};
  std::atomic<int> thankYouResult{-1};
};

// The five facts of asking for administrator rights.
struct ElevationFlags {
  std::atomic<bool> requested{false};
  std::atomic<bool> retryAfterRefusal{false};
  std::atomic<bool> installerStarted{false};
  std::atomic<bool> requestReturned{false};
  std::atomic<bool> refused{false};
};

// The thank-you result of an OpenUrl outcome: 42 when the page was handed to
// the browser (a result above 32 means success), else a value of 32 or less
// naming the failure: 2 no URL handler, 5 not allowed, 8 out of memory, 31
// anything else (no handler accepted the address).
int ThankYouResultOf(int openUrlResult);

class SetupDlg : public CommonDlg {
 public:
  SetupDlg();
  ~SetupDlg() override;

  // What the controller is started with; set before the window is created.
  SetupTiming timing;
  std::string modulePath;  // the installer's own file; empty: the running program

  // CommonDlg hooks (window thread).
  intptr_t OnInitDialog(WindowHandle window) override;
  intptr_t OnMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) override;
  intptr_t OnCommand(uintptr_t wParam, intptr_t lParam) override;
  void OnPaint() override;
  // Keyboard: Tab goes through `mouseControls`, with the folder entry in its
  // place before the folder button; Enter with no focused control presses
  // the install button, Esc the close button (each only while it is shown
  // and enabled).
  std::vector<FocusStop> FocusOrder() override;
  intptr_t OnEnterKey() override;
  intptr_t OnEscapeKey() override;
  void DescribeForAccessibility(std::vector<platform::AccessibleItem>* items,
                                std::vector<CommonCtrl*>* controls) override;

  // Window half.
  void EnterPage(int page);
  void ShowOptions(bool show);
  void OnBtnClose();
  void OnBtnMinimize();
  void OnToggleCustom();
  void OnToggleAccept();
  void OnLicenseLink();
  void OnBtnBrower();
  void OnToggleDesktopShortcut();
  void OnToggleJoinProgram();
  void OnProgramLink();
  void OnToggleLaunchAfter();
  // The close request: asks on the start and progress pages, then hides the
  // window and runs the exit worker, which ends the dialog.
  intptr_t OnClose();

  // Controller half.
  void OnCountdownTick();
  void OnBtnInstall();
  bool CheckBeforeInstall();
  bool IsOsSupported();
  void DoInstall();
  int DownloadCallback(int event, intptr_t value1, intptr_t value2);
  void RunPackageInstaller();
  void OnProgressTimer();
  bool SetProgress(int kind, long value);
  void LaunchProduct(const std::string& arguments);
  bool ShowFinishWebPage(bool newInstall, bool installedBefore);
  std::string AppendClientParameters(const std::string& url) const;
  std::string AppendCampaignParameters(const std::string& url, bool popup, int kind, const std::string& extra) const;
  std::string AppendSourceParameter(const std::string& url) const;
  bool ReadPackageVersion();
  std::string BuildTargetPath() const;

  // State read by tests and painters.
  // The window while it exists; any thread.
  WindowHandle window() const { return window_.load(); }
  int page() const { return figures_.page.load(); }
  int percent() const { return figures_.ringPercent.load(); }
  int progress() const { return figures_.installPermille.load(); }
  bool closing() const { return figures_.closing.load(); }
  std::string installFolder() const;
  std::string packagePath() const;
  std::string option() const;
  std::string source() const;
  std::string statisticsSource() const;
  std::string version() const;
  int cfgFlag() const { return cfgFlag_.load(); }
  int installType() const { return installType_; }
  const SetupDataBlock& dataBlock() const { return block_; }
  const ExitFacts& exitFacts() const { return exit_; }
  const ElevationFlags& elevation() const { return elevation_; }
  std::string closeReason() const;
  // The text of the last refusal the window showed (the folder check).
  InstallStats* stats() const { return stats_.get(); }

  // Controls (window thread; painters read them under paintLock).
  ButtonColorCtrlEx* installButton = nullptr;
  StaticCtrl* logoPicture = nullptr;
  StaticCtrl* statusLabel = nullptr;
  ButtonCtrlEx* closeButton = nullptr;
  ButtonCtrlEx* minimizeButton = nullptr;
  StaticCtrl* titleLogo = nullptr;
  StaticCtrl* titleLogoAlt = nullptr;
  StaticCtrl* noteLabel = nullptr;
  CheckButtonCtrlEx* customToggle = nullptr;
  CheckButtonCtrlEx* acceptCheck = nullptr;
  HyLinkCtrlEx* licenseLink = nullptr;
  platform::Widget* pathEdit = nullptr;
  ButtonCtrlEx* browseButton = nullptr;
  CheckButtonCtrlEx* desktopShortcutCheck = nullptr;
  CheckButtonCtrlEx* launchAfterCheck = nullptr;
  CheckButtonCtrlEx* joinProgramCheck = nullptr;
  HyLinkCtrlEx* programLink = nullptr;
  std::vector<ButtonCtrlEx*> mouseControls;
  std::vector<CommonCtrl*> paintControls;
  int autoStartSeconds = 30;

 private:
  void SetPage(int page);  // the one place the page changes; logs "A => B"
  intptr_t HandleCommand(int id);
  void BuildControls();
  void MakePainter();
  void CreateFonts();
  void FillDataBlock();
  void ReadCfgFlag();
  void StartOpeningReport();
  void StartStartWorker();
  void StartInstallWorker();
  void ExitWorker();
  FinalFacts GatherFinalFacts() const;
  UrlFacts CurrentUrlFacts() const;
  // Runs fn on the window thread: at once when called there, else queued
  // (fn is dropped when the window has gone before it runs).
  void RunOnWindow(std::function<void()> fn);
  // Sleeps up to ms; returns false at once when the window is closing.
  bool WaitUnlessClosing(int ms);
  void DestroyDownloaderLater(IDownloader* engine);
  void FailDownloadPage();
  void RequestClose(const std::string& reason);

  SetupFigures figures_;
  std::atomic<WindowHandle> window_{nullptr};
  std::unique_ptr<SetupPainter> painter_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);

  mutable std::mutex lock_;  // the texts below
  std::string installFolder_;
  std::string packagePath_;
  std::string option_;
  std::string source_;
  std::string statisticsSource_;
  std::string version_ = "1.0.0.1";
  std::string versionDigits_;
  std::string closeReason_;

  SetupDataBlock block_;
  bool x64Install_ = false;
  int installType_ = 0;
  std::atomic<int> cfgFlag_{-1};
  std::unique_ptr<InstallStats> stats_;

  // Download state.
  std::mutex engineLock_;  // engine_ between the install worker and painters
  IDownloader* engine_ = nullptr;
  std::atomic<bool> installStarted_{false};
  std::atomic<bool> downloadSucceeded_{false};
  std::atomic<bool> usingCdn_{false};
  std::atomic<int> downloadError_{0};
  std::atomic<bool> downloadRecorded_{true};
  std::string downloadErrorName_;  // under lock_

  // Package installation.
  ProgressChannel channel_;
  InstallProgress installProgress_;
  std::atomic<bool> installSucceeded_{true};
  std::atomic<bool> installerRunDone_{false};
  ElevationFlags elevation_;
  ExitFacts exit_;

  std::atomic<bool> startWorkerDone_{true};
  std::atomic<bool> exitDone_{false};
  std::atomic<bool> closeStarted_{false};
  std::atomic<bool> confirming_{false};
  std::atomic<bool> installWorkerBusy_{false};
  bool mouseDown_ = false;
  bool routingMouse_ = false;  // window thread
  bool finishedStyled_ = false;

  FontHandle labelFont_ = nullptr;
  FontHandle noteFont_ = nullptr;
  FontHandle buttonFont_ = nullptr;
  FontHandle linkHoverFont_ = nullptr;
  std::vector<std::unique_ptr<CommonCtrl>> controls_;

  std::mutex threadsLock_;
  std::thread openingReport_;
  std::thread startWorker_;
  std::thread installWorker_;
  std::thread exitWorker_;
  std::vector<std::thread> disposers_;
  std::mutex closingLock_;
  std::condition_variable closingChanged_;
};
