// Opening web pages through the desktop's URL handler.

#include "platform/url_open.h"

#include <cerrno>
#include <filesystem>

#include "tests/system/test_user.h"

namespace {

namespace fs = std::filesystem;

// Without a desktop session (no display, desktop markers or session bus) the
// handler hands the URL to $BROWSER: the stand-in product, which records it.
class UrlOpenTest : public ::testing::Test {
 protected:
  UrlOpenTest() {
    chmod(dir_.path().c_str(), 0755);
    fs::create_directories(dir_.Sub("record"));
    // The page is opened by another account when the test runs as root, and that account must be
    // able to create the record here.
    chmod(dir_.Sub("record").c_str(), 0777);
  }

  qmtest::TempDir dir_;
  const std::string record_ = dir_.Sub("record/launches.log");
  qmtest::ScopedEnv recordEnv_{"QM_PRODUCT_RECORD", record_.c_str()};
  qmtest::ScopedEnv browser_{"BROWSER", qmtest::BuiltProgram("tools/product/qm-product").c_str()};
  qmtest::ScopedEnv display_{"DISPLAY", nullptr};
  qmtest::ScopedEnv wayland_{"WAYLAND_DISPLAY", nullptr};
  qmtest::ScopedEnv desktop_{"XDG_CURRENT_DESKTOP", nullptr};
  qmtest::ScopedEnv session_{"DESKTOP_SESSION", nullptr};
  qmtest::ScopedEnv kde_{"KDE_FULL_SESSION", nullptr};
  qmtest::ScopedEnv gnome_{"GNOME_DESKTOP_SESSION_ID", nullptr};
  qmtest::ScopedEnv mate_{"MATE_DESKTOP_SESSION_ID", nullptr};
  qmtest::ScopedEnv bus_{"DBUS_SESSION_BUS_ADDRESS", nullptr};
  // Cleared so that a session user left by sudo or pkexec in the tester's own environment does not
  // count. Each test sets the one it needs.
  qmtest::ScopedEnv pkexec_{"PKEXEC_UID", nullptr};
  qmtest::ScopedEnv sudo_{"SUDO_UID", nullptr};
};

TEST_F(UrlOpenTest, OnlyPlainWebAddressesAreOpened) {
  // Refused are other schemes, a bare path, an empty text, a space or line break inside, and a
  // scheme with nothing after it. Root gets EINVAL here although no session user is set, so the
  // address is checked before the user is looked for.
  for (const char* url : {"file:///etc/passwd", "/etc/passwd", "javascript:alert(1)", "", "https://a b/",
                          "https://a/\nb", "ftp://host/x", "https:"}) {
    SCOPED_TRACE(url);
    EXPECT_FALSE(platform::IsOpenableUrl(url));
    EXPECT_EQ(platform::OpenUrl(url), EINVAL);
  }
}

TEST_F(UrlOpenTest, AdministratorOpensThePageAsTheSessionUserOnly) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: the test creates an account";
  qmtest::TestUser user(dir_.Sub("home"));
  ASSERT_TRUE(user.ok());
  const std::string uid = std::to_string(user.uid());
  // The address carries characters that a shell would act on: & and ; would split it, $(id) and
  // the backquotes would run commands. It must reach the browser unchanged as one argument.
  const std::string url =
      "https://www.tallowcrest.example/thanks-for-installing-quillmoor?c_app_from=official&c_bm=tallowcrest"
      "&client_m=YWI%3D&v=1.0.3.1;$(id)`x`";
  // No desktop user, or root named as one: no page opens, as root least of all.
  struct NoUser {
    const char* sudo;
    const char* pkexec;
  };
  // A null pointer leaves the variable unset, while "" sets it to nothing. In the last two cases a
  // set SUDO_UID, 0 or empty, rules out the valid user in PKEXEC_UID.
  for (const NoUser& c : {NoUser{nullptr, nullptr}, NoUser{"0", nullptr}, NoUser{nullptr, "0"},
                          NoUser{"0", uid.c_str()}, NoUser{"", uid.c_str()}}) {
    SCOPED_TRACE(std::string(c.sudo ? c.sudo : "-") + " " + (c.pkexec ? c.pkexec : "-"));
    qmtest::ScopedEnv sudo("SUDO_UID", c.sudo);
    qmtest::ScopedEnv pkexec("PKEXEC_UID", c.pkexec);
    EXPECT_EQ(platform::OpenUrl(url), platform::kNoDesktopUser);
  }
  for (const char* variable : {"SUDO_UID", "PKEXEC_UID"}) {
    SCOPED_TRACE(variable);
    qmtest::ScopedEnv session(variable, uid.c_str());
    ASSERT_EQ(platform::OpenUrl(url), 0);
  }
  // OpenUrl can return before the browser has written its record, so the test waits for both. A
  // page opened by one of the refused calls would add to the count.
  const auto launches = qmtest::WaitForLaunches(record_, 2);
  ASSERT_EQ(launches.size(), 2u) << "only the starts for the session user";
  for (const qmtest::ProductLaunch& launch : launches) {
    EXPECT_EQ(launch.values.at("user"), user.name());
    EXPECT_EQ(launch.values.at("uid"), uid);
    EXPECT_EQ(launch.args, std::vector<std::string>{url});
  }
}

}  // namespace
