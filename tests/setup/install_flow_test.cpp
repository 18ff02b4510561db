// The install flow on its own: no window, no threads, no network. Each case
// drives it to a stage with a few events, gives it one more event and checks
// the stage, the page, the look it applied and the actions it asked for.
// Events that arrive late or twice are part of the table.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "setup/install_flow.h"

namespace {

using A = FlowActionKind;
using K = FlowEventKind;
using S = FlowStage;

// The flag carries the outcome or answer of kChecksDone, kDownloadEnded, kCloseAnswered and
// kRefusalAnswered. For the other kinds used here it stays false and no row depends on it.
FlowEvent Ev(K kind, bool ok = false) { return FlowEvent(kind, ok); }
// The package's exit code decides: 0 is an installed product, and the rows with 3 and 137 end on
// the failed page. The flag ok is not set here, even for success.
FlowEvent Ended(int code) {
  FlowEvent e(K::kPackageEnded);
  e.code = code;
  return e;
}
// The package never ran, so this is no exit code. The number comes back unchanged as the value of
// kRecordStartFailure.
FlowEvent StartFailed(int code) {
  FlowEvent e(K::kPackageStartFailed);
  e.code = code;
  return e;
}
// A close that names its source. Ev(K::kCloseAsked) is the same event without a reason. The text
// is compared literally with facts().closeReason, so this spelling has to match the one the flow
// uses.
FlowEvent CloseButton() {
  FlowEvent e(K::kCloseAsked);
  e.reason = "botton";
  return e;
}

// A flow with a recorded look and a test clock: its countdown moves only on
// the ticks the test gives.
struct Harness {
  // Stays empty until the flow applies its first look. It is declared ahead of the flow because
  // members are built in that order and the flow's callback writes into it.
  std::vector<PageLook> looks;
  // The callback holds this harness's address, so a Harness must not be copied or moved. The 3 is
  // the number the countdown starts from.
  InstallFlow flow{[this](const PageLook& look) { looks.push_back(look); }, 3};

  // Returns the actions of the last event only; those of earlier events are dropped, and an empty
  // road gives an empty list. Nothing carries the actions out: the test itself supplies the event
  // that would follow, such as kChecksDone after kRunChecks.
  std::vector<FlowAction> Run(const std::vector<FlowEvent>& events) {
    std::vector<FlowAction> last;
    for (const FlowEvent& e : events) last = flow.Handle(e);
    return last;
  }
};

// The roads to each stage.
const std::vector<FlowEvent> kToChecking = {Ev(K::kInstallPressed)};
const std::vector<FlowEvent> kToDownloading = {Ev(K::kInstallPressed), Ev(K::kChecksDone, true)};
// Takes the road by value, so extending it leaves the shared constant as it was.
std::vector<FlowEvent> Then(std::vector<FlowEvent> road, std::vector<FlowEvent> more) {
  road.insert(road.end(), more.begin(), more.end());
  return road;
}
// These roads are built from one another when the program starts, in the order they are written. A
// road must therefore stand below the one it extends, or it would copy an empty list.
const std::vector<FlowEvent> kToStartingPackage = Then(kToDownloading, {Ev(K::kDownloadEnded, true)});
const std::vector<FlowEvent> kToInstalling = Then(kToStartingPackage, {Ev(K::kPackageStarted)});
// The refusal takes the place of kPackageStarted: the flow is still starting the package when it
// arrives.
const std::vector<FlowEvent> kToAskingElevation = Then(kToStartingPackage, {Ev(K::kElevationRefused)});
const std::vector<FlowEvent> kToDownloadFailed = Then(kToDownloading, {Ev(K::kDownloadEnded, false)});
const std::vector<FlowEvent> kToPackageFailed = Then(kToInstalling, {Ended(3)});
// Ends in kFinished only if SetLaunchAfter(false) was called before. By default the last event
// also launches the product and goes on to kClosing.
const std::vector<FlowEvent> kToFinished = {Ev(K::kInstallPressed), Ev(K::kChecksDone, true),
                                            Ev(K::kDownloadEnded, true), Ev(K::kPackageStarted), Ended(0)};

// What each way of closing asks for, in this order: the window is hidden before the work is
// stopped, and the report comes last. Both timers are stopped whether or not they run. The dialog
// itself ends later, when kReportDone arrives.
const std::vector<FlowAction> kClosing = {{A::kStopCountdown}, {A::kStopProgressTimer}, {A::kHideWindow},
                                          {A::kStopWork}, {A::kSendFinalReport}};
std::vector<FlowAction> Plus(std::vector<FlowAction> a, const std::vector<FlowAction>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Puts kind, value and flag of every action into one text, so a single comparison covers content
// and order and a failure prints both lists readably. {A::kRecordInstallEnd, 3, false} gives its
// name and "(3) "; with the flag set and value 0 it would be "(0,ok) ".
std::string Names(const std::vector<FlowAction>& actions) {
  std::string text;
  for (const FlowAction& a : actions) {
    text += std::string(FlowActionName(a.kind)) + "(" + std::to_string(a.value) + (a.ok ? ",ok" : "") + ") ";
  }
  return text;
}

// The road leads to the stage under test and event is the one being judged. Stage, page and
// actions are what must hold after that event, not before it.
struct Case {
  const char* name;
  std::vector<FlowEvent> road;
  FlowEvent event;
  S stage;
  int page;
  std::vector<FlowAction> actions;
};

// Late or repeated events must give an empty list and leave the stage alone. Refused checks lead
// back to where the button was pressed: kWaiting from the start page, kFailed from the failed
// page. What a retry does depends on what failed: after a failed download, passed checks start the
// download again, while after a failed package they go straight to kStartPackage.
TEST(InstallFlowTest, EveryStageAnswersEveryEvent) {
  // Several rows rest on the close question. An answer counts only while the question is open, so
  // a second answer or a second close changes nothing. The work goes on underneath: if the package
  // ends with 0 meanwhile, kDismissBoxes is asked for ahead of the closing actions. The failed and
  // finished pages close without asking. On the start page an open box or question also holds the
  // countdown.
  const std::vector<Case> cases = {
      // The start page.
      {"tick shows the seconds", {}, Ev(K::kCountdownTick), S::kWaiting, PageStart, {{A::kShowCountdown, 3}}},
      {"install checks first", {}, Ev(K::kInstallPressed), S::kChecking, PageStart,
       {{A::kStopCountdown}, {A::kRunChecks}}},
      {"options stop the countdown", {}, Ev(K::kOptionsOpened), S::kWaiting, PageStart, {{A::kStopCountdown}}},
      {"no tick after the options", {Ev(K::kOptionsOpened)}, Ev(K::kCountdownTick), S::kWaiting, PageStart, {}},
      {"a box pauses the countdown", {Ev(K::kBoxOpened)}, Ev(K::kCountdownTick), S::kWaiting, PageStart, {}},
      {"it goes on once the box closed", {Ev(K::kBoxOpened), Ev(K::kBoxClosed)}, Ev(K::kCountdownTick), S::kWaiting,
       PageStart, {{A::kShowCountdown, 3}}},
      {"close asks on the start page", {}, CloseButton(), S::kWaiting, PageStart, {{A::kAskClose}}},
      {"no tick under the close question", {CloseButton()}, Ev(K::kCountdownTick), S::kWaiting, PageStart, {}},
      {"No keeps the window", {CloseButton()}, Ev(K::kCloseAnswered, false), S::kWaiting, PageStart, {}},
      {"Yes closes", {CloseButton()}, Ev(K::kCloseAnswered, true), S::kClosing, PageStart, kClosing},
      {"a second answer is late", {CloseButton(), Ev(K::kCloseAnswered, false)}, Ev(K::kCloseAnswered, true),
       S::kWaiting, PageStart, {}},
      {"a second close while asking", {CloseButton()}, CloseButton(), S::kWaiting, PageStart, {}},
      {"a late download end", {}, Ev(K::kDownloadEnded, true), S::kWaiting, PageStart, {}},
      {"a late package end", {}, Ended(0), S::kWaiting, PageStart, {}},
      {"display lost", {}, Ev(K::kDisplayLost), S::kClosing, PageStart, kClosing},
      {"report done before closing", {}, Ev(K::kReportDone), S::kWaiting, PageStart, {}},
      // Checking.
      {"checks passed", kToChecking, Ev(K::kChecksDone, true), S::kDownloading, PageProgress, {{A::kStartDownload}}},
      {"checks refused", kToChecking, Ev(K::kChecksDone, false), S::kWaiting, PageStart, {}},
      {"install twice", kToChecking, Ev(K::kInstallPressed), S::kChecking, PageStart, {}},
      {"no countdown while checking", kToChecking, Ev(K::kCountdownTick), S::kChecking, PageStart, {}},
      // Downloading.
      {"download verified", kToDownloading, Ev(K::kDownloadEnded, true), S::kStartingPackage, PageProgress,
       {{A::kStartPackage}}},
      {"download failed", kToDownloading, Ev(K::kDownloadEnded, false), S::kFailed, PageFailed, {}},
      {"install pressed while downloading", kToDownloading, Ev(K::kInstallPressed), S::kDownloading, PageProgress,
       {}},
      {"close asks while downloading", kToDownloading, Ev(K::kCloseAsked), S::kDownloading, PageProgress,
       {{A::kAskClose}}},
      {"Yes stops the download", Then(kToDownloading, {Ev(K::kCloseAsked)}), Ev(K::kCloseAnswered, true),
       S::kClosing, PageProgress, kClosing},
      {"a package event while downloading", kToDownloading, Ended(0), S::kDownloading, PageProgress, {}},
      // Starting the package: the prompt.
      {"the package runs", kToStartingPackage, Ev(K::kPackageStarted), S::kInstalling, PageProgress,
       {{A::kStartProgressTimer}}},
      {"the prompt refused", kToStartingPackage, Ev(K::kElevationRefused), S::kAskingElevation, PageProgress,
       {{A::kAskElevationRetry}}},
      {"no start possible", kToStartingPackage, StartFailed(2), S::kFailed, PageFailed,
       {{A::kRecordStartFailure, 2}}},
      {"close during the prompt", Then(kToStartingPackage, {Ev(K::kCloseAsked)}), Ev(K::kCloseAnswered, true),
       S::kClosing, PageProgress, kClosing},
      // Asking after a refused prompt.
      {"Continue asks again", kToAskingElevation, Ev(K::kRefusalAnswered, true), S::kStartingPackage, PageProgress,
       {{A::kStartPackage}}},
      {"Abort closes", kToAskingElevation, Ev(K::kRefusalAnswered, false), S::kClosing, PageFinished, kClosing},
      {"a late refusal answer", Then(kToAskingElevation, {Ev(K::kRefusalAnswered, true)}),
       Ev(K::kRefusalAnswered, false), S::kStartingPackage, PageProgress, {}},
      // Installing.
      {"installed: page, product, close", kToInstalling, Ended(0), S::kClosing, PageFinished,
       Plus({{A::kStopProgressTimer},
             {A::kShowThankYouPage},
             {A::kRecordInstallEnd, 0, true},
             {A::kLaunchProduct, 1}},
            kClosing)},
      {"installed under the close question: the box goes with the window", Then(kToInstalling, {Ev(K::kCloseAsked)}),
       Ended(0), S::kClosing, PageFinished,
       Plus({{A::kStopProgressTimer},
             {A::kShowThankYouPage},
             {A::kRecordInstallEnd, 0, true},
             {A::kLaunchProduct, 1},
             {A::kDismissBoxes}},
            kClosing)},
      {"the package failed", kToInstalling, Ended(3), S::kFailed, PageFailed,
       {{A::kStopProgressTimer}, {A::kRecordInstallEnd, 3, false}}},
      {"the package was killed", kToInstalling, Ended(128 + 9), S::kFailed, PageFailed,
       {{A::kStopProgressTimer}, {A::kRecordInstallEnd, 137, false}}},
      {"Yes stops the package", Then(kToInstalling, {Ev(K::kCloseAsked)}), Ev(K::kCloseAnswered, true),
       S::kClosing, PageProgress, kClosing},
      {"a second package start", kToInstalling, Ev(K::kPackageStarted), S::kInstalling, PageProgress, {}},
      // Failed.
      {"try again after a failed download", kToDownloadFailed, Ev(K::kInstallPressed), S::kChecking, PageFailed,
       {{A::kStopCountdown}, {A::kRunChecks}}},
      {"checks refused on the failed page", Then(kToDownloadFailed, {Ev(K::kInstallPressed)}),
       Ev(K::kChecksDone, false), S::kFailed, PageFailed, {}},
      {"a failed download downloads again", Then(kToDownloadFailed, {Ev(K::kInstallPressed)}),
       Ev(K::kChecksDone, true), S::kDownloading, PageProgress, {{A::kStartDownload}}},
      {"a failed package runs again, no download", Then(kToPackageFailed, {Ev(K::kInstallPressed)}),
       Ev(K::kChecksDone, true), S::kStartingPackage, PageProgress, {{A::kStartPackage}}},
      {"close on the failed page asks nothing", kToPackageFailed, CloseButton(), S::kClosing, PageFailed, kClosing},
      {"a late package end on the failed page", kToPackageFailed, Ended(0), S::kFailed, PageFailed, {}},
      // Finished (the product is started only when asked for).
      {"close on the finished page", kToFinished, Ev(K::kCloseAsked), S::kClosing, PageFinished, kClosing},
      // Closing and after.
      {"no second close", Then(kToDownloading, {Ev(K::kCloseAsked), Ev(K::kCloseAnswered, true)}),
       Ev(K::kCloseAsked), S::kClosing, PageProgress, {}},
      {"a download end after the close", Then(kToDownloading, {Ev(K::kCloseAsked), Ev(K::kCloseAnswered, true)}),
       Ev(K::kDownloadEnded, true), S::kClosing, PageProgress, {}},
      {"display lost while closing", Then(kToDownloading, {Ev(K::kCloseAsked), Ev(K::kCloseAnswered, true)}),
       Ev(K::kDisplayLost), S::kClosing, PageProgress, {}},
      {"the report ends the dialog", Then(kToDownloading, {Ev(K::kDisplayLost)}), Ev(K::kReportDone), S::kEnded,
       PageProgress, {{A::kEndDialog}}},
      {"nothing after the end", Then(kToDownloading, {Ev(K::kDisplayLost), Ev(K::kReportDone)}),
       Ev(K::kReportDone), S::kEnded, PageProgress, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new flow for each row, so that no stage, countdown or open question is carried into the
    // next one.
    Harness h;
    // Must come before the road, whose last event decides between staying on the finished page and
    // closing. The row is found by its name: renamed in the table alone, it would run with the
    // default, be in kClosing already and get no actions for its close.
    if (std::string(c.name) == "close on the finished page") h.flow.SetLaunchAfter(false);
    h.Run(c.road);
    const std::vector<FlowAction> actions = h.flow.Handle(c.event);
    // Compared as text so that a failure shows the stage's name. One side is made a std::string so
    // that contents and not pointers are compared.
    EXPECT_EQ(FlowStageName(h.flow.stage()), std::string(FlowStageName(c.stage)));
    EXPECT_EQ(h.flow.page(), c.page);
    // Rows that never leave the start page may have no look at all. Where there is one, the last
    // must show the page the flow reports, or the window and the flow would disagree.
    if (!h.looks.empty()) {
      EXPECT_EQ(h.looks.back().page, c.page) << "the look follows the page";
    }
    EXPECT_EQ(Names(actions), Names(c.actions));
  }
}

TEST(InstallFlowTest, CountdownStartsTheInstallationAtZeroOnce) {
  Harness h;
  std::vector<int> shown;
  std::vector<FlowAction> last;
  // Starting from 3, four ticks show 3, 2, 1 and 0. The fourth does not wait for another tick: the
  // same call that shows 0 stops the countdown and asks for the checks. Since last is overwritten
  // each time, it holds just that call's actions afterwards.
  for (int i = 0; i < 4; ++i) {
    last = h.flow.Handle(Ev(K::kCountdownTick));
    for (const FlowAction& a : last) {
      if (a.kind == A::kShowCountdown) shown.push_back(a.value);
    }
  }
  EXPECT_EQ(shown, (std::vector<int>{3, 2, 1, 0}));
  EXPECT_EQ(Names(last), Names({{A::kShowCountdown, 0}, {A::kStopCountdown}, {A::kRunChecks}}));
  // Tells a start by the countdown from a pressed button; the road with kInstallPressed in the
  // next test leaves it false.
  EXPECT_TRUE(h.flow.autoStarted());
  EXPECT_TRUE(h.flow.Handle(Ev(K::kCountdownTick)).empty()) << "a tick after the start does nothing";
}

TEST(InstallFlowTest, LooksAndFactsFollowTheRoad) {
  Harness h;
  h.Run(kToFinished);
  // The fixed indexes below need these entries, so the test stops here if they are missing.
  // Further looks are allowed, which is why the final one is taken with back().
  ASSERT_GE(h.looks.size(), 3u);
  // Download, then the package on the same page with the install look, then
  // the finished page offering nothing (the product was started).
  EXPECT_EQ(h.looks[0].page, PageProgress);
  // The first look comes with the passed checks, not with the button: pressing it leaves the start
  // page up. The second has the same page and differs in downloadDone, so comparing pages alone
  // would miss the change.
  EXPECT_FALSE(h.looks[0].downloadDone);
  EXPECT_EQ(h.looks[1].page, PageProgress);
  EXPECT_TRUE(h.looks[1].downloadDone);
  EXPECT_EQ(h.looks.back().page, PageFinished);
  EXPECT_TRUE(h.looks.back().installSucceeded);
  EXPECT_EQ(h.flow.animationMode(), kAnimationAfterInstall);
  const FlowFacts facts = h.flow.facts();
  // The road holds no close event. The flow sets this reason itself when it closes after a
  // successful installation.
  EXPECT_EQ(facts.closeReason, "botton");
  EXPECT_TRUE(facts.runAfterInstall);
  EXPECT_FALSE(facts.autoStarted);

  // The finished page without the product started: its button starts it
  // and closes without a question.
  Harness stay;
  // Set before the road runs, because the package's end is where the flow looks at it.
  stay.flow.SetLaunchAfter(false);
  stay.Run(kToFinished);
  EXPECT_EQ(stay.flow.stage(), S::kFinished);
  // On this page the install button's event means starting the product. The value is 0 here, but 1
  // when the flow launches it by itself after the installation. The closing actions follow in the
  // same answer.
  EXPECT_EQ(Names(stay.flow.Handle(Ev(K::kInstallPressed))), Names(Plus({{A::kLaunchProduct, 0}}, kClosing)));
  // The two facts tell the launches apart: this one came from the page's button, so
  // runAfterInstall stays false.
  EXPECT_TRUE(stay.flow.facts().startedFromFinishPage);
  EXPECT_FALSE(stay.flow.facts().runAfterInstall);

  // A failed package: the failed look carries its message; closing reports
  // no close reason of the button unless the button was used.
  Harness failed;
  failed.Run(kToPackageFailed);
  EXPECT_EQ(failed.looks.back().page, PageFailed);
  // The text names the stage that failed: the package ran and ended with 3.
  EXPECT_EQ(failed.looks.back().failureText, kTextPackageFailed);
  EXPECT_FALSE(failed.looks.back().installSucceeded);
  // Goes on with the same flow. From the failed package the button and passed checks lead to
  // kStartingPackage without a download, so the failed start is expected there and its text
  // replaces the earlier one.
  failed.Run({Ev(K::kInstallPressed), Ev(K::kChecksDone, true), StartFailed(2)});
  EXPECT_EQ(failed.looks.back().failureText, kTextPackageNotStarted);
  // A lost display closes without a question or a reason, so the fact must stay empty even though
  // the flow has been through two failures.
  failed.Run({Ev(K::kDisplayLost)});
  EXPECT_EQ(failed.flow.facts().closeReason, "");
}

}  // namespace
