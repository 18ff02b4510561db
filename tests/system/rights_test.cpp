// Starting the product with the desktop user's ordinary rights.

#include "system/rights.h"

#include <grp.h>
#include <sys/wait.h>

#include <filesystem>

#include "tests/system/test_user.h"

namespace {

namespace fs = std::filesystem;

class RightsTest : public ::testing::Test {
 protected:
  RightsTest() : record_(dir_.Sub("record/launches.log")), recordEnv_("QM_PRODUCT_RECORD", record_.c_str()) {
    // Everyone may reach the product and write the record, as any user may start the product.
    chmod(dir_.path().c_str(), 0755);
    fs::create_directories(dir_.Sub("record"));
    chmod(dir_.Sub("record").c_str(), 0777);
    // The space and the brackets in the folder name show that the program's path survives the
    // splitting of a command line.
    fs::create_directories(dir_.Sub("Quill moor (1)"));
    fs::copy_file(qmtest::BuiltProgram("tools/product/qm-product"), product_);
  }

  // The order of the members matters: `record_` and `product_` are built from `dir_`, and
  // `recordEnv_` from `record_`. The constructor's body can use them all.
  qmtest::TempDir dir_;
  const std::string record_;
  const std::string product_ = dir_.Sub("Quill moor (1)/quillmoor64.exe");
  qmtest::ScopedEnv recordEnv_;
  // Both variables are cleared because a test run started through sudo or pkexec would bring its
  // own session user, and the tests that expect no start would then see one.
  qmtest::ScopedEnv noPkexec_{"PKEXEC_UID", nullptr};
  qmtest::ScopedEnv noSudo_{"SUDO_UID", nullptr};
};

TEST_F(RightsTest, AdministratorStartsTheProductAsTheSessionUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: the test creates an account and starts the product as it";
  qmtest::TestUser user(dir_.Sub("home"));
  ASSERT_TRUE(user.ok());
  EXPECT_TRUE(IsUserAdmin());
  const std::string uid = std::to_string(user.uid());
  struct Case {
    const char* variable;
    std::string file;
    std::string parameters;
    std::vector<std::string> args;
  };
  // The first case names the program apart from its parameters; the second leaves `file` empty and
  // puts the quoted program first in the parameters. Leading and doubled spaces must not make
  // empty arguments, and the quotes keep "ads spring" as one.
  const std::vector<Case> cases = {
      {"PKEXEC_UID",
       product_,
       " --installmode --runapp --option web_setup /uimodule=web_setup",
       {"--installmode", "--runapp", "--option", "web_setup", "/uimodule=web_setup"}},
      {"SUDO_UID",
       "",
       "\"" + product_ + "\"  --installmode --installsource \"ads spring\"",
       {"--installmode", "--installsource", "ads spring"}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.variable);
    qmtest::ScopedEnv session(c.variable, uid.c_str());
    ASSERT_TRUE(GetShellUserToken());
    EXPECT_EQ(GetShellUserToken()->name, user.name());
    ASSERT_TRUE(RunAsShellUser(c.file, c.parameters, "", 1));
    // All cases write to the same record, so after case `i` it holds i + 1 launches and the last
    // one belongs to this case.
    const auto launches = qmtest::WaitForLaunches(record_, i + 1);
    ASSERT_EQ(launches.size(), i + 1);
    const qmtest::ProductLaunch& launch = launches.back();
    EXPECT_EQ(launch.values.at("uid"), uid);
    EXPECT_EQ(launch.values.at("user"), user.name());
    EXPECT_EQ(launch.values.at("gid"), std::to_string(user.gid()));
    EXPECT_EQ(launch.values.at("groups"), std::to_string(user.gid())) << "root's groups must not stay";
    EXPECT_EQ(launch.values.at("home"), user.home());
    // The empty folder argument of RunAsShellUser makes the product start in the user's home.
    EXPECT_EQ(launch.values.at("cwd"), user.home());
    EXPECT_EQ(launch.values.at("program"), product_);
    EXPECT_EQ(launch.args, c.args);
  }
}

TEST_F(RightsTest, AdministratorWithoutSessionUserStartsNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: only an administrator looks for the session user";
  EXPECT_FALSE(GetShellUserToken());
  EXPECT_FALSE(RunAsShellUser(product_, "--installmode", "", 1));
  // None of these leads to an account: the first is a number that fits a 32-bit uid but belongs to
  // no user here, the second has letters after its digits, and the third is empty.
  for (const char* uid : {"4000000000", "12abc", ""}) {
    SCOPED_TRACE(uid);
    qmtest::ScopedEnv session("PKEXEC_UID", uid);
    EXPECT_FALSE(RunAsShellUser(product_, "--installmode", "", 1));
  }
  // Root is never the desktop user; sudo's variable names the starting tool
  // (pkexec clears the environment), so a PKEXEC_UID beside it is not used.
  qmtest::TestUser user(dir_.Sub("home"));
  ASSERT_TRUE(user.ok());
  const std::string uid = std::to_string(user.uid());
  // A null pointer leaves the variable unset. In the last two pairs PKEXEC_UID names a real user,
  // but SUDO_UID is set, and even an unusable value there rules the other out.
  for (const auto& [sudo, pkexec] : std::vector<std::pair<const char*, const char*>>{
           {"0", nullptr}, {nullptr, "0"}, {"0", uid.c_str()}, {"x", uid.c_str()}}) {
    SCOPED_TRACE(std::string(sudo ? sudo : "-") + " " + (pkexec ? pkexec : "-"));
    qmtest::ScopedEnv sudoEnv("SUDO_UID", sudo);
    qmtest::ScopedEnv pkexecEnv("PKEXEC_UID", pkexec);
    EXPECT_FALSE(GetShellUserToken());
    EXPECT_FALSE(RunAsShellUser(product_, "--installmode", "", 1));
  }
  // Only the rights decide: an old reported Windows version starts nothing as root either.
  qmtest::ScopedEnv xp("QM_WINDOWS_VERSION", "5.1.2600");
  EXPECT_FALSE(RunAsShellUser(product_, "--installmode", dir_.Sub("record"), 1));
  // A start that works shows the record would have caught one of the above.
  qmtest::ScopedEnv session("SUDO_UID", uid.c_str());
  ASSERT_TRUE(RunAsShellUser(product_, "--installmode", dir_.Sub("record"), 1));
  const auto launches = qmtest::WaitForLaunches(record_, 1);
  ASSERT_EQ(launches.size(), 1u) << "nothing started as root";
  EXPECT_EQ(launches[0].values.at("uid"), uid);
}

TEST_F(RightsTest, OrdinaryUserStartsTheProductPlainly) {
  if (geteuid() != 0) {
    // For an administrator a 0 here would stop the start, so a start that works shows the variable
    // was not consulted.
    qmtest::ScopedEnv session("PKEXEC_UID", "0");  // ignored without administrator rights
    EXPECT_FALSE(IsUserAdmin());
    ASSERT_TRUE(RunAsShellUser(product_, "--installmode", "", 1));
  } else {
    // Drop to an ordinary user in a child, which starts the product.
    const pid_t pid = fork();
    if (pid == 0) {
      setenv("PKEXEC_UID", "0", 1);  // ignored without administrator rights
      const bool dropped = setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0;
      // The conditions run from left to right, so the product is not started when the drop failed
      // or administrator rights remain. The exit code is all the parent learns of them.
      _exit(dropped && !IsUserAdmin() && RunAsShellUser(product_, "--installmode", "", 1) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_EQ(WEXITSTATUS(status), 0);
  }
  // The product writes its record in its own time, possibly after the child above has ended, so
  // the record is polled.
  const auto launches = qmtest::WaitForLaunches(record_, 1);
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0].values.at("uid"), std::to_string(geteuid() == 0 ? 65534 : geteuid()));
}

}  // namespace
