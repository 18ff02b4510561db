/*
 * Drives InstallStats objects through install events, lets them talk to local test web services
 * and checks the reports those services recorded. The fixture gives each test its own home folder,
 * environment and services, so profile answers, requests and logs do not carry over. A test
 * typically builds a setup, feeds in click, download and install events in the order of a real
 * run, sends a report and parses the json_data part of the last record. Several checks compare key
 * order or whole strings, so moving or renaming a field breaks them even when the values stay
 * right. The last test checks the text helpers alone, with no service.
 */
#include "stats/install_stats.h"

#include <gtest/gtest.h>
#include <minizip/unzip.h>

#include <boost/date_time/gregorian/gregorian.hpp>
#include <climits>
#include <clocale>
#include <cstdio>
#include <functional>
#include <map>
#include <regex>

#include "platform/window/window.h"
#include "system/files.h"
#include "system/os_info.h"
#include "tests/support/xvfb.h"
#include "tests/stats/web_services.h"

namespace {

// A profile answer with a user_info block. Its token_id must match both the GetUserTokenId() check
// and the expected report in the opening report test, so the literals have to change together.
const char kData[] =
    R"({"api_version":3,"user_info":{"token_id":"tk-5f3a9c1e7b2d4a60","new_token_id":"nt-81c04e2b9d7f3a15","email":""}})";
// Valid profile JSON without user_info, which makes the report build that block from local facts.
// The region member shows that other profile members are carried into the report.
const char kDataWithoutUser[] = R"({"api_version":3,"region":"eu"})";

// Maps each entry name to its unpacked content. An archive that cannot be opened gives an empty
// map, just like one without entries, so callers check the size or use at(), which throws on a
// missing name.
std::map<std::string, std::string> UnzipAll(const std::string& path) {
  std::map<std::string, std::string> entries;
  unzFile zip = unzOpen64(path.c_str());
  if (zip == nullptr) return entries;
  for (int rc = unzGoToFirstFile(zip); rc == UNZ_OK; rc = unzGoToNextFile(zip)) {
    char name[256];
    // minizip terminates the name only when it is shorter than the buffer. The names expected
    // here, such as install.log, are far below 256 bytes.
    unzGetCurrentFileInfo64(zip, nullptr, name, sizeof name, nullptr, 0, nullptr, 0);
    std::string content;
    if (unzOpenCurrentFile(zip) == UNZ_OK) {
      char buf[4096];
      // Must stay signed: unzReadCurrentFile returns a byte count, 0 at the end and a negative
      // code on error. An error therefore ends the loop too and leaves the content short, which
      // the comparison in the test then shows.
      int n;
      while ((n = unzReadCurrentFile(zip, buf, sizeof buf)) > 0) content.append(buf, n);
      unzCloseCurrentFile(zip);
    }
    entries[name] = content;
  }
  unzClose(zip);
  return entries;
}

// A missing member, or one that is not a string, records a failure naming the key and yields an
// empty string, so the remaining checks still run. ASSERT_TRUE would not compile here, because it
// returns without a value.
std::string Str(const CJsonObject& o, const char* key) {
  std::string v;
  EXPECT_TRUE(o.Get(key, &v)) << key;
  return v;
}

int64_t Num(const CJsonObject& o, const char* key) {
  // Returned when the member is missing or not an integer. No expected number in these tests
  // equals it, and being negative it also fails the checks that durations are at least 0.
  int64_t v = -999;
  EXPECT_TRUE(o.Get(key, &v)) << key;
  return v;
}

// True when run appears in keys as one unbroken stretch in the same order. With keys a, b, c the
// run a, b is found, but a, c is not, so a key slipping in between is noticed as well as a missing
// one.
bool HasRun(const std::vector<std::string>& keys, const std::vector<std::string>& run) {
  return std::search(keys.begin(), keys.end(), run.begin(), run.end()) != keys.end();
}

// Builds one mirror record for the download facts. The invalid flag also sets ping and decides the
// web file size, so a single argument switches between the two kinds of mirror the URL reports are
// checked with.
UrlStat Mirror(const char* host, uint8_t invalid, int ping, uint8_t full) {
  UrlStat u;
  u.url = std::string("https://") + host + "/quillmoor_full.exe";
  u.domain = host;
  u.invalid = invalid;
  u.pingTime = ping;
  u.ping = invalid;
  u.isFull = full;
  // In bytes, while the report gives kilobytes: 104857600 / 1024 = 102400, the cfg_file_size_kb
  // expected below.
  u.cfgFileSize = 104857600;
  u.webFileSize = invalid ? 104857600 : 0;
  return u;
}

class InstallStatsTest : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so nothing runs against services that did
  // not start. The profile answer set here is the default, and a test that needs another one
  // replaces it before reporting.
  void SetUp() override {
    ASSERT_TRUE(server_.running());
    server_.SetProfileData(kData);
    // Puts a file into the folder TMPDIR names, so that the folder exists before any code looks
    // for devcon.log there.
    qmtest::WriteFileBytes(home_.Sub("temp/.keep"), "");
  }

  // The facts of a plain online x64 install. Many of these values appear literally in the expected
  // reports, so a change here has to be followed there. Only the version varies by argument:
  // "1031abc" gives n_version 1031, "abc" gives 0.
  InstallStatsSetup MakeSetup(const std::string& version = "1031abc") const {
    InstallStatsSetup s;
    s.uuid = "8F14E45FCEEA167A5A36DEDDD4BEA254";
    s.option = "web_setup";
    s.source = "ads_spring";
    s.installType = "new";
    s.appId = "1092";
    s.version = version;
    s.appName = "Quillmoor";
    s.clientId = "www.tallowcrest.example";
    s.profileAppId = "quillmoor";
    s.languageCode = "JPN";
    s.logPath = LogPath();
    s.productX64 = true;
    s.osX64 = true;
    s.profileServiceUrl = server_.ProfileUrl();
    return s;
  }

  // The stats address goes in through the constructor and the profile address through the setup,
  // so both point at this test's own server_. The "official" set here is the app_from of the
  // expected opening report.
  std::unique_ptr<InstallStats> Make(const InstallStatsSetup& setup) const {
    auto stats = std::make_unique<InstallStats>(setup, server_.StatsUrl());
    stats->SetAppFrom("official");
    return stats;
  }

  // Lies below home_, which HOME points to. The archive is expected beside it under the same name
  // with .zip, as the zipPath values in the tests spell out.
  std::string LogPath() const { return home_.Sub("Documents/Tallowcrest/Quillmoor/Log/installEx.log"); }

  // Gives the newest request the stats service recorded, which matters where one test sends
  // several reports. With no request it returns an empty object, so the caller fails on missing
  // parts instead of reading past an empty list.
  CJsonObject LastReportRecord() const {
    const auto reports = server_.Requests("stats");
    return reports.empty() ? CJsonObject() : reports.back();
  }

  // Must stay declared before the environment members, because members are initialised in
  // declaration order and those initialisers call home_.path() and home_.Sub().
  qmtest::TempDir home_;
  qmtest::WebServices server_;
  qmtest::ScopedEnv homeEnv_{"HOME", home_.path().c_str()};
  qmtest::ScopedEnv xdg_{"XDG_CONFIG_HOME", nullptr};
  qmtest::ScopedEnv tmp_{"TMPDIR", home_.Sub("temp").c_str()};
  // LC_ALL and LC_MESSAGES outrank LANG, so both are overridden below to let en_US decide. The
  // final report test relies on this when it expects system_language to be "English".
  qmtest::ScopedEnv lang_{"LANG", "en_US.UTF-8"};
  qmtest::ScopedEnv lcAll_{"LC_ALL", nullptr};
  qmtest::ScopedEnv lcMessages_{"LC_MESSAGES", nullptr};
};

// Compares the whole opening report as one string. This pins the order of the blocks: the profile
// members first and unchanged, then update_time, app and install.
TEST_F(InstallStatsTest, OpeningReportIsTheProfileWithAppAndInstallBlocks) {
  auto stats = Make(MakeSetup());
  stats->GetTokenFromCookies("/opt/Quillmoor/");
  ASSERT_TRUE(stats->ReportInstallStart());
  EXPECT_EQ(GetUserTokenId(), "tk-5f3a9c1e7b2d4a60") << "the profile's token is the process's";
  ASSERT_EQ(server_.Requests("profile").size(), 1u);
  const auto reports = server_.Requests("stats");
  ASSERT_EQ(reports.size(), 1u);
  // Two parts mean that no log archive is attached; final reports with an archive have four.
  EXPECT_EQ(qmtest::RecordParts(reports[0]).size(), 2u);
  const std::string json = qmtest::PartValue(reports[0], "json_data");

  CJsonObject install;
  ASSERT_TRUE(CJsonObject(json).Get("install", &install));
  // The time of the run cannot be known in advance, so it is read from the report, checked for its
  // shape and then placed into the expected text. A malformed time is thus reported by the regex
  // and not hidden by the comparison.
  const std::string localtime = Str(install, "localtime");
  EXPECT_TRUE(std::regex_match(localtime, std::regex(R"(\d{4}-\d{2}-\d{2}_\d{2}:\d{2}:\d{2})"))) << localtime;
  const std::string today =
      boost::gregorian::to_iso_extended_string(boost::gregorian::day_clock::local_day());
  // The values that depend on the machine or the day are computed by calls, the rest is literal.
  // Note that n_version is a bare number, 1031 from "1031abc", while silent and the cookie facts
  // are the strings "true" or "false".
  const std::string expected =
      std::string(R"({"api_version":3,"user_info":{"token_id":"tk-5f3a9c1e7b2d4a60",)"
                  R"("new_token_id":"nt-81c04e2b9d7f3a15","email":""},"update_time":")") +
      today + R"(","app":{"language":"JPN","system_version":")" + GetWindowsVersionName() +
      R"(","id":"1092","type":"x64","version":"1031abc","n_version":1031,"client_id":"www.tallowcrest.example",)"
      R"("app_name":"Quillmoor","app_from":"official","machine_id":")" +
      GetMachineId() +
      R"(","install_way":"online"},"install":{"data_version":4003,"uuid":"8F14E45FCEEA167A5A36DEDDD4BEA254",)"
      R"("option":"web_setup","source":"ads_spring","system_type":"x64","localtime":")" +
      localtime +
      R"(","install_status":"start","install_type":"new","silent":"false","has_pelmar_cookie":"false",)"
      R"("has_rivolette_cookie":"false"}})";
  EXPECT_EQ(json, expected);
}

// Takes one run through each of the seven ways an install can end and checks the status, the keys
// that appear only in some cases, and whether the logs are attached.
TEST_F(InstallStatsTest, FinalReports) {
  DownloadEndFacts failedDownload;
  failedDownload.allUrls = {Mirror("m1.mirror.test", 1, 35, 1), Mirror("m2.mirror.test", 0, 0, 0)};
  failedDownload.usedUrls = {Mirror("m1.mirror.test", 1, 35, 1)};
  failedDownload.usedUrls[0].downloadKB = 51200;
  failedDownload.usedUrls[0].switchReason = "timeOut,success_new,";
  failedDownload.cdnKB = 2048.9;
  failedDownload.errorCode = 16;
  failedDownload.errorName = "DispatchFailError";
  failedDownload.curlError = 28;
  failedDownload.lastFailLink = "https://m1.mirror.test/quillmoor_full.exe";
  failedDownload.timeoutUseCdn = true;
  failedDownload.successUseCdn = true;
  DownloadEndFacts goodDownload;
  goodDownload.ok = true;
  goodDownload.errorName = "NoError";

  // Plays the steps shared by every run that got past the first click. A null end leaves the
  // download unfinished, which is what makes the status "donwload_cancel".
  const auto clickAndDownload = [](InstallStats& s, const DownloadEndFacts* end) {
    s.MarkInstallClicked();
    s.OnDownloadStart();
    s.OnProgress(57, 1025, 1048577, true);
    if (end) s.OnDownloadEnd(*end);
  };
  FinalFacts plain;
  FinalFacts refused;
  // The consent prompt was asked for and answered with a refusal. Together with a started but
  // unfinished installation this turns "install_cancel" into "uac_cancel".
  refused.uacRequested = refused.uacRequestReturned = refused.uacRefused = true;
  refused.closeWay = "botton";
  FinalFacts finished;
  finished.uacRequested = finished.uacRequestReturned = finished.uacInstallerStarted = true;
  finished.autoRunApp = true;
  finished.shellExecuteReturn = 42;
  finished.closeWay = "botton";

  // Each row gives the expected status, the events that lead to it, the closing facts and whether
  // the logs go along. Only the two failure rows expect an attachment. The lambdas capture the
  // download facts by reference, which holds because they run within this function.
  const struct {
    const char* status;
    std::function<void(InstallStats&)> steps;
    FinalFacts facts;
    bool attached;
  } cases[] = {
      {"cancel", [](InstallStats&) {}, plain, false},
      {"donwload_cancel", [&](InstallStats& s) { clickAndDownload(s, nullptr); }, plain, false},
      {"success",
       [&](InstallStats& s) {
         // Statuses further down the run need all earlier events too: without a finished download
         // the installation events would not be enough, as the status table at the end of the file
         // shows.
         clickAndDownload(s, &goodDownload);
         s.OnInstallStart();
         s.OnInstallEnd(true, 0, "NoError", true);
       },
       finished, false},
      {"uac_cancel",
       [&](InstallStats& s) {
         clickAndDownload(s, &goodDownload);
         s.OnInstallStart();
       },
       refused, false},
      {"install_cancel",
       [&](InstallStats& s) {
         clickAndDownload(s, &goodDownload);
         s.OnInstallStart();
       },
       plain, false},
      {"downLoad_fail", [&](InstallStats& s) { clickAndDownload(s, &failedDownload); }, plain, true},
      {"install_fail",
       [&](InstallStats& s) {
         clickAndDownload(s, &goodDownload);
         s.OnInstallStart();
         s.OnInstallEnd(false, 5, "AccessDenied", false);
       },
       plain, true},
  };
  const std::string logText = "12:00:01 : Download Finish Result\r\n12:00:02 : Download Failed. Show retry.\r\n";
  // Both logs exist for every case, so a report without an attachment shows a decision based on
  // the status and not a lack of files.
  qmtest::WriteFileBytes(LogPath(), logText);
  qmtest::WriteFileBytes(home_.Sub("temp/devcon.log"), "devcon token check\n");
  const std::string zipPath = home_.Sub("Documents/Tallowcrest/Quillmoor/Log/installEx.zip");

  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // A new object for each case, so no event from the previous run counts in this one. It also
    // means a new profile query each time, which the count after the loop depends on.
    auto stats = Make(MakeSetup());
    stats->GetTokenFromCookies("/opt/Quillmoor/");
    c.steps(*stats);
    ASSERT_TRUE(stats->ReportFinal(c.facts));
    const CJsonObject record = LastReportRecord();
    const CJsonObject root(qmtest::PartValue(record, "json_data"));
    CJsonObject install, app, user;
    ASSERT_TRUE(root.Get("install", &install));
    ASSERT_TRUE(root.Get("app", &app));
    ASSERT_TRUE(root.Get("user_info", &user));
    EXPECT_EQ(Str(install, "install_status"), c.status);
    EXPECT_EQ(Str(install, "close_way"), c.facts.closeWay);
    EXPECT_EQ(Str(install, "system_language"), "English");
    EXPECT_EQ(Str(app, "install_way"), "online");
    EXPECT_TRUE(std::regex_match(Str(install, "download_time_string"), std::regex(R"(\d\d:\d\d:\d\d)")));
    EXPECT_GE(Num(install, "download_second"), 0);
    EXPECT_GE(Num(install, "app_run_second"), 0);
    const std::vector<std::string> keys = install.Keys();
    // The four uac keys must directly follow install_type, and the whole run must be absent when
    // no consent was asked for.
    const bool uacKeys = HasRun(keys, {"install_type", "uac_contine", "uac_show", "uac_dlg_contine", "uac_dlg_show"});
    EXPECT_EQ(uacKeys, c.facts.uacRequested);
    // -1 stands for a launch that never took place, and then the key is left out altogether.
    EXPECT_EQ(install.Has("shellexe_return"), c.facts.shellExecuteReturn != -1);
    EXPECT_EQ(install.Has("curl_error"), std::string(c.status) == "downLoad_fail");
    EXPECT_EQ(install.Has("detail_failure_reason"), c.attached);

    const auto parts = qmtest::RecordParts(record);
    // A fatal check, since parts[3] is read below when an archive is expected and would be out of
    // range with fewer parts.
    ASSERT_EQ(parts.size(), c.attached ? 4u : 2u);
    if (c.attached) {
      EXPECT_EQ(qmtest::PartValue(record, "upload_type"), c.status);
      std::string saved;
      // The service stores the uploaded file and names its path under "saved". Reading that copy
      // checks what was really sent, which is necessary because the local zip is gone by then.
      ASSERT_TRUE(parts[3].Get("saved", &saved));
      const auto entries = UnzipAll(saved);
      ASSERT_EQ(entries.size(), 2u);
      EXPECT_EQ(entries.at("install.log"), logText);
      EXPECT_EQ(entries.at("devcon.log"), "devcon token check\n");
      EXPECT_FALSE(qmtest::FileExists(zipPath)) << "the zip is deleted after the upload";
    }
  }
  // Every final report fetched the profile itself (no opening report ran).
  EXPECT_EQ(server_.Requests("profile").size(), std::size(cases));
}

// Pins the complete key list and the values of a failed download report. The uac keys,
// shellexe_return and use_cookies_token_error are absent, because no consent or launch took place
// and the profile brought its own token.
TEST_F(InstallStatsTest, FailedDownloadReportCarriesErrorsAndMirrors) {
  auto stats = Make(MakeSetup());
  stats->GetTokenFromCookies("/opt/Quillmoor/");
  DownloadEndFacts end;
  end.allUrls = {Mirror("m1.mirror.test", 1, 35, 1), Mirror("m2.mirror.test", 0, 0, 0)};
  end.usedUrls = {Mirror("m1.mirror.test", 1, 35, 1)};
  end.usedUrls[0].downloadKB = 51200;
  end.usedUrls[0].switchReason = "timeOut,success_new,";
  // Reported as 2048: the fraction is dropped, not rounded up to 2049.
  end.cdnKB = 2048.9;
  end.errorCode = 16;
  end.errorName = "DispatchFailError";
  end.curlError = 28;
  end.lastFailLink = "https://m1.mirror.test/quillmoor_full.exe";
  end.repairLink = "https://m2.mirror.test/quillmoor_full.exe";
  end.timeoutUseCdn = true;
  end.successUseCdn = true;
  stats->MarkInstallClicked();
  stats->OnDownloadStart();
  // The speeds lie one byte above a unit, so the text must change unit and round: 1025 / 1024
  // gives "1.00KB" and 1048577 / 1048576 gives "1.00MB". The raw numbers are reported beside the
  // texts.
  stats->OnProgress(57, 1025, 1048577, true);
  stats->OnDownloadEnd(end);
  // Default facts: nobody asked for consent, nothing was launched, and close_way is reported as
  // "other".
  ASSERT_TRUE(stats->ReportFinal(FinalFacts{}));

  const CJsonObject root(qmtest::PartValue(LastReportRecord(), "json_data"));
  CJsonObject install;
  ASSERT_TRUE(root.Get("install", &install));
  EXPECT_EQ(install.Keys(),
            (std::vector<std::string>{
                "data_version", "uuid", "option", "source", "system_language", "system_type", "install_status",
                "localtime", "amazon_download", "show_thankyou", "download_last_error", "install_last_error",
                "download_second", "download_time_string", "install_second", "install_time_string", "app_run_second",
                "app_runtime_string", "progress_rate", "speed_string", "average_speed_string", "speed",
                "average_speed", "auto_install", "run_app", "auto_run_app", "install_type", "silent",
                "use_cookies_token", "has_pelmar_cookie", "has_rivolette_cookie", "change_install_path", "add_plan",
                "create_desktop", "download_amazom_size_kb", "version", "n_version", "repair_use_amazom",
                "fail_use_amazom", "timeout_use_amazom", "success_use_amazom", "repair_link", "close_way",
                "curl_error", "last_fail_link", "detail_failure_reason", "all_url_info", "all_url_info_str",
                "used_url_info", "used_url_info_str"}));
  EXPECT_EQ(Num(install, "data_version"), 4003);
  EXPECT_EQ(Str(install, "install_status"), "downLoad_fail");
  EXPECT_EQ(Str(install, "amazon_download"), "true");
  EXPECT_EQ(Str(install, "download_last_error"), "DispatchFailError");
  EXPECT_EQ(Num(install, "progress_rate"), 57);
  EXPECT_EQ(Str(install, "speed_string"), "1.00KB");
  EXPECT_EQ(Str(install, "average_speed_string"), "1.00MB");
  EXPECT_EQ(Num(install, "speed"), 1025);
  EXPECT_EQ(Num(install, "average_speed"), 1048577);
  EXPECT_EQ(Str(install, "install_time_string"), "00:00:00") << "no installation ran";
  EXPECT_EQ(Str(install, "use_cookies_token"), "false");
  EXPECT_EQ(Num(install, "download_amazom_size_kb"), 2048);
  EXPECT_EQ(Num(install, "n_version"), 1031);
  EXPECT_EQ(Str(install, "timeout_use_amazom"), "true");
  EXPECT_EQ(Str(install, "repair_use_amazom"), "false");
  EXPECT_EQ(Str(install, "repair_link"), "https://m2.mirror.test/quillmoor_full.exe");
  EXPECT_EQ(Str(install, "close_way"), "other");
  EXPECT_EQ(Num(install, "curl_error"), 28);
  EXPECT_EQ(Str(install, "last_fail_link"), "https://m1.mirror.test/quillmoor_full.exe");
  // Put together from the error code and the error name of the download, joined by " - ".
  EXPECT_EQ(Str(install, "detail_failure_reason"), "16 - DispatchFailError");

  CJsonObject all, used;
  ASSERT_TRUE(install.Get("all_url_info", &all));
  ASSERT_TRUE(install.Get("used_url_info", &used));
  EXPECT_EQ(all.ToString(),
            R"([{"invalid":1,"domain":"m1.mirror.test","ping_time":35,"ping":1,"is_full":1,)"
            R"("cfg_file_size_kb":102400,"web_file_size_kb":102400},)"
            R"({"invalid":0,"domain":"m2.mirror.test","ping_time":0,"ping":0,"is_full":0,)"
            R"("cfg_file_size_kb":102400,"web_file_size_kb":0}])");
  // A used mirror has the same members as in the full list, followed by the size downloaded from
  // it and the facts about switching away from it.
  EXPECT_EQ(used.ToString(),
            R"([{"invalid":1,"domain":"m1.mirror.test","ping_time":35,"ping":1,"is_full":1,)"
            R"("cfg_file_size_kb":102400,"web_file_size_kb":102400,"download_file_size_kb":51200,)"
            R"("switch_amazon":"true","switch_amazon_reason":"timeOut,success_new,"}])");
  EXPECT_EQ(Str(install, "all_url_info_str"),
            "(domain-m1.mirror.test,invalid-1,ping_time-35,ping-1,is_full-0)"
            "(domain-m2.mirror.test,invalid-0,ping_time-0,ping-0,is_full-1)");
  EXPECT_EQ(Str(install, "used_url_info_str"),
            "(domain-m1.mirror.test,invalid-1,ping_time-35,ping-1,is_full-0,download_size-0"
            "switch_amazon-1,switch_amazon_reason-timeOut,success_new,)");
}

// GTK's start-up takes every locale category from the environment; under
// German printf would write "1,50". What the endpoint receives must be the
// same bytes in every language.
TEST_F(InstallStatsTest, GermanLocaleWithTheWindowHostSendsDots) {
  // Set in the environment as well as by setlocale, because GTK reads the environment when it
  // starts. It replaces the fixture's override of LC_ALL until the end of this test.
  qmtest::ScopedEnv german("LC_ALL", "de_DE.UTF-8");
  ASSERT_NE(setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "locale de_DE.UTF-8 missing: run scripts/deps";
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.2f", 1.5);
  ASSERT_STREQ(probe, "1,50") << "the locale must really write commas, or this test shows nothing";
  // Back to the plain locale, so that any German setting seen after the host is created must have
  // come from the host's own start-up and not from this probe.
  setlocale(LC_ALL, "C");

  // Static, so the display outlives this test body and stays up until the process ends.
  static qmtest::Xvfb display;
  ASSERT_FALSE(display.display().empty()) << "Xvfb did not start";
  qmtest::ScopedEnv x11("DISPLAY", display.display().c_str());
  // GTK prefers Wayland when it finds a display for it, so the variable is taken away to make it
  // use the Xvfb display.
  qmtest::ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
  std::string error;
  std::unique_ptr<platform::WindowHost> host = platform::CreateGtkHost(&error);
  ASSERT_TRUE(host) << error;
  // With a null locale setlocale only asks. Messages must be German while the number format stays
  // plain, so the host has to treat the two categories differently.
  EXPECT_STREQ(setlocale(LC_MESSAGES, nullptr), "de_DE.UTF-8") << "texts on screen keep the user's language";
  std::snprintf(probe, sizeof probe, "%.2f", 1.5);
  EXPECT_STREQ(probe, "1.50") << "numbers in logs and command lines";

  auto stats = Make(MakeSetup());
  DownloadEndFacts end;
  end.errorCode = 16;
  end.errorName = "DispatchFailError";
  stats->OnDownloadStart();
  // The speeds are chosen so that decimals show: 1536 / 1024 is 1.50, and 1572864 + 524288 =
  // 2097152 bytes is exactly 2.00MB. A comma in either text would fail the comparison.
  stats->OnProgress(57, 1536, 1572864 + 524288, true);
  stats->OnDownloadEnd(end);
  ASSERT_TRUE(stats->ReportFinal(FinalFacts{}));
  const CJsonObject root(qmtest::PartValue(LastReportRecord(), "json_data"));
  CJsonObject install;
  ASSERT_TRUE(root.Get("install", &install));
  EXPECT_EQ(Str(install, "speed_string"), "1.50KB");
  EXPECT_EQ(Str(install, "average_speed_string"), "2.00MB");
  // The size text itself never looks at the locale, whoever set it.
  ASSERT_NE(setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr);
  EXPECT_EQ(FormatByteSize(1536), "1.50KB");
  // 0.125 is exact in binary, so this is a true tie, and it goes to the even digit: 0.12, not
  // 0.13.
  EXPECT_EQ(FormatFixed(0.125, 2), "0.12");
  // The locale belongs to the whole process, so the numeric part is put back for the tests that
  // run after this one.
  setlocale(LC_NUMERIC, "C");
}

// A download error may bring a local detail, which is added as a third part after the code and the
// name. The text must arrive unshortened, with the path and both sizes.
TEST_F(InstallStatsTest, FullDiskReportNamesTheDisk) {
  auto stats = Make(MakeSetup());
  DownloadEndFacts end;
  end.errorCode = 30;
  end.errorName = "DiskFullError";
  end.localDetail = "no space left on the disk of /home/u/Downloads/Tallowcrest/Quillmoor (5.00MB needed, 0Byte free)";
  stats->MarkInstallClicked();
  stats->OnDownloadStart();
  stats->OnDownloadEnd(end);
  ASSERT_TRUE(stats->ReportFinal(FinalFacts{}));
  const CJsonObject root(qmtest::PartValue(LastReportRecord(), "json_data"));
  CJsonObject install;
  ASSERT_TRUE(root.Get("install", &install));
  EXPECT_EQ(Str(install, "install_status"), "downLoad_fail");
  EXPECT_EQ(Str(install, "download_last_error"), "DiskFullError");
  EXPECT_EQ(Str(install, "detail_failure_reason"),
            "30 - DiskFullError - no space left on the disk of /home/u/Downloads/Tallowcrest/Quillmoor (5.00MB "
            "needed, 0Byte free)");
}

// With no user_info in the profile the report makes one from the machine id and the token of the
// setup, and says so through use_cookies_token and its error code. The version "abc" covers a
// missing number on the way.
TEST_F(InstallStatsTest, ProfileWithoutUserGetsOneMadeAndTheCookieFacts) {
  server_.SetProfileData(kDataWithoutUser);
  InstallStatsSetup setup = MakeSetup("abc");
  setup.tokenId = "local-token";
  auto stats = Make(setup);
  stats->GetTokenFromCookies("/opt/Quillmoor/");
  FinalFacts facts;
  facts.uacRequested = facts.uacRequestReturned = facts.uacInstallerStarted = true;
  facts.shellExecuteReturn = 42;
  ASSERT_TRUE(stats->ReportFinal(facts));
  const CJsonObject root(qmtest::PartValue(LastReportRecord(), "json_data"));
  // user_info comes after update_time here because it is added to the profile, whereas a block the
  // profile already has keeps its earlier place.
  EXPECT_EQ(root.Keys(), (std::vector<std::string>{"api_version", "region", "update_time", "user_info", "app", "install"}));
  CJsonObject user, install, app;
  ASSERT_TRUE(root.Get("user_info", &user));
  EXPECT_EQ(user.ToString(), R"({"machine_id":")" + GetMachineId() + R"(","mail":"","token_id":"local-token"})");
  ASSERT_TRUE(root.Get("install", &install));
  ASSERT_TRUE(root.Get("app", &app));
  EXPECT_EQ(Num(app, "n_version"), 0) << "a version without leading digits";
  EXPECT_EQ(Num(install, "n_version"), 0);
  // The full run with every optional key present: shellexe_return sits between the uac keys and
  // silent, and use_cookies_token_error follows use_cookies_token.
  EXPECT_TRUE(HasRun(install.Keys(), {"install_type", "uac_contine", "uac_show", "uac_dlg_contine", "uac_dlg_show",
                                      "shellexe_return", "silent", "use_cookies_token", "use_cookies_token_error",
                                      "has_pelmar_cookie", "has_rivolette_cookie"}));
  EXPECT_EQ(Str(install, "use_cookies_token"), "true") << "no token in the profile";
  EXPECT_EQ(Num(install, "use_cookies_token_error"), 0);
  EXPECT_EQ(Num(install, "shellexe_return"), 42);
  EXPECT_EQ(Str(install, "uac_show"), "true");
  EXPECT_EQ(Str(install, "uac_contine"), "true");
  // The token of the process comes from the profile only. The local token goes into the report but
  // is not taken over here.
  EXPECT_EQ(GetUserTokenId(), "");
}

// A successful run normally sends no logs, as the "success" case above shows. With
// test_token_from_cookies set in the ini file the logs go along anyway, and the zip stays on disk
// after the upload.
TEST_F(InstallStatsTest, DebugSwitchAttachesAndKeepsTheLogs) {
  qmtest::WriteFileBytes(home_.Sub("Documents/VyxDebugConfig.ini"), "[root]\ntest_token_from_cookies=1\n");
  qmtest::WriteFileBytes(LogPath(), "all went well\r\n");
  auto stats = Make(MakeSetup());
  stats->GetTokenFromCookies("/opt/Quillmoor/");
  stats->MarkInstallClicked();
  stats->OnDownloadStart();
  DownloadEndFacts ok;
  ok.ok = true;
  stats->OnDownloadEnd(ok);
  stats->OnInstallStart();
  stats->OnInstallEnd(true, 0, "NoError", true);
  ASSERT_TRUE(stats->ReportFinal(FinalFacts{}));
  const CJsonObject record = LastReportRecord();
  EXPECT_EQ(qmtest::PartValue(record, "upload_type"), "success");
  const std::string zipPath = home_.Sub("Documents/Tallowcrest/Quillmoor/Log/installEx.zip");
  ASSERT_TRUE(qmtest::FileExists(zipPath)) << "the debug switch keeps the zip";
  EXPECT_EQ(UnzipAll(zipPath).at("install.log"), "all went well\r\n");
}

// Neither a dropped profile connection nor a rejected report may throw or block later reports. The
// calls just return false, and the same object can still send its report once the service answers
// well.
TEST_F(InstallStatsTest, FailingServicesNeverBreakTheRun) {
  server_.SetProfilePlan({"close"});
  server_.SetStatsPlan({"false"});
  auto stats = Make(MakeSetup());
  stats->GetTokenFromCookies("/opt/Quillmoor/");
  EXPECT_FALSE(stats->ReportInstallStart());
  EXPECT_FALSE(stats->ReportInstallStart()) << "a retry of the report";
  EXPECT_FALSE(stats->ReportFinal(FinalFacts{}));
  const CJsonObject root(qmtest::PartValue(LastReportRecord(), "json_data"));
  // Without a profile the report holds only the blocks made locally, and update_time is missing
  // too.
  EXPECT_EQ(root.Keys(), (std::vector<std::string>{"user_info", "app", "install"}));
  EXPECT_EQ(server_.Requests("profile").size(), 3u) << "one profile query of three attempts; retries and the final report reuse it";

  // An answer that cannot be parsed counts as a failure just like an explicit "false". The "ok"
  // after it shows that a failed final report can be sent again.
  server_.SetStatsPlan({"notjson"});
  EXPECT_FALSE(stats->ReportFinal(FinalFacts{}));
  server_.SetStatsPlan({"ok"});
  EXPECT_TRUE(stats->ReportFinal(FinalFacts{}));
}

// Checks the three pure helpers behind the report texts with tables, where edge cases are cheaper
// to reach than through whole runs.
TEST(StatsTexts, DurationsVersionsAndStatus) {
  const struct {
    int64_t seconds;
    const char* text;
  } durations[] = {{0, "00:00:00"}, {59, "00:00:59"}, {3661, "01:01:01"}, {360000, "100:00:00"}, {-1, ""}};
  for (const auto& d : durations) {
    SCOPED_TRACE(d.seconds);
    EXPECT_EQ(DurationText(d.seconds), d.text);
  }
  const struct {
    const char* version;
    int number;
  } versions[] = {{"1031abc", 1031}, {"abc", 0}, {"", 0}, {"1.0.3.1", 1}, {"1031", 1031}, {"99999999999", INT_MAX}};
  for (const auto& v : versions) {
    SCOPED_TRACE(v.version);
    EXPECT_EQ(LeadingNumber(v.version), v.number);
  }
  const struct {
    bool clicked, downloadDone, installOk, installing, uac, downloadOk;
    const char* status;
  } statuses[] = {
      {false, true, true, false, false, true, "cancel"},
      {true, false, true, false, false, true, "donwload_cancel"},
      {true, true, true, true, true, true, "success"},
      {true, true, false, true, true, true, "uac_cancel"},
      {true, true, false, true, false, true, "install_cancel"},
      {true, true, false, false, false, false, "downLoad_fail"},
      {true, true, false, false, false, true, "install_fail"},
  };
  for (const auto& s : statuses) {
    SCOPED_TRACE(s.status);
    EXPECT_STREQ(FinalStatusText(s.clicked, s.downloadDone, s.installOk, s.installing, s.uac, s.downloadOk), s.status);
  }
}

}  // namespace
