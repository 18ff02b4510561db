#pragma once
// The web statistics manager: asks the vendor's profile service who the user
// of this machine is and keeps the answer, the user profile, as a cached
// JSON text. The request runs on the manager's own worker thread; callers
// poll IsDone and then read the cache. The cache text of every manager is
// guarded by one process-wide reader-writer lock. Messages go to the
// installer's log.

#include <cstdint>
#include <memory>
#include <string>

#include <boost/date_time/gregorian/gregorian_types.hpp>

// Deployment data: the profile service and its test variant.
inline constexpr const char kProfileServiceUrl[] = "https://user.tallowcrest.example/api/user/info";
inline constexpr const char kProfileServiceTestUrl[] = "https://user-test.tallowcrest.example/api/user/info";
// Name of the cache file inside `cacheDir`.
inline constexpr const char kProfileCacheFileName[] = "6f1d2c84-9b3e-4a57-8e0c-d4a91b7f3e25";
// Transfer limit and attempts of one profile request.
inline constexpr long kProfileRequestTimeoutSeconds = 20;
inline constexpr int kProfileRequestAttempts = 3;
// A cached profile older than this many days is fetched anew.
inline constexpr int kProfileCacheMaxAgeDays = 31;

struct WebStatsConfig {
  std::string appId;        // "app_id" of the request
  std::string appPlatform;  // "app_platform": "x64" or "x86"
  std::string email;        // "email"
  std::string machineId;    // "machine_id"
  std::string domain;       // "domain"
  // Folder of the cache file; empty: the profile is cached in memory only.
  std::string cacheDir;
  std::string languageCode;  // "JPN", "GER" or "ENU"
  bool saveCache = false;    // write the cache file after an update
  bool testMode = false;     // use the test service and log the token (masked)
  std::string serviceUrl = kProfileServiceUrl;
  std::string testServiceUrl = kProfileServiceTestUrl;
  long timeoutSeconds = kProfileRequestTimeoutSeconds;
};

class IWebStatsManager {
 public:
  virtual ~IWebStatsManager() = default;

  virtual bool Init() = 0;
  // A new e-mail is stored and written into the cached "user_info" by a
  // worker, once the running request has finished.
  virtual void SetEmail(const std::string& email) = 0;
  // Starts a worker that runs the profile request; it becomes the current
  // worker.
  virtual void Start() = 0;
  virtual std::string GetCacheText() = 0;
  // Waits for every worker thread and releases it.
  virtual void JoinAll() = 0;
  // True when there is no current worker or it has finished; never waits.
  virtual bool IsDone() = 0;
  // "user_info" → "token_id" of the cache, or empty.
  virtual std::string GetTokenId() = 0;
  // Cookie tokens of the product folder: none exist on this system, the
  // query answers 0 and sets no flag.
  virtual int GetCookieToken(const std::string& folder, int reserved, int* flags) = 0;
  // "user_info" → "new_token_id" of the cache, or empty.
  virtual std::string GetNewTokenId() = 0;
};

std::unique_ptr<IWebStatsManager> CreateWebStatsManager(const WebStatsConfig& config);

// The request body sent to the profile service (every value JSON-escaped).
std::string ProfileRequestBody(const WebStatsConfig& config);

// "JPN" for a Japanese system default language (primary 0x11), "GER" for
// German (0x07), else "ENU".
std::string ProfileLanguageCode(uint16_t languageId);

// Posts `body` as JSON to `url`: headers "Content-Type: application/json"
// and "charsets: utf-8", user agent "VyxApp/3.0", `timeoutSeconds` per
// attempt, up to `attempts` attempts until one transfer succeeds. The
// response body of the successful attempt goes to `response`. On failure
// logs "error curl post: …" and returns false.
bool PostJson(const std::string& url, const std::string& body, std::string* response,
              long timeoutSeconds = kProfileRequestTimeoutSeconds, int attempts = kProfileRequestAttempts);

// What one profile response does to the cache.
enum class ProfileUpdate {
  kRefreshed,     // `cacheText` holds the response's "data" with "update_time"
  kKept,          // the cache is current
  kBadCode,       // "cscode" missing or not 0
  kNoData,        // no "data" object
  kNoApiVersion,  // "data" without an integer "api_version"
};

// The date text of "update_time" and its reading.
std::string ProfileDateText(const boost::gregorian::date& day);
bool ParseProfileDate(const std::string& text, boost::gregorian::date* day);

// Decides what the response does to the cache as of `today`, and on
// kRefreshed sets `cacheText` to the new cache. The cache is kept when it
// has the same integer "api_version" as the response, `force` is false, its
// "user_info" (if any) has a non-empty "token_id", and its "update_time" is
// less than kProfileCacheMaxAgeDays days before today. Logs the messages of
// the decision.
ProfileUpdate ApplyProfileResponse(const std::string& response, std::string* cacheText, bool force,
                                   const boost::gregorian::date& today);

// The token of this run's user profile, shared by the whole process (empty
// until a profile with a token was fetched).
std::string GetUserTokenId();
void SetUserTokenId(const std::string& token);
