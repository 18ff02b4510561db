#pragma once
// InstallStats: the usage-statistics record of one installer run. The setup
// controller reports each stage through small setters; ReportInstallStart
// sends the opening report when the window has opened and ReportFinal the
// final one when it closes. Both reports are the user's profile (fetched from
// the profile service) with the blocks "user_info", "app" and "install".
// Setters and reports may be called from any thread.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "stats/json_object.h"
#include "stats/web_stats_manager.h"

// One mirror in a report.
struct UrlStat {
  std::string url;
  uint8_t invalid = 0;  // 1: the mirror is usable
  int pingTime = 0;     // ms
  std::string domain;
  uint8_t isFull = 0;  // the mirror's "not full" flag
  uint8_t ping = 0;    // the reachability probe answered
  int64_t cfgFileSize = 0;
  int64_t webFileSize = 0;
  int64_t downloadKB = 0;    // used mirrors only
  std::string switchReason;  // used mirrors only: "repair,", "timeOut,", "fail,", "success_new,"
};

// The values the record is created with.
struct InstallStatsSetup {
  std::string uuid;          // "uuid": the run's session identifier
  std::string option;        // "option"
  std::string source;        // "source"
  std::string installType;   // "install_type": "new", "reinstall", "overwrite"
  std::string appId;         // "id" of the app block; "domain" of the profile request
  std::string version;       // "version" (digits, e.g. "1031")
  std::string appName;       // "app_name"
  std::string clientId;      // "client_id"
  std::string profileAppId;  // "app_id" of the profile request
  std::string logPath;       // the path of "installEx.log"; its zip goes with failure reports
  std::string tokenId;       // "token_id" of a user-info block made without a profile
  std::string languageCode;  // "language" of the app block: the chosen language's code ("ENU", "CHS", ...)
  bool productX64 = false;
  bool osX64 = false;
  bool silent = false;
  std::string profileServiceUrl = kProfileServiceUrl;
};

// What the download stage ended with.
struct DownloadEndFacts {
  std::vector<UrlStat> allUrls;   // every manifest mirror with its probe results
  std::vector<UrlStat> usedUrls;  // the selected mirrors
  double cdnKB = 0;
  bool ok = false;
  int errorCode = 0;
  std::string errorName;
  // A failure of this machine's disk, in fixed English ("no space left on
  // the disk of /path (...)"); empty otherwise. Follows the code and name in
  // "detail_failure_reason".
  std::string localDetail;
  int curlError = 0;
  std::string lastFailLink;
  std::string repairLink;
  bool repairUseCdn = false;
  bool failUseCdn = false;
  bool timeoutUseCdn = false;
  bool successUseCdn = false;
};

// The exit facts the final report carries. The elevation facts fill, when
// elevation was requested: "uac_show" (requested), "uac_contine" (the
// request returned and the installer started), "uac_dlg_show" (refused, so
// the continue-or-abort question was shown) and "uac_dlg_contine" (the user
// chose Continue).
struct FinalFacts {
  bool downloadEnded = false;      // a started download counts as ended even before OnDownloadEnd
  bool autoInstall = false;        // the countdown started the installation
  bool runApp = false;             // the product was started from the finish page
  bool autoRunApp = false;         // run after installation
  bool changeInstallPath = false;
  bool addPlan = false;            // the "Join" box
  bool createDesktop = false;
  int shellExecuteReturn = -1;     // thank-you page result, -1 when none was opened
  std::string closeWay = "other";
  bool uacRequested = false;       // elevation was asked for
  bool uacRetry = false;           // the user chose Continue after refusing
  bool uacInstallerStarted = false;
  bool uacRequestReturned = false;
  bool uacRefused = false;
};

// "%02d:%02d:%02d" of hours, minutes, seconds; empty for negative durations.
std::string DurationText(int64_t seconds);
// The leading decimal number of `text` (0 without leading digits; saturates).
int LeadingNumber(const std::string& text);
// The final status text, decided in this order: not clicked "cancel",
// download not ended "donwload_cancel", installed "success", installer still
// running "uac_cancel" (elevation was asked for) or "install_cancel",
// download failed "downLoad_fail", else "install_fail".
const char* FinalStatusText(bool installClicked, bool downloadDone, bool installOk, bool installing,
                            bool uacPrompted, bool downloadOk);
// A mirror's report object and its "(domain-…)" text; `used` adds the
// download size and content-delivery switch facts.
CJsonObject MirrorObject(const UrlStat& url, bool used);
std::string MirrorText(const UrlStat& url, bool used);

class InstallStats {
 public:
  InstallStats(const InstallStatsSetup& setup, const std::string& statsUrl);
  InstallStats(const InstallStats&) = delete;
  InstallStats& operator=(const InstallStats&) = delete;

  // "app_from" of the app block (the statistics source).
  void SetAppFrom(const std::string& appFrom);

  void MarkInstallClicked();
  void OnDownloadStart();
  void OnProgress(int progressRate, int speed, int averageSpeed, bool usingCdn);
  void OnDownloadEnd(const DownloadEndFacts& facts);
  void OnInstallStart();
  void OnInstallEnd(bool ok, int errorCode, const std::string& errorText, bool thankyouShown);

  // The opening report; true when the endpoint accepted it. The profile is
  // fetched by the first report of the run and reused by the later ones.
  bool ReportInstallStart();
  // The final report, with the zipped logs after a failure (or always with
  // the debug switch on); true when the endpoint accepted it.
  bool ReportFinal(const FinalFacts& facts);

  // Fetches the user profile from the profile service and keeps it; the
  // profile's token becomes the process-wide token (GetUserTokenId).
  std::string FetchUserProfile();
  bool ProfileQueryDone() const;
  // The cookie-token query of the product folder; the opening report waits
  // for it (at most 30 s).
  void GetTokenFromCookies(const std::string& folder);

  // The status the final report would carry now.
  std::string CurrentStatusText() const;

 private:
  WebStatsConfig ProfileConfig() const;
  void EnsureUserInfo(CJsonObject* root) const;
  CJsonObject AppBlock() const;
  CJsonObject StartBlock();
  CJsonObject FinalBlock(const FinalFacts& facts, const std::string& status) const;
  CJsonObject ProfileRoot();

  const InstallStatsSetup setup_;
  const std::string statsUrl_;
  const std::string systemLanguage_;

  mutable std::mutex lock_;  // every field below
  std::condition_variable cookieDone_;
  std::string appFrom_;
  std::string profileText_;
  bool profileFetched_ = false;
  bool cookieQueryDone_ = false;
  bool useCookiesToken_ = false;
  int cookiesTokenError_ = 0;
  int cookieFlags_ = 0;

  bool amazonDownload_ = false;
  bool showThankyou_ = false;
  bool downloadOk_ = false;
  bool installOk_ = false;
  bool installClicked_ = false;
  bool installing_ = false;
  bool uacPrompted_ = false;
  bool downloadDone_ = false;
  bool downloadStarted_ = false;
  int progressRate_ = 0;
  int speed_ = 0;
  int averageSpeed_ = 0;
  int downloadErrorCode_ = 0;
  int curlError_ = 0;
  int installErrorCode_ = 0;
  std::string downloadErrorText_;
  std::string downloadLocalDetail_;
  std::string installErrorText_;
  std::string lastFailLink_;
  std::string repairLink_;
  double cdnKB_ = 0;
  bool repairUseCdn_ = false;
  bool failUseCdn_ = false;
  bool timeoutUseCdn_ = false;
  bool successUseCdn_ = false;
  std::vector<UrlStat> allUrls_;
  std::vector<UrlStat> usedUrls_;
  int64_t appStart_ = 0;
  int64_t appEnd_ = 0;
  int64_t downloadStart_ = 0;
  int64_t downloadEnd_ = 0;
  int64_t installStart_ = 0;
  int64_t installEnd_ = 0;
};
