// The test helpers other suites lean on: a program run by RunProgram ends
// with everything it started, every test program has a runtime folder of
// its own, and accounts left by a killed test are removed by the next one.

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tests/support/test_support.h"
#include "tests/system/test_user.h"

namespace {

// True while `pid` is a process that has not ended (a zombie has).
bool Running(pid_t pid) {
  const std::string stat = qmtest::ReadFileBytes("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

TEST(RunProgramTest, ATimedOutProgramEndsWithWhatItStarted) {
  // The shell leaves a child behind that holds the output pipe.
  std::string out;
  const int status = qmtest::RunProgram({"/bin/sh", "-c", "sleep 1000 & echo $!; exec sleep 1000"}, {}, &out, 1);
  EXPECT_EQ(status, 128 + SIGKILL);
  const pid_t left = static_cast<pid_t>(std::atol(out.c_str()));
  ASSERT_GT(left, 0) << out;
  EXPECT_TRUE(qmtest::WaitUntil([&] { return !Running(left); }, 10000)) << "pid " << left << " still runs";
}

TEST(RunProgramTest, AnEndedProgramsLeftChildrenHoldingTheOutputEndAtTheDeadline) {
  std::string out;
  const int status = qmtest::RunProgram({"/bin/sh", "-c", "sleep 1000 & echo $!"}, {}, &out, 2);
  EXPECT_EQ(status, 0);
  const pid_t left = static_cast<pid_t>(std::atol(out.c_str()));
  ASSERT_GT(left, 0) << out;
  EXPECT_TRUE(qmtest::WaitUntil([&] { return !Running(left); }, 10000)) << "pid " << left << " still runs";
}

TEST(RuntimeFolderTest, EveryTestProgramHasAPrivateRuntimeFolderOfItsOwn) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  ASSERT_NE(runtime, nullptr);
  struct stat st {};
  ASSERT_EQ(stat(runtime, &st), 0) << runtime;
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_uid, geteuid());
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_NE(std::string(runtime), "/run/user/" + std::to_string(geteuid()));
  // A second test program gets another one.
  std::string other;
  ASSERT_EQ(qmtest::RunProgram({"/proc/self/exe", "--gtest_filter=RuntimeFolderTest.PrintsItsFolder"},
                               {"QM_PRINT_RUNTIME_FOLDER=1"}, &other),
            0);
  const size_t at = other.find("runtime folder: ");
  ASSERT_NE(at, std::string::npos) << other;
  const std::string theirs = other.substr(at + 16, other.find('\n', at) - at - 16);
  EXPECT_NE(theirs, runtime);
  EXPECT_NE(theirs, "");
}

TEST(RuntimeFolderTest, PrintsItsFolder) {
  // Run by the test above in a program of its own.
  if (!std::getenv("QM_PRINT_RUNTIME_FOLDER")) return;
  std::printf("runtime folder: %s\n", std::getenv("XDG_RUNTIME_DIR"));
}

TEST(TestUserTest, AnAccountLeftByAKilledTestIsRemovedByTheNextOne) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: the test creates accounts";
  EXPECT_EQ(qmtest::TestUser::CreatorOf("qmsys123n0"), 123);
  EXPECT_EQ(qmtest::TestUser::CreatorOf("qmsys123"), 0);
  EXPECT_EQ(qmtest::TestUser::CreatorOf("qmsysn0"), 0);
  EXPECT_EQ(qmtest::TestUser::CreatorOf("alice"), 0);

  // An account named after a program that has ended.
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_GT(gone, 0);
  waitpid(gone, nullptr, 0);
  const std::string left = "qmsys" + std::to_string(gone) + "n0";
  ASSERT_EQ(qmtest::RunProgram({"/usr/sbin/useradd", "-M", "-d", "/nonexistent", "-s", "/bin/sh", left}), 0);
  ASSERT_NE(getpwnam(left.c_str()), nullptr);

  qmtest::TempDir dir;
  {
    qmtest::TestUser user(dir.Sub("home"));
    ASSERT_TRUE(user.ok());
    EXPECT_EQ(qmtest::TestUser::CreatorOf(user.name()), getpid());
    EXPECT_EQ(getpwnam(left.c_str()), nullptr) << left << " was left in place";
  }
  if (getpwnam(left.c_str())) qmtest::RunProgram({"/usr/sbin/userdel", left});
}

}  // namespace
