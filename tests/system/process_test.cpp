// Starting programs: the package installer's command line, its elevated
// start, and plain starts with their results.

#include "platform/process.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <filesystem>

#include "log/log.h"
#include "platform/process_command_line.h"
#include "system/process.h"
#include "system/progress_channel.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

const char kChannel[] = "97FEAD7CF17871B9ACE1B4A14C4EE27C";

TEST(PackageCommandTest, PiecesInOrderUnderTheirConditions) {
  struct Case {
    PackageCommand command;
    const char* text;
  };
  const Case cases[] = {
      {{kChannel, false, "/opt/Quillmoor", "", ""},
       "/start_mode_online /very_silent /output_progress:97FEAD7CF17871B9ACE1B4A14C4EE27C "
       "/install_path\"/opt/Quillmoor\""},
      {{kChannel, true, "/opt/Quill moor", "web_setup", "ads_spring"},
       "/start_mode_online /very_silent /output_progress:97FEAD7CF17871B9ACE1B4A14C4EE27C /desktop "
       "/install_path\"/opt/Quill moor\" /option:web_setup /source:ads_spring /app_from:ads_spring"},
      {{kChannel, false, "", "", "official"},
       "/start_mode_online /very_silent /output_progress:97FEAD7CF17871B9ACE1B4A14C4EE27C /install_path\"\" "
       "/source:official /app_from:official"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(BuildPackageCommandLine(c.command), c.text);
    PackageCommand safe = c.command;
    EXPECT_TRUE(MakePackageCommandSafe(&safe, nullptr));
    EXPECT_EQ(platform::SplitCommandLine(c.text, false), PackageArguments(c.command));
  }
}

TEST(PackageCommandTest, UnsafePiecesAreLeftOutOrRefused) {
  qmtest::TempDir dir;
  InitLog(dir.Sub("install.log"));
  struct Case {
    PackageCommand command;
    bool accepted;
    const char* option;  // after the call
    const char* source;
    const char* logged;  // a line of the log; nullptr: nothing is logged
  };
  const Case cases[] = {
      {{kChannel, true, "/opt/Quill moor (1)", "web", "ads"}, true, "web", "ads", nullptr},
      {{kChannel, true, "/opt/a\"b", "web", "ads"},
       false,
       "web",
       "ads",
       "Package command refused: the install folder (/opt/a\"b)"},
      {{kChannel, true, "/opt/a /desktop\" \"x", "", ""}, false, "", "", "Package command refused"},
      {{kChannel, true, "/opt/dir\\", "", ""}, false, "", "", "Package command refused"},
      {{kChannel, true, "/opt/Quillmoor", "web setup", "ads (2)"},
       true,
       "",
       "",
       "Source left out of the package command line: (ads (2))"},
      {{kChannel, true, "/opt/Quillmoor", "x\" /install_path\"/etc", "ads"},
       true,
       "",
       "ads",
       "Option left out of the package command line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command.installFolder + " | " + c.command.option + " | " + c.command.source);
    qmtest::WriteFileBytes(dir.Sub("install.log"), "");
    PackageCommand command = c.command;
    std::string reason;
    EXPECT_EQ(MakePackageCommandSafe(&command, &reason), c.accepted);
    EXPECT_EQ(command.option, c.option);
    EXPECT_EQ(command.source, c.source);
    EXPECT_EQ(reason.empty(), c.accepted);
    const std::string log = qmtest::ReadFileBytes(dir.Sub("install.log"));
    if (c.logged) {
      EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    } else {
      EXPECT_EQ(log, "");
    }
    if (c.accepted) {
      EXPECT_EQ(platform::SplitCommandLine(BuildPackageCommandLine(command), false), PackageArguments(command));
    }
  }
}

class ElevatedStartTest : public ::testing::Test {
 protected:
  ElevatedStartTest() {
    chmod(dir_.path().c_str(), 0755);
    fs::create_directories(fs::path(package_).parent_path());
    fs::copy_file(qmtest::BuiltProgram("tools/package_installer/qm-package-installer"), package_);
    fs::permissions(package_, fs::perms(0644));  // as downloaded: no execute bit
  }

  qmtest::TempDir dir_;
  const std::string package_ = dir_.Sub("Down \"loads\"/Quillmoor(1.0.3.1) \"x\".exe");
  qmtest::ScopedEnv registry_{"QM_REGISTRY_ROOT", dir_.Sub("registry").c_str()};
  qmtest::ScopedEnv fast_{"QM_PACKAGE_STEP_MS", "1"};
};

TEST_F(ElevatedStartTest, AdministratorRunsThePackageWithItsArgumentsIntact) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: without it the start goes through an elevation prompt";
  ProgressChannel channel;
  const std::string name = ProgressChannelName("Quillmoor elevated " + std::to_string(getpid()));
  ASSERT_TRUE(channel.CreateProgressChannel(name));
  const PackageCommand command{name, true, dir_.Sub("Quill moor (x86) 'a'"), "web_setup", "ads_spring"};

  platform::Process package;
  ASSERT_EQ(StartPackageInstaller(package_, command, &package), 0);
  EXPECT_EQ(package.Wait(), 0);
  EXPECT_EQ(fs::status(package_).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  EXPECT_EQ(channel.ReadProgressChannel(), "pos:1000");
  Args expected = {"program=" + package_};
  for (const std::string& a : PackageArguments(command)) expected.push_back("arg=" + a);
  std::string log;
  for (const std::string& line : expected) log += line + "\n";
  EXPECT_EQ(qmtest::ReadFileBytes(command.installFolder + "/package.log"), log);
}

TEST_F(ElevatedStartTest, RefusedCommandStartsNothing) {
  PackageCommand command{kChannel, false, dir_.Sub("a\"b"), "", ""};
  platform::Process package;
  EXPECT_EQ(StartPackageInstaller(package_, command, &package), kPackageCommandRefused);
  EXPECT_FALSE(package.valid());
  EXPECT_FALSE(qmtest::FileExists(dir_.Sub("a\"b")));
  EXPECT_FALSE(qmtest::FileExists(dir_.Sub("a")));
}

TEST_F(ElevatedStartTest, OrdinaryUserWithoutAuthorisationIsCancelled) {
  // pkexec's own results: 126 dismissed, 127 not authorised; others are the program's.
  for (const auto& [code, result] : std::vector<std::pair<int, int>>{
           {126, platform::kElevationCancelled}, {127, platform::kElevationCancelled}, {0, 0}, {1, 0}, {3, 0}}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(platform::ElevationResultFromPkexecExit(code), result);
  }
  if (geteuid() != 0) GTEST_SKIP() << "needs root to drop to an ordinary user for a real prompt";
  const std::string folder = dir_.Sub("never");
  const pid_t pid = fork();
  if (pid == 0) {
    // No authentication agent runs for this user, so pkexec cannot authorise it.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
    platform::Process process;
    const int rc = platform::RunElevated(package_, "/install_path\"" + folder + "\"", &process);
    _exit(rc == platform::kElevationCancelled && !process.valid() ? 0 : 101);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(qmtest::FileExists(folder));
}

TEST(ProcessTest, StartResultsAndExitCodes) {
  qmtest::TempDir dir;
  qmtest::WriteFileBytes(dir.Sub("not-executable"), "#!/bin/sh\n");
  struct Start {
    std::string program;
    int result;
  };
  for (const Start& s : {Start{dir.Sub("missing"), ENOENT}, Start{dir.Sub("not-executable"), EACCES},
                         Start{dir.path(), EACCES}, Start{"", ENOENT}}) {
    SCOPED_TRACE(s.program);
    platform::Process process;
    EXPECT_EQ(platform::StartProcess({s.program, {}, "", nullptr, false}, &process), s.result);
    EXPECT_FALSE(process.valid());
  }
  struct Exit {
    const char* script;
    int code;
  };
  for (const Exit& e : {Exit{"exit 0", 0}, Exit{"exit 3", 3}, Exit{"kill -9 $$", 137}}) {
    SCOPED_TRACE(e.script);
    platform::Process process;
    ASSERT_EQ(platform::StartProcess({"/bin/sh", {"-c", e.script}, "", nullptr, false}, &process), 0);
    EXPECT_EQ(process.Wait(), e.code);
    int again = -1;
    EXPECT_TRUE(process.TryWait(&again));
    EXPECT_EQ(again, e.code);
  }
  platform::Process process;
  EXPECT_EQ(platform::StartProcess({"/bin/sh", {"-c", "pwd > out"}, dir.path(), nullptr, false}, &process), 0);
  EXPECT_EQ(process.Wait(), 0);
  EXPECT_EQ(qmtest::ReadFileBytes(dir.Sub("out")), dir.path() + "\n");
}

}  // namespace
