/*
 * Decides the next step of an installation from one event at a time and returns the actions the
 * caller has to run, in order. Handle checks the event against the current stage, so a worker's
 * result that arrives in another stage is dropped. Install, Fail and BeginClosing hold the
 * transitions that several events share. Actions that start work or ask a question are answered by
 * a later event, which moves the stage on.
 */
#include "setup/install_flow.h"

#include "log/log.h"

// The switch has no default, so a compiler that warns about unhandled enum values can point at a
// stage without a name; the final return serves values outside the enum.
const char* FlowStageName(FlowStage stage) {
  switch (stage) {
    case FlowStage::kWaiting:
      return "Waiting";
    case FlowStage::kChecking:
      return "Checking";
    case FlowStage::kDownloading:
      return "Downloading";
    case FlowStage::kStartingPackage:
      return "StartingPackage";
    case FlowStage::kAskingElevation:
      return "AskingElevation";
    case FlowStage::kInstalling:
      return "Installing";
    case FlowStage::kFinished:
      return "Finished";
    case FlowStage::kFailed:
      return "Failed";
    case FlowStage::kClosing:
      return "Closing";
    case FlowStage::kEnded:
      return "Ended";
  }
  return "Unknown";
}

const char* FlowEventName(FlowEventKind kind) {
  switch (kind) {
    case FlowEventKind::kCountdownTick:
      return "CountdownTick";
    case FlowEventKind::kInstallPressed:
      return "InstallPressed";
    case FlowEventKind::kChecksDone:
      return "ChecksDone";
    case FlowEventKind::kOptionsOpened:
      return "OptionsOpened";
    case FlowEventKind::kBoxOpened:
      return "BoxOpened";
    case FlowEventKind::kBoxClosed:
      return "BoxClosed";
    case FlowEventKind::kDownloadEnded:
      return "DownloadEnded";
    case FlowEventKind::kPackageStarted:
      return "PackageStarted";
    case FlowEventKind::kElevationRefused:
      return "ElevationRefused";
    case FlowEventKind::kPackageStartFailed:
      return "PackageStartFailed";
    case FlowEventKind::kPackageEnded:
      return "PackageEnded";
    case FlowEventKind::kRefusalAnswered:
      return "RefusalAnswered";
    case FlowEventKind::kCloseAsked:
      return "CloseAsked";
    case FlowEventKind::kCloseAnswered:
      return "CloseAnswered";
    case FlowEventKind::kDisplayLost:
      return "DisplayLost";
    case FlowEventKind::kReportDone:
      return "ReportDone";
  }
  return "Unknown";
}

const char* FlowActionName(FlowActionKind kind) {
  switch (kind) {
    case FlowActionKind::kShowCountdown:
      return "ShowCountdown";
    case FlowActionKind::kStopCountdown:
      return "StopCountdown";
    case FlowActionKind::kRunChecks:
      return "RunChecks";
    case FlowActionKind::kStartDownload:
      return "StartDownload";
    case FlowActionKind::kStartPackage:
      return "StartPackage";
    case FlowActionKind::kStartProgressTimer:
      return "StartProgressTimer";
    case FlowActionKind::kStopProgressTimer:
      return "StopProgressTimer";
    case FlowActionKind::kAskElevationRetry:
      return "AskElevationRetry";
    case FlowActionKind::kAskClose:
      return "AskClose";
    case FlowActionKind::kDismissBoxes:
      return "DismissBoxes";
    case FlowActionKind::kRecordInstallEnd:
      return "RecordInstallEnd";
    case FlowActionKind::kRecordStartFailure:
      return "RecordStartFailure";
    case FlowActionKind::kShowThankYouPage:
      return "ShowThankYouPage";
    case FlowActionKind::kLaunchProduct:
      return "LaunchProduct";
    case FlowActionKind::kHideWindow:
      return "HideWindow";
    case FlowActionKind::kStopWork:
      return "StopWork";
    case FlowActionKind::kSendFinalReport:
      return "SendFinalReport";
    case FlowActionKind::kEndDialog:
      return "EndDialog";
  }
  return "Unknown";
}

// The page is set directly and the callback is not called, so the start page's look is not applied
// from here.
InstallFlow::InstallFlow(ApplyLook look, int countdownSeconds)
    : look_(std::move(look)), page_(PageStart), secondsLeft_(countdownSeconds) {}

// The look is built from installSucceeded_ and failureText_ as they are now, so callers set those
// first. It is applied even when the page stays the same, since the other values may differ; only
// the log line depends on a change.
void InstallFlow::SetPage(int page, bool downloadDone) {
  const int old = page_;
  page_ = page;
  if (old != page) LogMessage("Setup page %s => %s", PageName(old), PageName(page));
  if (look_) look_(PageLook{page, downloadDone, installSucceeded_, failureText_});
}

void InstallFlow::SetStage(FlowStage stage) {
  if (stage_ == stage) return;
  LogMessage("Setup stage %s => %s", FlowStageName(stage_), FlowStageName(stage));
  stage_ = stage;
}

std::vector<FlowAction> InstallFlow::Handle(const FlowEvent& event) {
  std::vector<FlowAction> out;
  if (stage_ == FlowStage::kEnded) return out;
  using K = FlowEventKind;
  using A = FlowActionKind;
  switch (event.kind) {
    case K::kCountdownTick:
      // Paused while a box is open over the window; gone once the user took
      // over or the installation started.
      if (stage_ != FlowStage::kWaiting || !countdownRunning_ || boxesOpen_ > 0 || confirming_) break;
      // The value is shown before it is lowered. Starting from 30, the first tick shows 30, the
      // 31st shows 0 and brings the count to -1, which starts the installation.
      out.push_back({A::kShowCountdown, secondsLeft_});
      if (--secondsLeft_ >= 0) break;
      autoStarted_ = true;
      Install(&out, true);
      break;

    case K::kOptionsOpened:
      if (!countdownRunning_) break;
      // Nothing sets this flag again, so closing the panel does not resume the countdown.
      countdownRunning_ = false;
      out.push_back({A::kStopCountdown});
      break;

    case K::kInstallPressed:
      if (stage_ == FlowStage::kFinished && installSucceeded_) {
        startedFromFinishPage_ = true;
        // The launch is queued before the closing actions, so it runs before the window is hidden
        // and work is stopped.
        out.push_back({A::kLaunchProduct, 0});
        BeginClosing(&out);
      } else if (stage_ == FlowStage::kWaiting || stage_ == FlowStage::kFailed) {
        Install(&out, false);
      }
      break;

    case K::kChecksDone:
      if (stage_ != FlowStage::kChecking) break;
      if (!event.ok) {
        // Install changed the stage but not the page, so the page still tells where the user
        // pressed the button, and the stage goes back to match it.
        SetStage(page_ == PageFailed ? FlowStage::kFailed : FlowStage::kWaiting);
        break;
      }
      failureText_ = 0;
      if (packageVerified_) {
        // The verified package is kept: "Try Again" runs it again.
        animationMode_ = kAnimationRipple;
        SetStage(FlowStage::kStartingPackage);
        SetPage(PageProgress, true);
        out.push_back({A::kStartPackage});
      } else {
        animationMode_ = kAnimationStill;
        SetStage(FlowStage::kDownloading);
        SetPage(PageProgress, false);
        out.push_back({A::kStartDownload});
      }
      break;

    case K::kDownloadEnded:
      if (stage_ != FlowStage::kDownloading) break;
      if (!event.ok) {
        Fail(event.failureText);
        break;
      }
      // The flag is never cleared, so a later retry goes from the checks straight to the package.
      packageVerified_ = true;
      animationMode_ = kAnimationRipple;
      SetStage(FlowStage::kStartingPackage);
      SetPage(PageProgress, true);
      out.push_back({A::kStartPackage});
      break;

    case K::kPackageStarted:
      if (stage_ != FlowStage::kStartingPackage) break;
      SetStage(FlowStage::kInstalling);
      out.push_back({A::kStartProgressTimer});
      break;

    case K::kElevationRefused:
      if (stage_ != FlowStage::kStartingPackage) break;
      // Continue leads back to kStartingPackage, so another refusal brings the question up again.
      SetStage(FlowStage::kAskingElevation);
      out.push_back({A::kAskElevationRetry});
      break;

    case K::kRefusalAnswered:
      if (stage_ != FlowStage::kAskingElevation) break;
      elevationRetried_ = event.ok;
      if (event.ok) {
        SetStage(FlowStage::kStartingPackage);
        out.push_back({A::kStartPackage});
        break;
      }
      // A declined retry passes through the finished page with installSucceeded_ still false, and
      // closing starts in the same call.
      SetStage(FlowStage::kFinished);
      SetPage(PageFinished, true);
      closeReason_ = "botton";
      BeginClosing(&out);
      break;

    case K::kPackageStartFailed:
      if (stage_ != FlowStage::kStartingPackage) break;
      out.push_back({A::kRecordStartFailure, event.code});
      // A text of 0 would make the failed page show the download-failed message, so it is replaced
      // by the one for a package that did not start.
      Fail(event.failureText ? event.failureText : kTextPackageNotStarted);
      break;

    case K::kPackageEnded:
      if (stage_ != FlowStage::kInstalling) break;
      out.push_back({A::kStopProgressTimer});
      if (event.code != 0) {
        out.push_back({A::kRecordInstallEnd, event.code, false});
        Fail(kTextPackageFailed);
        break;
      }
      // Set before SetPage, whose look tells the finished page whether to offer the product.
      installSucceeded_ = true;
      out.push_back({A::kShowThankYouPage});
      out.push_back({A::kRecordInstallEnd, 0, true});
      animationMode_ = kAnimationAfterInstall;
      SetStage(FlowStage::kFinished);
      SetPage(PageFinished, true);
      // The choice is fixed at this moment; a later SetLaunchAfter does not alter what the report
      // says. With launching off, the flow stays on the finished page until the user acts.
      runAfterInstall_ = launchAfter_;
      if (!launchAfter_) break;
      out.push_back({A::kLaunchProduct, 1});
      if (confirming_ || boxesOpen_ > 0) {
        // The close question asked meanwhile goes with the window.
        confirming_ = false;
        out.push_back({A::kDismissBoxes});
      }
      closeReason_ = "botton";
      BeginClosing(&out);
      break;

    case K::kCloseAsked:
      if (closing() || confirming_) break;
      if (!event.reason.empty()) closeReason_ = event.reason;
      // In these two stages no download or package is running, so closing needs no question.
      if (stage_ == FlowStage::kFinished || stage_ == FlowStage::kFailed) {
        BeginClosing(&out);
        break;
      }
      confirming_ = true;
      out.push_back({A::kAskClose});
      break;

    case K::kCloseAnswered:
      if (!confirming_) break;
      // Cleared before the closing test, so the question counts as answered even when closing has
      // already begun.
      confirming_ = false;
      if (closing()) break;
      if (event.ok) {
        BeginClosing(&out);
      } else {
        // The user stays, so the reason given for this attempt must not turn up in a later report.
        closeReason_.clear();
      }
      break;

    case K::kBoxOpened:
      ++boxesOpen_;
      break;

    case K::kBoxClosed:
      // The count stops at 0; below that, the next box opened would not pause the countdown.
      if (boxesOpen_ > 0) --boxesOpen_;
      break;

    case K::kDisplayLost:
      if (closing()) break;
      // There is no one left to ask, so an open question is dropped and the empty reason is
      // reported as "other".
      closeReason_.clear();
      confirming_ = false;
      BeginClosing(&out);
      break;

    case K::kReportDone:
      // The stage moves on in the same step, so a second report event cannot queue kEndDialog
      // again.
      if (stage_ != FlowStage::kClosing) break;
      SetStage(FlowStage::kEnded);
      out.push_back({A::kEndDialog});
      break;
  }
  return out;
}

void InstallFlow::Install(std::vector<FlowAction>* out, bool automatic) {
  LogMessage("Install %s on %s.", automatic ? "started by the countdown" : "pressed", PageName(page_));
  // The flag is cleared before the checks run, so if they fail and the stage returns to kWaiting,
  // ticks no longer start an installation.
  countdownRunning_ = false;
  out->push_back({FlowActionKind::kStopCountdown});
  SetStage(FlowStage::kChecking);
  out->push_back({FlowActionKind::kRunChecks});
}

void InstallFlow::Fail(int failureText) {
  // Both values are written before SetPage, which hands them to the look; packageVerified_ is left
  // alone.
  failureText_ = failureText;
  installSucceeded_ = false;
  SetStage(FlowStage::kFailed);
  SetPage(PageFailed);
}

void InstallFlow::BeginClosing(std::vector<FlowAction>* out) {
  // The stage changes first, so results that arrive while the work is being stopped no longer
  // match and are dropped. The window is hidden before the work stops, and the report goes last;
  // the flow then waits for kReportDone.
  SetStage(FlowStage::kClosing);
  countdownRunning_ = false;
  out->push_back({FlowActionKind::kStopCountdown});
  out->push_back({FlowActionKind::kStopProgressTimer});
  out->push_back({FlowActionKind::kHideWindow});
  out->push_back({FlowActionKind::kStopWork});
  out->push_back({FlowActionKind::kSendFinalReport});
}
