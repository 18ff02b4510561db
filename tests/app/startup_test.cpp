/*
 * Checks the installer's start in two ways. The StartupTest cases run the built program as a child
 * process with a temporary home folder and no display, then judge it by its exit code and log
 * file. The StartupSequenceTest cases call the startup functions inside the test process, where
 * hooks can record the order of the steps. State kept in a process matters only to the second
 * group, since each child starts afresh.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/utsname.h>

#include <regex>
#include <string>

#include "entry/startup.h"
#include "platform/instance_lock.h"
#include "tests/support/test_support.h"

namespace {

// The mode the start lines must name on this machine, read from the kernel
// here: only x86-64 and Itanium processors make a 64-bit system.
std::string MachineMode() {
  utsname u{};
  // This text is no valid mode, so a failing uname shows up as a mismatch in the tests that use
  // it.
  if (uname(&u) != 0) return "(uname failed)";
  const std::string machine = u.machine;
  // Every other machine name counts as x86 here, including 64-bit ones such as aarch64.
  return machine == "x86_64" || machine == "ia64" ? "x64" : "x86";
}

// Runs the real installer with HOME pointing at a fresh folder.
class StartupTest : public ::testing::Test {
 protected:
  // Returns the program's exit code. The blank display variables make the run end at the line in
  // kNoDisplayLine instead of opening a window, and the blank settings variables keep the caller's
  // environment out of the result.
  int Run(const std::vector<std::string>& extraArgs = {}) {
    std::vector<std::string> argv = {qmtest::BuiltProgram("entry/quillmoor-setup")};
    argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
    return qmtest::RunProgram(argv, {"HOME=" + home_.path(), "XDG_CONFIG_HOME=", "QM_WINDOWS_VERSION=", "DISPLAY=",
                                     "WAYLAND_DISPLAY="});
  }
  std::string LogPath() const { return home_.Sub("Documents/Tallowcrest/Quillmoor/Log/install.log"); }
  void WriteDebugSettings(const std::string& text) { qmtest::WriteFileBytes(home_.Sub("Documents/VyxDebugConfig.ini"), text); }

  qmtest::TempDir home_;
};

// Carries a fixed 00:00:00 instead of the real time, so tests can search for it literally to find
// where a run begins.
const std::string kSeparator = "\r\n\r\n----------------------------------------\r\n00:00:00 : Init Log OK.\r\n";
// A regular expression fragment, unlike the separator, because these lines carry the real date and
// time.
const std::string kStamp = "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d : ";
// Built from kStamp, so it has to stay below it: globals in one file are initialised from top to
// bottom.
const std::string kStartLines =
    kStamp + "Setup Init\\. Version 1\\.0\\.6\\.0\r\n" + kStamp + "System Mode : " + MachineMode() + "\r\n";
// Without a display the installer shows and installs nothing and says why.
const std::string kNoDisplayLine = kStamp + "Setup window not created: cannot open a display: [^\r\n]+\r\n";

TEST_F(StartupTest, FirstStartCreatesLogAndSecondAppends) {
  ASSERT_EQ(Run({"--anything", "goes here"}), 0);  // the command line is ignored
  const std::string first = qmtest::ReadFileBytes(LogPath());
  // The separator is literal text, so its dots are escaped before it joins the expression.
  // regex_match must cover the whole log, which means that any additional line fails the test.
  EXPECT_TRUE(std::regex_match(first, std::regex(std::regex_replace(kSeparator, std::regex("[.]"), "\\.") + kStartLines +
                                                  kNoDisplayLine)))
      << first;
  ASSERT_EQ(Run(), 0);
  const std::string both = qmtest::ReadFileBytes(LogPath());
  // The second run must leave the first run's bytes as they were.
  ASSERT_EQ(both.substr(0, first.size()), first);
  // The new block has to begin exactly where the first run ended, with nothing between them.
  EXPECT_EQ(both.find(kSeparator, first.size()), first.size());
}

// Only the value 1 under [root] turns the mode on. Section and key ignore case, and blanks and
// CRLF line ends are accepted. An empty or garbled file counts as off and must not stop the
// installer.
TEST_F(StartupTest, TestModeLineOnlyForValueOne) {
  struct Case {
    const char* settings;
    bool testMode;
  };
  const Case cases[] = {
      {"[root]\nsetup_test_mode=1\n", true},
      {"[ROOT]\r\n Setup_Test_Mode = 1 \r\n", true},
      {"[root]\nsetup_test_mode=2\n", false},
      {"[other]\nsetup_test_mode=1\n", false},
      {"", false},
      {"\x01\xff garbage [[[ = \n=1\n[root\nsetup_test_mode", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    WriteDebugSettings(c.settings);
    ASSERT_EQ(Run(), 0);
    const std::string log = qmtest::ReadFileBytes(LogPath());
    // The log grows with each row, so only the part from the last separator on belongs to this
    // run. Searching the whole log would find the line left by an earlier row.
    const std::string lastRun = log.substr(log.rfind(kSeparator));
    const bool hasLine = lastRun.find(" : Test Mode : true\r\n\r\n") != std::string::npos;
    EXPECT_EQ(hasLine, c.testMode) << lastRun;
  }
}

TEST_F(StartupTest, UnwritableDocumentsLeavesInstallerRunningWithoutLog) {
  // Mode 0555 lets the folder be read and entered but not written, so the log's subfolders cannot
  // be created in it.
  ASSERT_EQ(mkdir(home_.Sub("Documents").c_str(), 0555), 0);
  std::vector<std::string> argv = {qmtest::BuiltProgram("entry/quillmoor-setup")};
  if (geteuid() == 0) {
    // Root writes through folder permissions: run the installer as an ordinary user.
    ASSERT_EQ(chmod(home_.path().c_str(), 0755), 0);
    // The setpriv arguments go in front, so that it drops to user and group 65534 and then starts
    // the installer. The home folder was opened to 0755 above because that user has to pass
    // through it.
    argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  }
  EXPECT_EQ(qmtest::RunProgram(argv, {"HOME=" + home_.path(), "XDG_CONFIG_HOME=", "DISPLAY=", "WAYLAND_DISPLAY="}), 0);
  EXPECT_FALSE(qmtest::FileExists(LogPath()));
}

TEST_F(StartupTest, DocumentsBlockedByAFileLeavesInstallerRunningWithoutLog) {
  // A plain file where the folder belongs blocks even root, so this case needs no change of user.
  qmtest::WriteFileBytes(home_.Sub("Documents"), "not a folder");
  EXPECT_EQ(Run(), 0);
  EXPECT_FALSE(qmtest::FileExists(LogPath()));
}

// A copy started while this user's installer runs ends at once with its own
// line; the lock is the running one's (held here, in the test process, as
// the first installer holds it) and goes with it. Another user's installer
// has its own lock and is not held up.
TEST_F(StartupTest, SecondCopyOfTheSameUserEndsWithItsOwnLine) {
  qmtest::TempDir runtime;
  ASSERT_EQ(chmod(runtime.path().c_str(), 0700), 0);
  // The lock below is taken in the test process, so this process needs the same runtime folder
  // that env gives the child; otherwise the two would not meet on one lock.
  qmtest::ScopedEnv runtimeEnv("XDG_RUNTIME_DIR", runtime.path().c_str());
  const std::vector<std::string> env = {"HOME=" + home_.path(), "XDG_CONFIG_HOME=", "DISPLAY=", "WAYLAND_DISPLAY=",
                                        "XDG_RUNTIME_DIR=" + runtime.path()};
  const std::string program = qmtest::BuiltProgram("entry/quillmoor-setup");
  const std::regex second(kStamp + "Another installer is already running \\(lock " + runtime.path() +
                          "/[^)]+\\): this one ends\\.\r\n");
  {
    // Uses the installer's own lock name. The enclosing block sets its lifetime: the lock is
    // released at the closing brace, before the last run.
    platform::InstanceLock first(InstallerLockName());
    ASSERT_EQ(first.state(), platform::InstanceLock::State::kHeld) << first.error();
    // Finding another copy running is not an error, so the exit code is still 0.
    ASSERT_EQ(qmtest::RunProgram({program}, env), 0);
    const std::string log = qmtest::ReadFileBytes(LogPath());
    EXPECT_TRUE(std::regex_search(log, second)) << log;
    EXPECT_EQ(log.find("Setup window not created"), std::string::npos) << "the second copy went on";

    // Only root can start a program as another user; for anyone else this part is skipped.
    if (geteuid() == 0) {
      qmtest::TempDir otherHome;
      // The other user must own its home folder to be able to write the log that is read below.
      ASSERT_EQ(chown(otherHome.path().c_str(), 65534, 65534), 0);
      EXPECT_EQ(qmtest::RunProgram({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", program},
                                   {"HOME=" + otherHome.path(), "XDG_CONFIG_HOME=", "DISPLAY=", "WAYLAND_DISPLAY=",
                                    "XDG_RUNTIME_DIR=" + runtime.path()}),
                0);
      const std::string otherLog = qmtest::ReadFileBytes(otherHome.Sub("Documents/Tallowcrest/Quillmoor/Log/install.log"));
      EXPECT_NE(otherLog.find("Setup window not created"), std::string::npos) << "another user was held up: " << otherLog;
      EXPECT_EQ(otherLog.find("Another installer"), std::string::npos) << otherLog;
    }
  }
  // The first one has ended: the next start runs.
  const size_t before = qmtest::ReadFileBytes(LogPath()).size();
  ASSERT_EQ(qmtest::RunProgram({program}, env), 0);
  // Looks only at the bytes added by this run, because the earlier refusal is still in the same
  // log.
  const std::string after = qmtest::ReadFileBytes(LogPath()).substr(before);
  EXPECT_EQ(after.find("Another installer"), std::string::npos) << after;
  EXPECT_NE(after.find("Setup window not created"), std::string::npos) << after;
}

}  // namespace

#include "entry/startup.h"

namespace {

// Shared by the hooks below, which capture nothing and therefore need a variable at namespace
// scope.
std::vector<std::string> gOrder;

// Log lines and hook calls go into one list, so their order relative to each other is checked too:
// both start lines come before the info view opens, and it closes after the main window has
// returned.
TEST(StartupSequenceTest, HooksRunInOrderAndCallbackSeesStartLines) {
  qmtest::TempDir home;
  qmtest::ScopedEnv h("HOME", home.path().c_str());
  qmtest::ScopedEnv x("XDG_CONFIG_HOME", nullptr);
  gOrder.clear();
  StartupHooks hooks;
  hooks.addInfoViewLine = [](const char* text) {
    gOrder.push_back(std::string("line:") + text);
    return 0;
  };
  hooks.openInfoView = [] { gOrder.push_back("open"); };
  hooks.initShadowSupport = [] { gOrder.push_back("shadow"); };
  hooks.runMainWindow = [] { gOrder.push_back("window"); };
  hooks.closeInfoView = [] { gOrder.push_back("close"); };
  EXPECT_EQ(RunInstaller(hooks), 0);
  // Takes the recorder off the log, so that later lines do not reach gOrder.
  SetLogCallback(nullptr);
  // Stops here if entries are missing, since the lines below index the list directly.
  ASSERT_EQ(gOrder.size(), 6u);
  EXPECT_EQ(gOrder[0], "line:Setup Init. Version 1.0.6.0");
  EXPECT_EQ(gOrder[1], "line:System Mode : " + MachineMode());
  EXPECT_EQ(std::vector<std::string>(gOrder.begin() + 2, gOrder.end()),
            (std::vector<std::string>{"open", "shadow", "window", "close"}));
  EXPECT_EQ(RunInstaller(StartupHooks{}), 0);  // no window at all still ends cleanly
  InitLog("");
}

// The answer is remembered for the life of the process once it is true: 2 gives false, 1 gives
// true, and a later 0 is still true. The first check therefore needs a process in which no earlier
// test has seen the value 1; the settings cases above meet this by running the installer as a
// child.
TEST(StartupSequenceTest, TestModeOnceTrueStaysTrue) {
  qmtest::TempDir home;
  qmtest::ScopedEnv h("HOME", home.path().c_str());
  qmtest::ScopedEnv x("XDG_CONFIG_HOME", nullptr);
  const std::string ini = home.Sub("Documents/VyxDebugConfig.ini");
  qmtest::WriteFileBytes(ini, "[root]\nsetup_test_mode=2\n");
  EXPECT_FALSE(IsTestMode());
  qmtest::WriteFileBytes(ini, "[root]\nsetup_test_mode=1\n");
  EXPECT_TRUE(IsTestMode());
  qmtest::WriteFileBytes(ini, "[root]\nsetup_test_mode=0\n");
  EXPECT_TRUE(IsTestMode());
}

}  // namespace
