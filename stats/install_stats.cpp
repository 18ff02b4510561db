#include "stats/install_stats.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <ctime>

#include <boost/format.hpp>

#include "log/log.h"
#include "platform/clock.h"
#include "platform/locale.h"
#include "stats/log_archive.h"
#include "stats/report_upload.h"
#include "system/files.h"
#include "system/os_info.h"

namespace {

constexpr int kDataVersion = 4003;
// The opening report waits this long for the cookie-token query.
constexpr auto kCookieQueryWait = std::chrono::seconds(30);
// How often the profile query is polled.
constexpr uint32_t kProfilePollMs = 200;
// The English language name is at most this long.
constexpr size_t kSystemLanguageMax = 32;

int64_t NowSeconds() { return platform::TickCount() / 1000; }

const char* BoolText(bool value) { return value ? "true" : "false"; }

std::string LocalTimeText() {
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  char text[64];
  std::snprintf(text, sizeof text, "%d-%02d-%02d_%02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                t.tm_min, t.tm_sec);
  return text;
}

std::string SystemLanguageName() {
  std::string name = platform::EnglishLanguageName(platform::SystemDefaultLanguageId());
  if (name.size() > kSystemLanguageMax) name.resize(kSystemLanguageMax);
  return name;
}

void AddMirrorLists(CJsonObject* block, const char* key, const std::vector<UrlStat>& urls, bool used) {
  if (urls.empty()) return;
  CJsonObject list = CJsonObject::Array();
  std::string text;
  for (const UrlStat& url : urls) {
    list.Append(MirrorObject(url, used));
    text += MirrorText(url, used);
  }
  block->Add(key, list);
  block->Add(std::string(key) + "_str", text);
}

}  // namespace

std::string DurationText(int64_t seconds) {
  if (seconds < 0) return {};
  char text[64];
  std::snprintf(text, sizeof text, "%02" PRId64 ":%02" PRId64 ":%02" PRId64, seconds / 3600, seconds / 60 % 60,
                seconds % 60);
  return text;
}

int LeadingNumber(const std::string& text) {
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    value = value * 10 + (c - '0');
    if (value > INT_MAX) return INT_MAX;
  }
  return static_cast<int>(value);
}

const char* FinalStatusText(bool installClicked, bool downloadDone, bool installOk, bool installing,
                            bool uacPrompted, bool downloadOk) {
  if (!installClicked) return "cancel";
  if (!downloadDone) return "donwload_cancel";
  if (installOk) return "success";
  if (installing) return uacPrompted ? "uac_cancel" : "install_cancel";
  return downloadOk ? "install_fail" : "downLoad_fail";
}

CJsonObject MirrorObject(const UrlStat& url, bool used) {
  CJsonObject entry;
  entry.Add("invalid", static_cast<int>(url.invalid));
  entry.Add("domain", url.domain);
  entry.Add("ping_time", url.pingTime);
  entry.Add("ping", static_cast<int>(url.ping));
  entry.Add("is_full", static_cast<int>(url.isFull));
  entry.Add("cfg_file_size_kb", url.cfgFileSize / 1024);
  entry.Add("web_file_size_kb", url.webFileSize / 1024);
  if (used) {
    entry.Add("download_file_size_kb", url.downloadKB);
    entry.Add("switch_amazon", BoolText(!url.switchReason.empty()));
    entry.Add("switch_amazon_reason", url.switchReason);
  }
  return entry;
}

std::string MirrorText(const UrlStat& url, bool used) {
  const int invalid = url.invalid != 0 ? 1 : 0;
  const int ping = url.ping != 0 ? 1 : 0;
  const int full = url.isFull == 0 ? 1 : 0;
  if (!used) {
    return (boost::format("(domain-%1%,invalid-%2%,ping_time-%3%,ping-%4%,is_full-%5%)") % url.domain % invalid %
            url.pingTime % ping % full)
        .str();
  }
  return (boost::format("(domain-%1%,invalid-%2%,ping_time-%3%,ping-%4%,is_full-%5%,download_size-%6%"
                        "switch_amazon-%7%,switch_amazon_reason-%8%)") %
          url.domain % invalid % url.pingTime % ping % full % (url.downloadKB == 0 ? 1 : 0) %
          (url.switchReason.empty() ? 0 : 1) % url.switchReason)
      .str();
}

InstallStats::InstallStats(const InstallStatsSetup& setup, const std::string& statsUrl)
    : setup_(setup), statsUrl_(statsUrl), systemLanguage_(SystemLanguageName()) {}

void InstallStats::SetAppFrom(const std::string& appFrom) {
  std::lock_guard<std::mutex> hold(lock_);
  appFrom_ = appFrom;
}

void InstallStats::MarkInstallClicked() {
  std::lock_guard<std::mutex> hold(lock_);
  installClicked_ = true;
}

void InstallStats::OnDownloadStart() {
  std::lock_guard<std::mutex> hold(lock_);
  downloadStart_ = NowSeconds();
  downloadStarted_ = true;
  downloadDone_ = false;
}

void InstallStats::OnProgress(int progressRate, int speed, int averageSpeed, bool usingCdn) {
  std::lock_guard<std::mutex> hold(lock_);
  progressRate_ = progressRate;
  speed_ = speed;
  averageSpeed_ = averageSpeed;
  amazonDownload_ = usingCdn;
}

void InstallStats::OnDownloadEnd(const DownloadEndFacts& facts) {
  std::lock_guard<std::mutex> hold(lock_);
  allUrls_ = facts.allUrls;
  usedUrls_ = facts.usedUrls;
  cdnKB_ = facts.cdnKB;
  downloadOk_ = facts.ok;
  downloadErrorCode_ = facts.errorCode;
  downloadErrorText_ = facts.errorName;
  downloadLocalDetail_ = facts.localDetail;
  curlError_ = facts.curlError;
  lastFailLink_ = facts.lastFailLink;
  repairLink_ = facts.repairLink;
  repairUseCdn_ = facts.repairUseCdn;
  failUseCdn_ = facts.failUseCdn;
  timeoutUseCdn_ = facts.timeoutUseCdn;
  successUseCdn_ = facts.successUseCdn;
  downloadEnd_ = NowSeconds();
  downloadDone_ = true;
}

void InstallStats::OnInstallStart() {
  std::lock_guard<std::mutex> hold(lock_);
  installStart_ = NowSeconds();
  installing_ = true;
}

void InstallStats::OnInstallEnd(bool ok, int errorCode, const std::string& errorText, bool thankyouShown) {
  std::lock_guard<std::mutex> hold(lock_);
  installOk_ = ok;
  installErrorCode_ = errorCode;
  installErrorText_ = errorText;
  showThankyou_ = thankyouShown;
  installEnd_ = NowSeconds();
  installing_ = false;
}

std::string InstallStats::CurrentStatusText() const {
  std::lock_guard<std::mutex> hold(lock_);
  return FinalStatusText(installClicked_, downloadDone_, installOk_, installing_, uacPrompted_, downloadOk_);
}

WebStatsConfig InstallStats::ProfileConfig() const {
  WebStatsConfig config;
  config.appId = setup_.profileAppId;
  config.appPlatform = setup_.productX64 ? "x64" : "x86";
  config.machineId = GetMachineId();
  config.domain = setup_.appId;
  config.languageCode = ProfileLanguageCode(platform::SystemDefaultLanguageId());
  config.serviceUrl = setup_.profileServiceUrl;
  return config;
}

std::string InstallStats::FetchUserProfile() {
  std::unique_ptr<IWebStatsManager> manager = CreateWebStatsManager(ProfileConfig());
  if (!manager) return {};
  manager->Init();
  manager->Start();
  while (!manager->IsDone()) platform::SleepMs(kProfilePollMs);
  const std::string text = manager->GetCacheText();
  const std::string token = manager->GetTokenId();
  SetUserTokenId(token);
  manager->JoinAll();
  std::lock_guard<std::mutex> hold(lock_);
  profileText_ = text;
  profileFetched_ = true;
  if (token.empty()) useCookiesToken_ = true;
  return text;
}

bool InstallStats::ProfileQueryDone() const {
  std::lock_guard<std::mutex> hold(lock_);
  return profileFetched_;
}

void InstallStats::GetTokenFromCookies(const std::string& folder) {
  std::unique_ptr<IWebStatsManager> manager = CreateWebStatsManager(ProfileConfig());
  int flags = 0;
  const int result = manager ? manager->GetCookieToken(folder, 0, &flags) : -1;
  {
    std::lock_guard<std::mutex> hold(lock_);
    cookiesTokenError_ = result;
    cookieFlags_ = flags;
    cookieQueryDone_ = true;
  }
  cookieDone_.notify_all();
  LogMessage("Get Token From Cookies return: %d \n", result);
}

void InstallStats::EnsureUserInfo(CJsonObject* root) const {
  CJsonObject user;
  if (root->Get("user_info", &user) && user.IsObject()) return;
  user = CJsonObject();
  user.Add("machine_id", GetMachineId());
  user.Add("mail", "");
  user.Add("token_id", setup_.tokenId);
  root->Replace("user_info", user);
}

CJsonObject InstallStats::AppBlock() const {
  std::string appFrom;
  {
    std::lock_guard<std::mutex> hold(lock_);
    appFrom = appFrom_;
  }
  CJsonObject app;
  app.Add("language", setup_.languageCode);
  app.Add("system_version", GetWindowsVersionName());
  app.Add("id", setup_.appId);
  app.Add("type", setup_.productX64 ? "x64" : "x86");
  app.Add("version", setup_.version);
  app.Add("n_version", LeadingNumber(setup_.version));
  app.Add("client_id", setup_.clientId);
  app.Add("app_name", setup_.appName);
  app.Add("app_from", appFrom);
  app.Add("machine_id", GetMachineId());
  app.Add("install_way", "online");
  return app;
}

CJsonObject InstallStats::StartBlock() {
  CJsonObject install;
  install.Add("data_version", kDataVersion);
  install.Add("uuid", setup_.uuid);
  install.Add("option", setup_.option);
  install.Add("source", setup_.source);
  install.Add("system_type", setup_.osX64 ? "x64" : "x86");
  install.Add("localtime", LocalTimeText());
  install.Add("install_status", "start");
  install.Add("install_type", setup_.installType);
  install.Add("silent", BoolText(setup_.silent));
  std::unique_lock<std::mutex> hold(lock_);
  cookieDone_.wait_for(hold, kCookieQueryWait, [this] { return cookieQueryDone_; });
  install.Add("has_pelmar_cookie", BoolText((cookieFlags_ & 1) != 0));
  install.Add("has_rivolette_cookie", BoolText((cookieFlags_ & 2) != 0));
  return install;
}

CJsonObject InstallStats::ProfileRoot() {
  std::string text;
  {
    std::lock_guard<std::mutex> hold(lock_);
    text = profileText_;
  }
  CJsonObject root(text);
  if (!root.IsObject()) root = CJsonObject();
  EnsureUserInfo(&root);
  root.Replace("app", AppBlock());
  return root;
}

bool InstallStats::ReportInstallStart() {
  bool needProfile = false;
  {
    std::lock_guard<std::mutex> hold(lock_);
    appStart_ = NowSeconds();
    needProfile = !profileFetched_;
  }
  // The profile is asked for once per run: a retried report reuses it, so a
  // slow profile service costs its time limit once, not once per try.
  if (needProfile) FetchUserProfile();
  CJsonObject root = ProfileRoot();
  root.Replace("install", StartBlock());
  return PostReport(statsUrl_, kReportIndex, root.ToString(), "", "");
}

CJsonObject InstallStats::FinalBlock(const FinalFacts& facts, const std::string& status) const {
  const bool failed = status == "downLoad_fail" || status == "install_fail";
  CJsonObject b;
  b.Add("data_version", kDataVersion);
  b.Add("uuid", setup_.uuid);
  b.Add("option", setup_.option);
  b.Add("source", setup_.source);
  b.Add("system_language", systemLanguage_);
  b.Add("system_type", setup_.osX64 ? "x64" : "x86");
  b.Add("install_status", status);
  b.Add("localtime", LocalTimeText());
  b.Add("amazon_download", BoolText(amazonDownload_));
  b.Add("show_thankyou", BoolText(showThankyou_));
  b.Add("download_last_error", downloadErrorText_);
  b.Add("install_last_error", installErrorText_);
  b.Add("download_second", downloadEnd_ - downloadStart_);
  b.Add("download_time_string", DurationText(downloadEnd_ - downloadStart_));
  b.Add("install_second", installEnd_ - installStart_);
  b.Add("install_time_string", DurationText(installEnd_ - installStart_));
  b.Add("app_run_second", appEnd_ - appStart_);
  b.Add("app_runtime_string", DurationText(appEnd_ - appStart_));
  b.Add("progress_rate", progressRate_);
  b.Add("speed_string", FormatByteSize(static_cast<uint64_t>(std::max(speed_, 0))));
  b.Add("average_speed_string", FormatByteSize(static_cast<uint64_t>(std::max(averageSpeed_, 0))));
  b.Add("speed", speed_);
  b.Add("average_speed", averageSpeed_);
  b.Add("auto_install", BoolText(facts.autoInstall));
  b.Add("run_app", BoolText(facts.runApp));
  b.Add("auto_run_app", BoolText(facts.autoRunApp));
  b.Add("install_type", setup_.installType);
  if (facts.uacRequested) {
    b.Add("uac_contine", BoolText(facts.uacRequestReturned && facts.uacInstallerStarted));
    b.Add("uac_show", BoolText(facts.uacRequested));
    b.Add("uac_dlg_contine", BoolText(facts.uacRetry));
    b.Add("uac_dlg_show", BoolText(facts.uacRefused));
  }
  if (facts.shellExecuteReturn != -1) b.Add("shellexe_return", facts.shellExecuteReturn);
  b.Add("silent", BoolText(setup_.silent));
  b.Add("use_cookies_token", BoolText(useCookiesToken_));
  if (useCookiesToken_) b.Add("use_cookies_token_error", cookiesTokenError_);
  b.Add("has_pelmar_cookie", BoolText((cookieFlags_ & 1) != 0));
  b.Add("has_rivolette_cookie", BoolText((cookieFlags_ & 2) != 0));
  b.Add("change_install_path", BoolText(facts.changeInstallPath));
  b.Add("add_plan", BoolText(facts.addPlan));
  b.Add("create_desktop", BoolText(facts.createDesktop));
  b.Add("download_amazom_size_kb", static_cast<int64_t>(cdnKB_));
  b.Add("version", setup_.version);
  b.Add("n_version", LeadingNumber(setup_.version));
  b.Add("repair_use_amazom", BoolText(repairUseCdn_));
  b.Add("fail_use_amazom", BoolText(failUseCdn_));
  b.Add("timeout_use_amazom", BoolText(timeoutUseCdn_));
  b.Add("success_use_amazom", BoolText(successUseCdn_));
  b.Add("repair_link", repairLink_);
  b.Add("close_way", facts.closeWay);
  if (status == "downLoad_fail") {
    b.Add("curl_error", curlError_);
    b.Add("last_fail_link", lastFailLink_);
    std::string detail = (boost::format("%1% - %2%") % downloadErrorCode_ % downloadErrorText_).str();
    if (!downloadLocalDetail_.empty()) detail += " - " + downloadLocalDetail_;
    b.Add("detail_failure_reason", detail);
  } else if (failed) {
    b.Add("detail_failure_reason", (boost::format("%1% - %2%") % installErrorCode_ % installErrorText_).str());
  }
  AddMirrorLists(&b, "all_url_info", allUrls_, false);
  AddMirrorLists(&b, "used_url_info", usedUrls_, true);
  return b;
}

bool InstallStats::ReportFinal(const FinalFacts& facts) {
  std::string status;
  bool needProfile = false;
  {
    std::lock_guard<std::mutex> hold(lock_);
    uacPrompted_ = facts.uacRequested;
    if (facts.downloadEnded && downloadStarted_) downloadDone_ = true;
    status = FinalStatusText(installClicked_, downloadDone_, installOk_, installing_, uacPrompted_, downloadOk_);
    const int64_t now = NowSeconds();
    appEnd_ = now;
    // A download or an installation that is cut short ends now. A download
    // that never started keeps both times at 0, so its duration is 0.
    if (downloadStarted_ && (!downloadDone_ || downloadEnd_ == 0)) downloadEnd_ = now;
    if (installing_) installEnd_ = now;
    needProfile = !profileFetched_;
  }
  if (needProfile) FetchUserProfile();
  CJsonObject root = ProfileRoot();
  {
    std::lock_guard<std::mutex> hold(lock_);
    root.Replace("install", FinalBlock(facts, status));
  }
  const std::string json = root.ToString();

  const bool debugUpload = IsDebugUploadOn();
  if (status != "install_fail" && status != "downLoad_fail" && !debugUpload) {
    return PostReport(statsUrl_, kReportIndex, json, "", "");
  }
  const std::string zipPath = BuildLogArchive(setup_.logPath);
  const bool accepted = PostReport(statsUrl_, kReportIndex, json, zipPath, status);
  if (!debugUpload) std::remove(zipPath.c_str());
  return accepted;
}
