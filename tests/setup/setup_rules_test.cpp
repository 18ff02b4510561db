// The controller's rules that need no window: the installer's file name,
// the version text, the page addresses, the product's arguments, the
// download outcome texts, the install checks and the earlier-installation
// facts of the machine.

#include <cerrno>
#include <filesystem>

#include "setup/download_report.h"
#include "setup/file_name_parameters.h"
#include "setup/install_checks.h"
#include "setup/package_version.h"
#include "setup/previous_install.h"
#include "setup/product_launch.h"
#include "setup/setup_dlg.h"
#include "setup/url_builders.h"
#include "system/registry.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

// The first piece made of digits alone ends the option, and what follows it becomes the source.
// Both come out in lower case, with empty pieces between doubled underscores dropped:
// quillmoor__web__1031__a.exe gives "web" and "a". In quillmoor_1_2_x.exe the option is empty and
// the second number goes into neither result. Without such a piece nothing is found and both texts
// are empty.
TEST(FileNameParametersTest, OptionBeforeTheNumberSourceAfterIt) {
  struct Case {
    const char* path;
    bool found;
    const char* option;
    const char* source;
  } cases[] = {
      {"/home/u/Downloads/quillmoor_web_setup_1031_ads_spring.exe", true, "web_setup", "ads_spring"},
      {"Quillmoor_Setup_7_Web_Ads.exe", true, "setup", "web_ads"},
      {"quillmoor_1_2_x.exe", true, "", "x"},
      {"quillmoor__web__1031__a.exe", true, "web", "a"},
      {"quillmoor_setup.exe", false, "", ""},
      {"quillmoor.exe", false, "", ""},
      {"quillmoor_12ab_x.exe", false, "", ""},
      {"/a.b/quillmoor_web_1e3_x", false, "", ""},
      {"quillmoor_inf_1_x.exe", true, "inf", "x"},
      {"quillmoor_nan_infinity_0x1f_2_b.exe", true, "nan_infinity_0x1f", "b"},
      {"quillmoor_web_-2_x.exe", false, "", ""},
      {"quillmoor_web_+2_x.exe", false, "", ""},
      {"", false, "", ""},
  };
  for (const Case& c : cases) {
    // Names the row in a failure message, since the rows share the same expectations.
    SCOPED_TRACE(c.path);
    const FileNameParameters p = ParseFileName(c.path);
    EXPECT_EQ(p.found, c.found);
    EXPECT_EQ(p.option, c.option);
    EXPECT_EQ(p.source, c.source);
  }
  // Both outputs start with a text of their own, because a name without a number must leave the
  // caller's values alone rather than clear them.
  std::string option = "kept", source = "kept";
  ParseFileNameParameters("quillmoor_setup.exe", &option, &source);
  EXPECT_EQ(option, "kept");
  EXPECT_EQ(source, "kept");
  // Signs, spaces, separators, exponents, hex and bytes outside ASCII all disqualify a piece, so a
  // general number parser that takes "inf" or "1e3" cannot stand in for the digit check.
  for (const char* notNumber : {" 7", "7 ", "inf", "nan", "0x1f", "1,5", "1e3", "-2", "\xd9\xa3"}) {
    EXPECT_FALSE(IsNumericToken(notNumber)) << notNumber;
  }
  EXPECT_TRUE(IsNumericToken("1031"));
  // Leading zeros do not matter, as the piece is a separator and need not be a canonical number.
  EXPECT_TRUE(IsNumericToken("007"));
}

// The digits are the version without its dots, and the shown text puts the caller's word in place
// of "official" and the optional product name in front. A version of three parts is refused.
TEST(PackageVersionTest, VersionDateAndShownText) {
  PackageVersion v;
  ASSERT_TRUE(ParsePackageVersion("1.0.3.1 official (19/06/2025)", "offiziell", "", &v));
  EXPECT_EQ(v.version, "1.0.3.1");
  EXPECT_EQ(v.digits, "1031");
  EXPECT_EQ(v.releaseDate, "19/06/2025");
  EXPECT_EQ(v.shownText, "1.0.3.1 offiziell (19/06/2025)");
  // The same object is filled again on purpose: the date of the first parse must not survive when
  // the second text has none.
  ASSERT_TRUE(ParsePackageVersion("2.0.0.0 official", "official", "Quillmoor", &v));
  EXPECT_EQ(v.releaseDate, "");
  EXPECT_EQ(v.shownText, "Quillmoor 2.0.0.0 official");
  EXPECT_FALSE(ParsePackageVersion("1.0.3", "official", "", &v));
}

// Facts shared by the address checks. The company name is in mixed case here and is expected in
// lower case in the addresses, while the version loses its dots there.
UrlFacts Facts() {
  UrlFacts f;
  f.machineId = "00-1a-2b-3c-4d-5e";
  f.token = "tk1";
  f.companyName = "TallowCrest";
  f.productName = "Quillmoor";
  f.lowerProductName = "quillmoor";
  f.x64 = true;
  f.versionText = "1.0.3.1";
  f.statisticsSource = "official";
  return f;
}

TEST(UrlBuildersTest, ThankYouQueryOrderAndEncodings) {
  // Inputs of zero to three bytes cover each padding length of Base64.
  EXPECT_EQ(Base64Encode(""), "");
  EXPECT_EQ(Base64Encode("f"), "Zg==");
  EXPECT_EQ(Base64Encode("fo"), "Zm8=");
  EXPECT_EQ(Base64Encode("foo"), "Zm9v");
  // A space becomes a plus sign, so a real plus has to be escaped as %2B to stay distinguishable.
  EXPECT_EQ(UrlEncode("a b+c/=~._-"), "a+b%2Bc%2F%3D~._-");

  const UrlFacts f = Facts();
  std::string url = "https://www.tallowcrest.example/thanks?soft=q&v=1.0.3.1";
  // New parameters go directly behind the question mark, ahead of those already there. The last
  // call therefore comes first in the result: source, campaign, client, then the page's own soft
  // and v.
  url = AppendClientParameters(url, f);
  url = AppendCampaignParameters(url, f, true, 1, "");
  url = AppendSourceParameter(url, f);
  EXPECT_EQ(url,
            "https://www.tallowcrest.example/thanks?c_app_from=official&c_bm=tallowcrest&c_app=quillmoor&c_sys=x64"
            "&c_dt=popup&c_wh=install&c_ad=tallowcrest_quillmoor_thankyou&c_ver=1031&client_m=" +
                UrlEncode(Base64Encode(f.machineId)) + "&client_t=tk1&soft=q&v=1.0.3.1");

  // An address without a query gets one; the campaign then takes its place.
  UrlFacts noToken = f;
  // With no token client_t is left out altogether, and with no source the address comes back
  // unchanged, without even a question mark.
  noToken.token.clear();
  noToken.statisticsSource.clear();
  EXPECT_EQ(AppendClientParameters("https://h/p", noToken), "https://h/p?client_m=" + UrlEncode(Base64Encode(f.machineId)));
  EXPECT_EQ(AppendSourceParameter("https://h/p", noToken), "https://h/p");
  // The address already carries c_ad=mine, so the campaign adds no c_ad of its own and the page's
  // value stays the single one.
  EXPECT_EQ(AppendCampaignParameters("https://h/p?c_x=1&c_ad=mine", f, false, 2, ""),
            "https://h/p?c_bm=tallowcrest&c_app=quillmoor&c_sys=x64&c_dt=click&c_wh=install&c_ver=1031&c_x=1&c_ad=mine");
  // The closing ampersand in the searched text pins the end of the value, so a longer one would
  // not match.
  EXPECT_NE(AppendCampaignParameters("https://h/p", f, false, 2, "").find("c_ad=tallowcrest_quillmoor_intsall_old&"),
            std::string::npos);
  EXPECT_NE(AppendCampaignParameters("https://h/p", f, false, 3, "ext").find("c_ad=tallowcrest_quillmoor_ext&"),
            std::string::npos);
}

TEST(ProductLaunchTest, ArgumentsArriveExactlyOrTheLaunchIsRefused) {
  // The option and the source are repeated under several switch spellings; an empty one adds none
  // of its switches.
  EXPECT_EQ(ProductArguments(" --installmode --runapp", "web_setup", "ads_spring"),
            " --installmode --runapp --option web_setup /uimodule=web_setup --module=web_setup --ui-module=web_setup "
            "--installsource ads_spring /source=ads_spring --source=ads_spring --app_from=ads_spring");
  EXPECT_EQ(ProductArguments(" --installmode", "", ""), " --installmode");

  for (bool admin : {false, true}) {
    SCOPED_TRACE(admin);
    ProductLaunch launch;
    ASSERT_TRUE(BuildProductLaunch("/opt/Tallow crest/quillmoor64.exe", " --installmode", "web", "", admin, &launch,
                                   nullptr));
    // The space in the folder name must not split the program path: it stays one element, the same
    // with and without admin.
    EXPECT_EQ(launch.argv, (std::vector<std::string>{"/opt/Tallow crest/quillmoor64.exe", "--installmode", "--option",
                                                     "web", "/uimodule=web", "--module=web", "--ui-module=web"}));
    EXPECT_EQ(launch.file.empty(), admin);
    // A source piece that would split into several arguments is left out.
    ASSERT_TRUE(BuildProductLaunch("/opt/q/quillmoor64.exe", " --installmode", "", "a\"b c", admin, &launch, nullptr));
    EXPECT_EQ(launch.argv, (std::vector<std::string>{"/opt/q/quillmoor64.exe", "--installmode"}));
    // What does not fit the launch is refused, not cut.
    std::string why;
    // The path has 5 + 790 + 16 = 811 characters, over the limit of 779 that the reason has to
    // name.
    EXPECT_FALSE(BuildProductLaunch("/opt/" + std::string(790, 'x') + "/quillmoor64.exe", " --installmode", "", "",
                                    admin, &launch, &why));
    EXPECT_NE(why.find("779"), std::string::npos);
    // Exactly kLaunchTextMax characters long. It fits as it is, but the two quotes put around it
    // for admin take it over the limit.
    const std::string fits = "/opt/" + std::string(kLaunchTextMax - 5, 'x');
    EXPECT_EQ(BuildProductLaunch(fits, "", "", "", admin, &launch, nullptr), !admin) << "the quotes count when admin";
  }
  ProductLaunch launch;
  EXPECT_FALSE(BuildProductLaunch("/opt/a\"b/quillmoor64.exe", " --installmode", "", "", true, &launch, nullptr));
}

TEST(DownloadReportTest, SwitchOutcomeWordsOncePerMirror) {
  // The repeated code 1 for "h" yields its word once, and a comma closes every word, the last
  // included. A mirror without entries gives an empty text.
  const std::vector<CdnSwitch> switches = {{"h", 1}, {"h", 1}, {"g", 0}, {"h", 3}, {"h", 9}};
  EXPECT_EQ(SwitchOutcomeText("h", switches), "timeOut,success_new,");
  EXPECT_EQ(SwitchOutcomeText("g", switches), "repair,");
  EXPECT_EQ(SwitchOutcomeText("x", switches), "");
}

TEST(InstallChecksTest, SystemsAndSpace) {
  struct Case {
    bool win7;
    uint32_t major, minor, build;
    bool supported;
  } cases[] = {
      {true, 10, 0, 19045, true}, {true, 10, 0, 22631, true}, {true, 6, 3, 9600, false},
      {true, 6, 1, 7601, false},  {false, 6, 0, 6002, false},
  };
  for (const Case& c : cases) {
    // Version 6.3 shows as 603. Both 10.0 rows show as 1000, so only their builds tell them apart.
    SCOPED_TRACE(c.major * 100 + c.minor);
    EXPECT_EQ(IsOsSupportedFor(c.win7, c.major, c.minor, c.build, 0x60), c.supported);
  }
  EXPECT_EQ(RequiredSpaceMB(0, "/opt/Quillmoor"), 0u);
  // 300u << 20 is 300 MB in bytes, while the result is in MB. The drive C: needs 300 MB more than
  // the other folder, which equals the package size; an unknown size of 0 asks for nothing.
  EXPECT_EQ(RequiredSpaceMB(300u << 20, "/opt/Quillmoor"), 1100u);
  EXPECT_EQ(RequiredSpaceMB(300u << 20, "C:\\Quillmoor"), 1400u);
}

// Follows the ShellExecute convention, where a value above 32 means success: error number 0 maps
// above it, and the failures stay within 0 to 32.
TEST(ThankYouResultTest, OpenUrlOutcomes) {
  EXPECT_GT(ThankYouResultOf(0), 32);
  for (int e : {ENOENT, EACCES, EPERM, ENOMEM, EINVAL}) {
    SCOPED_TRACE(e);
    EXPECT_LE(ThankYouResultOf(e), 32);
    EXPECT_GE(ThankYouResultOf(e), 0);
  }
}

// The earlier-installation facts of a machine, from folders and the
// uninstall entries of a registry store of the test's own.
class PreviousInstallTest : public ::testing::Test {
 protected:
  void WriteFile(const std::string& relative) {
    fs::create_directories(fs::path(dir_.Sub(relative)).parent_path());
    qmtest::WriteFileBytes(dir_.Sub(relative), "x");
  }
  void RecordLocation(const std::string& key, const std::string& folder) {
    CMyRegKey k;
    // A failed ASSERT leaves this helper alone, not the test that called it.
    ASSERT_EQ(k.Open(platform::KeyRoot::kLocalMachine, kUninstallKeyPrefix + key, true), 0);
    ASSERT_EQ(k.WriteString("InstallLocation", folder), 0);
  }

  // Must stay the first member: the ones below build their paths from it, and being destroyed last
  // it outlives the environment settings that point into it.
  qmtest::TempDir dir_;
  qmtest::ScopedEnv home_{"HOME", dir_.Sub("home").c_str()};
  // Unset so that a value from the developer's session cannot lead the lookup away from .config
  // under the test's home.
  qmtest::ScopedEnv xdg_{"XDG_CONFIG_HOME", nullptr};
  qmtest::ScopedEnv registry_{"QM_REGISTRY_ROOT", dir_.Sub("registry").c_str()};
  qmtest::ScopedEnv programs_{"QM_PROGRAM_FILES", dir_.Sub("programs").c_str()};
};

TEST_F(PreviousInstallTest, InstallTypeFromFoldersAndEntries) {
  WriteFile("home/Documents/Tallowcrest/Quillmoor/Log/install.log");
  EXPECT_EQ(DetectInstallType(), kInstallNew) << "the installer's own log does not count";
  WriteFile("home/Documents/Tallowcrest/Quillmoor/Log/installEx.log");
  EXPECT_EQ(DetectInstallType(), kInstallReinstall);
  // Each mark is removed before the next is tried, so that every answer rests on one mark alone.
  fs::remove(dir_.Sub("home/Documents/Tallowcrest/Quillmoor/Log/installEx.log"));
  fs::create_directories(dir_.Sub("home/.config/Tallowcrest/Quillmoor/sub"));
  EXPECT_EQ(DetectInstallType(), kInstallNew) << "a folder alone is no mark";
  WriteFile("home/.config/Tallowcrest/Quillmoor/settings.ini");
  EXPECT_EQ(DetectInstallType(), kInstallOverwrite);
  fs::remove_all(dir_.Sub("home/.config"));
  // The entry suffices for an overwrite although the test creates no such folder; IsNewInstall, by
  // contrast, wants the recorded folder to exist.
  RecordLocation("Quillmoor (x64)", "/opt/Tallowcrest/Quillmoor");
  EXPECT_EQ(DetectInstallType(), kInstallOverwrite);
  EXPECT_STREQ(InstallTypeText(kInstallOverwrite), "overwrite");
  EXPECT_STREQ(InstallTypeText(kInstallReinstall), "reinstall");
  EXPECT_STREQ(InstallTypeText(kInstallNew), "new");
}

TEST_F(PreviousInstallTest, NewInstallUnlessAnUninstallerARecordedFolderOrData) {
  const std::string folder = dir_.Sub("programs/Tallowcrest/Quillmoor");
  EXPECT_TRUE(IsNewInstall(folder, "Quillmoor", true));
  WriteFile("programs/Tallowcrest/Quillmoor/uninstall.exe");
  EXPECT_FALSE(IsNewInstall(folder, "Quillmoor", true));
  // Takes away the uninstaller but leaves its empty folder, which does not count as an
  // installation.
  fs::remove(folder + "/uninstall.exe");
  RecordLocation("Quillmoor (x64)", dir_.Sub("elsewhere"));
  EXPECT_TRUE(IsNewInstall(folder, "Quillmoor", true)) << "a recorded folder that is gone";
  fs::create_directories(dir_.Sub("elsewhere"));
  EXPECT_FALSE(IsNewInstall(folder, "Quillmoor", true));
  EXPECT_EQ(FindOldInstallPath("Quillmoor", true), dir_.Sub("elsewhere"));
  // The default folder stays under the programs folder even though an older installation is
  // recorded elsewhere.
  EXPECT_EQ(GetDefaultInstallFolder(true), folder);
}

}  // namespace
