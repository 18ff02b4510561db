#pragma once
// The road of one installation as a plain state machine: no threads, no
// window, no network. Events go in (a countdown tick, Install pressed, the
// download or the package ended, a close asked and answered, the display
// lost); the page, the animation mode and the actions to run come out. The
// window thread owns the flow: workers hand their events over to it.
//
// One function changes the page: it logs "Setup page A => B" and applies the
// page's look (a callback the window gives) in the same step, so the page
// value and what the window shows never part.

#include <functional>
#include <string>
#include <vector>

#include "skin/setup_pages.h"

// Messages of the failed page beyond the download-failed text (language
// table ids).
inline constexpr int kTextPackageFailed = 93;      // the installation did not complete; where the log is
inline constexpr int kTextPackageNotStarted = 94;  // the installation could not be started

// Where the run stands.
enum class FlowStage {
  kWaiting,           // the start page: the countdown or the user decides
  kChecking,          // Install pressed: the window checks the system and the folder
  kDownloading,       // the worker downloads the package
  kStartingPackage,   // the package is being started (the elevation prompt may be up)
  kAskingElevation,   // the prompt was refused: the window asks whether to try again
  kInstalling,        // the package runs
  kFinished,          // the package ended well; the finished page
  kFailed,            // the download or the package failed; "Try Again"
  kClosing,           // the window is hidden; work stops and the final report goes out
  kEnded,             // the dialog has ended
};
const char* FlowStageName(FlowStage stage);

enum class FlowEventKind {
  kCountdownTick,        // timer 1
  kInstallPressed,       // the main button (or Enter)
  kChecksDone,           // ok: the system and the folder passed
  kOptionsOpened,        // the Custom panel opened: the countdown stops for good
  kBoxOpened,            // a message box opened over the window (the countdown pauses)
  kBoxClosed,
  kDownloadEnded,        // ok: verified; else failureText: 0 the download-failed text, or a text id
  kPackageStarted,       // the package runs (the prompt, if any, was approved)
  kElevationRefused,     // the prompt was dismissed
  kPackageStartFailed,   // failureText: why (no prompt could be shown, the file could not be started...)
  kPackageEnded,         // code: its exit code, 128 + signal when a signal ended it
  kRefusalAnswered,      // ok: Continue
  kCloseAsked,           // the close button, Alt+F4, Esc; reason: the close reason to report
  kCloseAnswered,        // ok: Yes
  kDisplayLost,          // the window was destroyed from outside or the display went away
  kReportDone,           // the final report was sent (or its deadline passed)
};
const char* FlowEventName(FlowEventKind kind);

struct FlowEvent {
  FlowEvent(FlowEventKind kind, bool ok = false) : kind(kind), ok(ok) {}  // NOLINT: events are built in place
  FlowEventKind kind;
  bool ok = false;
  int code = 0;         // kPackageEnded: the exit code; kPackageStartFailed: the cause's code
  int failureText = 0;  // kDownloadEnded, kPackageStartFailed
  std::string reason;   // kCloseAsked
};

enum class FlowActionKind {
  kShowCountdown,       // value: the seconds to show
  kStopCountdown,       // kill timer 1
  kRunChecks,           // check the system and the folder, then send kChecksDone
  kStartDownload,       // the worker downloads (the animation starts)
  kStartPackage,        // the worker starts the package (again)
  kStartProgressTimer,  // timer 101
  kStopProgressTimer,
  kAskElevationRetry,   // the refusal box; its answer comes back as kRefusalAnswered
  kAskClose,            // the close question; its answer comes back as kCloseAnswered
  kDismissBoxes,        // the window's open boxes close (no answer counts)
  kRecordInstallEnd,    // the run's record: the package ended (ok, value: its exit code)
  kRecordStartFailure,  // the run's record: the package could not be started (value: the cause's code)
  kShowThankYouPage,
  kLaunchProduct,       // value: 1 " --installmode --runapp" after the installation, 0 " --installmode"
  kHideWindow,
  kStopWork,            // the worker stops: download, prompt, package (its process group)
  kSendFinalReport,
  kEndDialog,
};
const char* FlowActionName(FlowActionKind kind);

struct FlowAction {
  FlowAction(FlowActionKind kind, int value = 0, bool ok = false) : kind(kind), value(value), ok(ok) {}  // NOLINT
  FlowActionKind kind;
  int value = 0;
  bool ok = false;
  bool operator==(const FlowAction& other) const {
    return kind == other.kind && value == other.value && ok == other.ok;
  }
};

// What a page looks like, beyond its number.
struct PageLook {
  int page = PageStart;
  bool downloadDone = false;      // the progress page follows the package, not the download
  bool installSucceeded = false;  // the finished page offers to start the product
  int failureText = 0;            // the failed page's message; 0: the download-failed text
};

// What the final report takes from the flow.
struct FlowFacts {
  bool autoStarted = false;
  bool startedFromFinishPage = false;
  bool runAfterInstall = true;
  std::string closeReason;  // empty: "other"
};

class InstallFlow {
 public:
  // Applies a page's look; called by the one function that changes the page.
  using ApplyLook = std::function<void(const PageLook& look)>;

  explicit InstallFlow(ApplyLook look, int countdownSeconds = 30);

  // Handles one event; returns the actions to run, in order.
  std::vector<FlowAction> Handle(const FlowEvent& event);

  // Choices the window reads from its controls as they change.
  void SetLaunchAfter(bool on) { launchAfter_ = on; }

  int page() const { return page_; }
  FlowStage stage() const { return stage_; }
  int animationMode() const { return animationMode_; }
  int failureText() const { return failureText_; }
  int secondsLeft() const { return secondsLeft_; }
  bool countdownRunning() const { return countdownRunning_; }
  int boxesOpen() const { return boxesOpen_; }
  bool confirming() const { return confirming_; }
  bool autoStarted() const { return autoStarted_; }
  bool startedFromFinishPage() const { return startedFromFinishPage_; }
  bool installSucceeded() const { return installSucceeded_; }
  bool packageVerified() const { return packageVerified_; }
  bool elevationRetried() const { return elevationRetried_; }
  bool runAfterInstall() const { return runAfterInstall_; }
  // The close reason the final report carries; empty: "other".
  const std::string& closeReason() const { return closeReason_; }
  bool closing() const { return stage_ == FlowStage::kClosing || stage_ == FlowStage::kEnded; }
  FlowFacts facts() const { return {autoStarted_, startedFromFinishPage_, runAfterInstall_, closeReason_}; }

 private:
  void SetPage(int page, bool downloadDone = false);
  void SetStage(FlowStage stage);
  void Install(std::vector<FlowAction>* out, bool automatic);
  void Fail(int failureText);
  void BeginClosing(std::vector<FlowAction>* out);

  ApplyLook look_;
  int page_ = -1;
  FlowStage stage_ = FlowStage::kWaiting;
  int animationMode_ = kAnimationStill;
  int failureText_ = 0;
  int secondsLeft_;
  bool countdownRunning_ = true;
  int boxesOpen_ = 0;
  bool confirming_ = false;
  bool autoStarted_ = false;
  bool startedFromFinishPage_ = false;
  bool installSucceeded_ = false;
  bool packageVerified_ = false;  // a verified package is kept for "Try Again"
  bool elevationRetried_ = false;
  bool launchAfter_ = true;
  bool runAfterInstall_ = true;
  std::string closeReason_;
};
