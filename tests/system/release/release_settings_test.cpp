// A build with the test settings off (the release's QM_TEST_SETTINGS=OFF):
// this program compiles the settings accessor that way, so the platform
// layer it links reads no QM_* setting, whatever the environment says.

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/folders.h"
#include "platform/host_resolve.h"
#include "platform/key_store.h"
#include "platform/test_settings.h"
#include "platform/url_open.h"
#include "tests/support/test_support.h"

namespace {

TEST(ReleaseSettingsTest, TrustAndProgramSettingsAreIgnored) {
  qmtest::TempDir dir;
  chmod(dir.path().c_str(), 0777);
  const std::string recorded = dir.Sub("handler-ran"), browsed = dir.Sub("browser-ran");
  qmtest::WriteFileBytes(dir.Sub("handler"), "#!/bin/sh\n: > '" + recorded + "'\n");
  qmtest::WriteFileBytes(dir.Sub("browser"), "#!/bin/sh\n: > '" + browsed + "'\n");
  chmod(dir.Sub("handler").c_str(), 0755);
  chmod(dir.Sub("browser").c_str(), 0755);
  qmtest::ScopedEnv handler("QM_URL_HANDLER", dir.Sub("handler").c_str());
  qmtest::ScopedEnv bundle("QM_CA_BUNDLE", dir.Sub("ca.pem").c_str());
  qmtest::ScopedEnv resolve("QM_RESOLVE", "dl.example:80:127.0.0.9");
  qmtest::ScopedEnv registry("QM_REGISTRY_ROOT", dir.Sub("registry").c_str());
  qmtest::ScopedEnv programs("QM_PROGRAM_FILES", dir.Sub("programs").c_str());
  qmtest::ScopedEnv pkexec("QM_PKEXEC", dir.Sub("handler").c_str());

  EXPECT_FALSE(platform::TestSettingsEnabled());
  EXPECT_FALSE(platform::TestSetting("QM_URL_HANDLER"));
  EXPECT_EQ(platform::CaBundleOverride(), "") << "the system's trusted store stays";
  EXPECT_TRUE(platform::ResolveOverrideEntries().empty());
  EXPECT_EQ(platform::KeyStoreFolder(), "/var/lib/quillmoor-registry");
  EXPECT_EQ(platform::GetSpecialFolder(platform::SpecialFolder::kProgramFiles), "/opt");

  // A page goes to the desktop's handler, not to the named program. Without a
  // desktop session xdg-open hands it to $BROWSER, which says when it ran.
  if (access("/usr/bin/xdg-open", X_OK) != 0) GTEST_SKIP() << "no xdg-open to hand the page to";
  qmtest::ScopedEnv browser("BROWSER", dir.Sub("browser").c_str());
  qmtest::ScopedEnv display("DISPLAY", nullptr);
  qmtest::ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
  qmtest::ScopedEnv desktop("XDG_CURRENT_DESKTOP", nullptr);
  qmtest::ScopedEnv session("DESKTOP_SESSION", nullptr);
  qmtest::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // As an ordinary user: root with no desktop user would open nothing at all.
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) _exit(100);
    _exit(platform::OpenUrl("https://www.tallowcrest.example/thanks") == 0 ? 0 : 101);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(qmtest::WaitUntil([&] { return qmtest::FileExists(browsed); }));
  EXPECT_FALSE(qmtest::FileExists(recorded));
}

}  // namespace
