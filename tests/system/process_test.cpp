// Starting programs: the package installer's command line, its elevated
// start, and plain starts with their results.

#include "platform/process.h"

#include <grp.h>
#include <signal.h>
#include <unistd.h>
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
  // The folder is quoted directly after its switch, without a space, and the switch stays even
  // when the folder is empty. The option and the source appear only when they are set, and the
  // source is written twice, as /source and as /app_from.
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
    // The command exists as one text and as a list of arguments. Splitting the text has to give
    // exactly the list, or the two ways of starting the package would differ.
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
  // The folder cannot be left out, so a bad one refuses the whole command; a bad option or source
  // is dropped and the command goes on. A quote in the folder would end the quoted part early, and
  // a backslash at its end would escape the closing quote. Blanks and parentheses are fine in the
  // folder because it is quoted, but not in the option or source, which are written without
  // quotes.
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
    // Emptied for each case, so that a line found below was written by this case and not by an
    // earlier one.
    qmtest::WriteFileBytes(dir.Sub("install.log"), "");
    PackageCommand command = c.command;
    std::string reason;
    EXPECT_EQ(MakePackageCommandSafe(&command, &reason), c.accepted);
    // A refused command keeps its option and source as they were, as the second case shows with
    // "web" and "ads".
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
      // The pieces that remain must survive the split unchanged: no value may turn into a further
      // switch.
      EXPECT_EQ(platform::SplitCommandLine(BuildPackageCommandLine(command), false), PackageArguments(command));
    }
  }
}

TEST(ElevatedStartTest, RefusedCommandStartsNothing) {
  qmtest::TempDir dir;
  PackageCommand command{kChannel, false, dir.Sub("a\"b"), "", ""};
  platform::Process package;
  // The package file does not exist, yet the result is the refusal and not a start error, so the
  // command is checked first.
  EXPECT_EQ(StartPackageInstaller(dir.Sub("package.exe"), command, &package), kPackageCommandRefused);
  EXPECT_FALSE(package.valid());
  EXPECT_FALSE(qmtest::FileExists(dir.Sub("a\"b")));
  // "a" is what would be left of the folder if the path were cut at the quote.
  EXPECT_FALSE(qmtest::FileExists(dir.Sub("a")));
}

TEST(ElevatedStartTest, PkexecOutcomes) {
  // pkexec's own results: 126 dismissed; 127 (not authorised, no agent) and
  // anything else before the program ran: no prompt could be had.
  for (const auto& [code, result] :
       std::vector<std::pair<int, int>>{{126, platform::kElevationCancelled},
                                        {127, platform::kElevationUnavailable},
                                        {1, platform::kElevationUnavailable}}) {
    SCOPED_TRACE(code);
    std::string reason;
    EXPECT_EQ(platform::ElevationResultFromPkexecExit(code, &reason), result);
    // A reason is given just when no prompt could be had. A user who dismissed the prompt already
    // knows why.
    EXPECT_EQ(reason.empty(), result == platform::kElevationCancelled) << reason;
  }
  if (geteuid() != 0) GTEST_SKIP() << "needs root to drop to an ordinary user for a real prompt";
  if (access("/usr/bin/pkexec", X_OK) != 0) GTEST_SKIP() << "no pkexec installed";
  qmtest::TempDir dir;
  // The child below runs as an ordinary user and must be able to enter this directory.
  chmod(dir.path().c_str(), 0755);
  const std::string marker = dir.Sub("ran");
  // Giving up root cannot be undone, so it happens in a child process. The child leaves through
  // _exit, which skips the exit handlers and test reporting it inherited. Its codes tell the
  // failures apart: 100 the user change, 102 the start, 101 the wrong result.
  const pid_t pid = fork();
  if (pid == 0) {
    // No authentication agent runs for this user, so pkexec cannot authorise it.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("QM_PKEXEC");
    // The order matters: the groups and the group id have to go first, because after setuid the
    // process no longer has the right to change them.
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
    platform::Process process;
    std::string reason;
    // A result of 0 means just that pkexec was started. Whether the user was authorised is known
    // from its exit code, which the next step translates.
    if (platform::StartElevated({"/usr/bin/touch", {marker}, "", nullptr, false, false, true}, &process, &reason) != 0)
      _exit(102);
    const int rc = platform::ElevationResultFromPkexecExit(process.Wait(), &reason);
    _exit(rc == platform::kElevationUnavailable && !reason.empty() ? 0 : 101);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The marker would exist if touch had run in spite of the missing authorisation.
  EXPECT_FALSE(qmtest::FileExists(marker));
}

TEST(ProcessTest, CancelEndsTheProgramsGroup) {
  qmtest::TempDir dir;
  // The program starts a child of its own and waits; the child would outlive
  // a signal to the program alone.
  platform::Process process;
  ASSERT_EQ(platform::StartProcess({"/bin/sh", {"-c", "sleep 600 & echo $! > child; wait"}, dir.path(), nullptr,
                                    false, true, false},
                                   &process),
            0);
  // Waits for the line end and not merely for the file, since the shell creates the file before
  // the number is in it and stoi would fail on an empty text.
  ASSERT_TRUE(qmtest::WaitUntil([&] { return qmtest::ReadFileBytes(dir.Sub("child")).find('\n') != std::string::npos; }));
  const pid_t child = std::stoi(qmtest::ReadFileBytes(dir.Sub("child")));
  // A program ended by a signal reports 128 plus the signal number, here 128 + 15 = 143, so the
  // polite signal was enough within the 3000 ms.
  EXPECT_EQ(process.EndGroup(3000), 128 + SIGTERM);
  // The orphaned child is no longer ours to wait for, so /proc is asked instead. Either its stat
  // file is gone, or the state after the closing bracket of the name is Z: dead but not yet
  // collected by its new parent.
  EXPECT_TRUE(qmtest::WaitUntil([&] {
    const std::string stat = qmtest::ReadFileBytes("/proc/" + std::to_string(child) + "/stat");
    return stat.empty() || stat.find(") Z") != std::string::npos;
  }));
}

TEST(ProcessTest, StartResultsAndExitCodes) {
  qmtest::TempDir dir;
  qmtest::WriteFileBytes(dir.Sub("not-executable"), "#!/bin/sh\n");
  struct Start {
    std::string program;
    int result;
  };
  // Failures to start come back from StartProcess itself as errno values and not as an exit code
  // of a child. A directory counts as not executable, an empty name as not found.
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
  // "$$" is the shell's own process id, so the last script kills itself with signal 9 and gives
  // 128 + 9 = 137.
  for (const Exit& e : {Exit{"exit 0", 0}, Exit{"exit 3", 3}, Exit{"kill -9 $$", 137}}) {
    SCOPED_TRACE(e.script);
    platform::Process process;
    ASSERT_EQ(platform::StartProcess({"/bin/sh", {"-c", e.script}, "", nullptr, false}, &process), 0);
    EXPECT_EQ(process.Wait(), e.code);
    int again = -1;
    // The system hands out an exit status once, so the object has to keep it for calls after Wait.
    // The -1 shows whether the value was really filled in.
    EXPECT_TRUE(process.TryWait(&again));
    EXPECT_EQ(again, e.code);
  }
  platform::Process process;
  // "out" is a relative name, so finding the file in the temporary directory shows, together with
  // its content, that the program started there.
  EXPECT_EQ(platform::StartProcess({"/bin/sh", {"-c", "pwd > out"}, dir.path(), nullptr, false}, &process), 0);
  EXPECT_EQ(process.Wait(), 0);
  EXPECT_EQ(qmtest::ReadFileBytes(dir.Sub("out")), dir.path() + "\n");
}

}  // namespace
