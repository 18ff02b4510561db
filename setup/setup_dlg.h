#pragma once
// SetupDlg: the installer's one window, the adapter between the window layer
// and the parts that run one installation:
// - the flow (setup/install_flow.h): the road as a state machine; it decides
//   the page and what to do next. Window thread only.
// - the worker (setup/install_worker.h): the download and the package
//   installer on a thread of its own; its events come back to the flow
//   through the window thread's queue.
// - the run's record (setup/run_record.h): the statistics and the facts the
//   final report carries.
// SetupDlg builds the controls, applies the page looks the flow asks for,
// routes the mouse and keys, runs the flow's actions (boxes, timers, the
// thank-you page, the product's start) and holds no page decision of its
// own. It starts no thread of its own: the worker and the record run theirs,
// the painters theirs.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "setup/install_flow.h"
#include "setup/install_worker.h"
#include "setup/package_version.h"
#include "setup/run_record.h"
#include "setup/setup_view.h"
#include "setup/url_builders.h"
#include "skin/common_ctrl.h"
#include "skin/setup_painter.h"
#include "stats/install_stats.h"
#include "system/progress_channel.h"


inline constexpr int kTimerCountdown = 1;
inline constexpr int kTimerInstallProgress = 101;


// The controller's waits. Tests shorten them; the installer uses these.
struct SetupTiming {
  int countdownMs = 1000;         // timer 1
  int installProgressMs = 500;    // timer 101
  int downloadPollMs = 1000;      // the install worker's poll of the engine
  int afterDownloadMs = 2000;     // pause once the engine has ended
  int beforePackageMs = 1000;     // pause before the package installer starts
  int packageGraceMs = 3000;      // SIGTERM → SIGKILL when the package is stopped
  int reportRetryMs = 500;        // between tries of a report
  int startWorkerWaitMs = 30000;  // the final report's wait for the token check
  int tokenCheckerWaitMs = 2000;  // the token check's wait for the token checker
  int shutdownMs = 25000;         // from the close to the dialog's end, at most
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

  // The page's look (window thread, under paintLock): what the flow's one
  // page change applies, to the view and the painters' figures.
  void ApplyPageLook(const PageLook& look);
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
  // A close request (Alt+F4, the close button, Esc): the flow decides
  // whether to ask.
  intptr_t OnClose();

  // The flow's events and checks (window thread).
  void OnCountdownTick();
  void OnBtnInstall();
  bool CheckBeforeInstall();
  bool IsOsSupported();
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
  // Whether the dialog has ended (the final report has been sent or given up).
  bool ended() const { return ended_.load(); }
  std::string installFolder() const;
  std::string packagePath() const;
  std::string option() const;
  std::string source() const;
  std::string statisticsSource() const;
  std::string version() const;
  int cfgFlag() const { return cfgFlag_.load(); }
  int installType() const { return installType_; }
  const SetupDataBlock& dataBlock() const { return block_; }
  const ExitFacts& exitFacts() const { return record_.facts(); }
  const ElevationFlags& elevation() const { return record_.elevation(); }
  InstallStats* stats() const { return record_.stats(); }
  // The flow; window thread only.
  const InstallFlow& flow() const { return flow_; }

  // The controls and page looks (window thread; painters read them under
  // paintLock).
  SetupView& view() { return view_; }

 private:
  // Hands an event to the flow and runs the actions it gives. Window thread.
  void Dispatch(const FlowEvent& event);
  // The failed page's message for a text id of the flow.
  std::string FailureMessage(int textId) const;
  void RunAction(const FlowAction& action);
  // Queues an event for the window thread. Any thread.
  void Post(const FlowEvent& event);
  intptr_t HandleCommand(int id);
  void MakePainter();
  void FillDataBlock();
  void ReadCfgFlag();
  void StartDownload();
  void StartPackage();
  void AskElevationRetry();
  void AskClose();
  void DismissBoxes();
  void StartExit();
  // The window is closing: its painting stops at the next frame and the
  // record's waits end at once. Any number of times.
  void BeginClosing();
  UrlFacts CurrentUrlFacts() const;
  // Runs fn on the window thread: at once when called there, else queued
  // (fn is dropped when the window has gone before it runs).
  void RunOnWindow(std::function<void()> fn);
  // A message box over the window: the flow knows it is open.
  int Box(const std::function<int()>& show);

  SetupFigures figures_;
  std::atomic<WindowHandle> window_{nullptr};
  std::unique_ptr<SetupPainter> painter_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  InstallFlow flow_;
  RunRecord record_;
  std::unique_ptr<InstallWorker> worker_;
  SetupView view_;

  mutable std::mutex lock_;  // the texts below
  std::string installFolder_;
  std::string packagePath_;
  std::string option_;
  std::string source_;
  std::string statisticsSource_;
  std::string version_ = "1.0.0.1";
  std::string versionDigits_;

  SetupDataBlock block_;
  bool x64Install_ = false;
  int installType_ = 0;
  std::atomic<int> cfgFlag_{-1};
  bool installedBefore_ = false;  // read before the package's first run
  bool newInstall_ = false;
  bool packageFactsRead_ = false;

  std::atomic<bool> ended_{false};
  std::atomic<bool> windowLost_{false};
  bool mouseDown_ = false;
  bool routingMouse_ = false;  // window thread
};
