/*
 * Fetches the user profile on a worker thread and keeps it as JSON text in memory and, if
 * configured, in a file. Start copies the configuration and runs CheckNewVersion, which posts the
 * request with PostJson, lets ApplyProfileResponse decide whether the cache changes, and stores a
 * refreshed one through StoreCache. SetEmail edits the same cache from a second kind of worker
 * that waits for the current request. workersLock_ guards the worker list, the current worker and
 * the e-mail, while CacheLock guards the cache text. The process-wide token at the end has its own
 * lock and is separate from the managers' caches.
 */
#include "stats/web_stats_manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <exception>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <vector>

#include <boost/date_time/gregorian/gregorian.hpp>
#include <boost/format.hpp>
#include <boost/thread/shared_mutex.hpp>
#include <boost/thread/thread.hpp>

#include "log/log.h"
#include "stats/json_object.h"
#include "stats/secure_transport.h"
#include "stats/token_mask.h"
#include "system/files.h"

namespace {

// Guards the cache text of every manager of the process.
boost::shared_mutex& CacheLock() {
  // A local static is built on first use, in a thread-safe way, so it is ready even for callers
  // that run during static initialisation.
  static boost::shared_mutex lock;
  return lock;
}

std::mutex& TokenLock() {
  static std::mutex lock;
  return lock;
}

std::string& TokenStore() {
  static std::string token;
  return token;
}

// Gives an empty text when the cache has no "user_info", as before the first successful request
// without a cache file.
std::string UserInfoMember(const std::string& cacheText, const char* key) {
  CJsonObject user;
  std::string value;
  if (CJsonObject(cacheText).Get("user_info", &user)) user.Get(key, &value);
  return value;
}

// Writes the cache file readable by its owner only: it holds the user's
// token. The new content replaces the old one in a single rename.
bool WriteCacheFile(const std::string& path, const std::string& text) {
  // The temporary file lies in the same folder, because rename cannot replace a file across file
  // systems.
  const std::string temp = path + ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < text.size()) {
    // write may take only part of the text, so the loop goes on from `done` until everything is
    // written or a call fails.
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // The data must be on disk before the rename; otherwise a crash could leave the final name on an
  // incomplete file.
  const bool written = done == text.size() && ::fsync(fd) == 0;
  ::close(fd);
  if (!written || ::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

class WebStatsManager final : public IWebStatsManager {
 public:
  explicit WebStatsManager(const WebStatsConfig& config) : config_(config) {
    // Without a folder there is no file to load, and the cache starts empty.
    if (config_.cacheDir.empty()) return;
    std::ifstream in(CachePath(), std::ios::binary);
    if (in) {
      cacheText_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } else {
      LogMessage("Error: open file failed!\n");
    }
  }

  ~WebStatsManager() override { JoinAll(); }

  bool Init() override { return true; }

  void SetEmail(const std::string& email) override {
    std::lock_guard<std::mutex> hold(workersLock_);
    // An unchanged address starts no worker and leaves the cache alone.
    if (email == config_.email) return;
    config_.email = email;
    // The shared pointer keeps the awaited worker alive even if JoinAll or a later Start drops it
    // from the manager.
    std::shared_ptr<Worker> previous = current_;
    StartWorker([this, email, previous] {
      // A refresh replaces the whole cache text, so an address written before the running request
      // ended could be lost.
      if (previous) previous->done.wait();
      CJsonObject cache(ReadCache());
      CJsonObject user;
      // Without a cached profile there is nothing to edit; the new address still reaches the
      // service with the next Start, through config_.
      if (!cache.Get("user_info", &user)) return;
      user.Replace("email", email);
      cache.Replace("user_info", user);
      // Passing false leaves current_ unchanged, so IsDone keeps reporting on the profile request
      // and not on this edit.
      StoreCache(cache.ToString());
    }, false);
  }

  void Start() override {
    std::lock_guard<std::mutex> hold(workersLock_);
    // The worker gets its own copy of the configuration: SetEmail may change
    // it while the request runs.
    StartWorker([this, config = config_] { CheckNewVersion(config, false); }, true);
  }

  std::string GetCacheText() override { return ReadCache(); }

  void JoinAll() override {
    std::vector<std::shared_ptr<Worker>> workers;
    {
      std::lock_guard<std::mutex> hold(workersLock_);
      // The list is taken over under the lock but joined outside it, so IsDone and Start are not
      // blocked while a request runs out. The destructor relies on this join, because the workers
      // use `this`.
      workers.swap(workers_);
    }
    for (auto& worker : workers) {
      if (worker->thread.joinable()) worker->thread.join();
    }
  }

  bool IsDone() override {
    std::lock_guard<std::mutex> hold(workersLock_);
    // current_ outlives JoinAll, so a joined request still reads as finished.
    return current_ == nullptr || current_->finished.load();
  }

  std::string GetTokenId() override { return UserInfoMember(ReadCache(), "token_id"); }

  int GetCookieToken(const std::string& folder, int reserved, int* flags) override { return 0; }

  std::string GetNewTokenId() override { return UserInfoMember(ReadCache(), "new_token_id"); }

 private:
  struct Worker {
    boost::thread thread;
    std::atomic<bool> finished{false};
    std::promise<void> finishing;
    std::shared_future<void> done = finishing.get_future().share();

    void Finish() {
      // The flag is set before the promise, so whoever wakes from `done` already sees `finished`
      // as true. Call this once per worker: a second set_value would throw.
      finished = true;
      finishing.set_value();
    }
  };

  std::string CachePath() const { return JoinPath(config_.cacheDir, kProfileCacheFileName); }

  std::string ReadCache() const {
    boost::shared_lock<boost::shared_mutex> hold(CacheLock());
    return cacheText_;
  }

  void StoreCache(const std::string& text) {
    {
      // The exclusive lock covers only the swap of the text; the slower file write runs after it
      // is released, so readers do not wait for the disk.
      boost::unique_lock<boost::shared_mutex> hold(CacheLock());
      cacheText_ = text;
    }
    // These two settings do not change after construction, so they are read here without
    // workersLock_.
    if (config_.saveCache && !config_.cacheDir.empty()) {
      const bool saved = WriteCacheFile(CachePath(), text);
      if (!saved) LogMessage("Error: write cache file failed!\n");
      LogMessage("CheckNewVersion: Update cache file %s\n", saved ? "success" : "failed");
    }
  }

  // Runs `work` on a new thread; the caller holds workersLock_. A worker that
  // cannot be started counts as finished.
  template <typename Work>
  void StartWorker(Work work, bool makeCurrent) {
    auto worker = std::make_shared<Worker>();
    Worker* raw = worker.get();
    try {
      // The thread gets a raw pointer, because a shared one would make the Worker own itself
      // through its thread's function. The object stays alive since workers_, or the local list in
      // JoinAll, holds it until the join.
      worker->thread = boost::thread([raw, work] {
        // An exception that left the thread function would end the process, so it is logged and
        // the worker still finishes.
        try {
          work();
        } catch (const std::exception& e) {
          LogMessage("Error: WebStatsManager catch exception!! %s %s %d\n", e.what(), "WebStatsManager", __LINE__);
        } catch (...) {
          LogMessage("Error: WebStatsManager catch exception!! %s %d\n", "WebStatsManager", __LINE__);
        }
        raw->Finish();
      });
    } catch (const std::exception& e) {
      LogMessage("Error: WebStatsManager catch exception!! %s %s %d\n", e.what(), "WebStatsManager", __LINE__);
      // The thread never ran, so Finish is called here; otherwise IsDone would stay false and a
      // waiting SetEmail worker would hang.
      worker->Finish();
    }
    workers_.push_back(worker);
    if (makeCurrent) current_ = worker;
  }

  void CheckNewVersion(const WebStatsConfig& config, bool force) {
    const std::string& url = config.testMode ? config.testServiceUrl : config.serviceUrl;
    std::string response;
    // A failed request leaves the cache as it is, so an older profile stays usable.
    if (!PostJson(url, ProfileRequestBody(config), &response, config.timeoutSeconds)) return;
    // Read after the request, which may take long, so the decision rests on the current text.
    std::string cache = ReadCache();
    const auto today = boost::gregorian::day_clock::local_day();
    if (ApplyProfileResponse(response, &cache, force, today) != ProfileUpdate::kRefreshed) return;
    StoreCache(cache);
    if (config.testMode) {
      LogMessage("Web stats token: %s, new token: %s\n", MaskToken(UserInfoMember(cache, "token_id")).c_str(),
            MaskToken(UserInfoMember(cache, "new_token_id")).c_str());
    }
  }

  WebStatsConfig config_;
  std::string cacheText_;  // under CacheLock()
  std::mutex workersLock_;
  std::vector<std::shared_ptr<Worker>> workers_;
  std::shared_ptr<Worker> current_;
};

}  // namespace

std::unique_ptr<IWebStatsManager> CreateWebStatsManager(const WebStatsConfig& config) {
  return std::make_unique<WebStatsManager>(config);
}

// Quote supplies the quotation marks as well, which is why the placeholders stand bare in the
// format text.
std::string ProfileRequestBody(const WebStatsConfig& config) {
  // Each value goes in as a JSON string literal; ordinary values read
  // exactly as in the service's documented request text.
  return (boost::format(
              "{\"machine_id\":%1%, \"email\":%2%, \"domain\":%3%, \"app_id\":%4%, \"app_platform\":%5%, "
              "\"app_version\":%6%}") %
          CJsonObject::Quote(config.machineId) % CJsonObject::Quote(config.email) %
          CJsonObject::Quote(config.domain) % CJsonObject::Quote(config.appId) %
          CJsonObject::Quote(config.appPlatform) % CJsonObject::Quote("1"))
      .str();
}

std::string ProfileLanguageCode(uint16_t languageId) {
  // The low ten bits hold the primary language, the bits above them the regional variant: 0x0407
  // and 0x0C07 both give 0x07, hence "GER".
  switch (languageId & 0x3FF) {
    case 0x11:
      return "JPN";
    case 0x07:
      return "GER";
    default:
      return "ENU";
  }
}

bool PostJson(const std::string& url, const std::string& body, std::string* response, long timeoutSeconds,
              int attempts) {
  CurlRequest request;
  if (!request) {
    LogMessage("error curl post: %s\n", "no transfer handle");
    return false;
  }
  request.AddHeader("Content-Type: application/json");
  request.AddHeader("charsets: utf-8");
  std::string received;
  request.Prepare(url, &received, timeoutSeconds);
  CURL* curl = request.handle();
  // libcurl does not copy the body, so `body` must stay unchanged until the last attempt is over.
  // The size is passed explicitly, so libcurl need not measure the text.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "VyxApp/3.0");
  // Stays in place when `attempts` is zero or less, so the call then reports a failure.
  CURLcode rc = CURLE_FAILED_INIT;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    // A failed attempt's partial answer is not part of the next one.
    received.clear();
    // Once the deadline has passed, a retry would only be aborted again. With the defaults, three
    // attempts of 20 seconds can otherwise take about a minute.
    if (attempt > 0 && WebRequestDeadlinePassed()) break;
    rc = request.Perform();
    if (rc == CURLE_OK) break;
  }
  if (rc != CURLE_OK) {
    LogMessage("error curl post: %s\n", curl_easy_strerror(rc));
    return false;
  }
  // The caller's text is touched only after a success. No HTTP status is checked here;
  // ApplyProfileResponse judges the answer by its "cscode".
  response->append(received);
  return true;
}

std::string ProfileDateText(const boost::gregorian::date& day) { return boost::gregorian::to_iso_extended_string(day); }

bool ParseProfileDate(const std::string& text, boost::gregorian::date* day) {
  // "YYYY-MM-DD" exactly, as ProfileDateText writes it.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  // The boost parser also takes other spellings, such as month names, so the digits are checked
  // first.
  for (size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u}) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  try {
    *day = boost::gregorian::from_simple_string(text);
    // Digits alone do not make a date: month 13 or day 32 makes the parser throw, which ends as
    // false.
    return !day->is_special();
  } catch (const std::exception&) {
    return false;
  }
}

ProfileUpdate ApplyProfileResponse(const std::string& response, std::string* cacheText, bool force,
                                   const boost::gregorian::date& today) {
  const CJsonObject answer(response);
  // Starts at -1, so only a value really read as 0 counts as success.
  int cscode = -1;
  if (!answer.Get("cscode", &cscode) || cscode != 0) {
    LogMessage("Get cscode from Web stats failed, %s\n", RedactTokens(response).c_str());
    return ProfileUpdate::kBadCode;
  }
  CJsonObject data;
  if (!answer.Get("data", &data) || !data.IsObject()) {
    LogMessage("Get data from Web stats failed, %s\n", RedactTokens(response).c_str());
    return ProfileUpdate::kNoData;
  }
  const CJsonObject cache(*cacheText);
  int newVersion = 0;
  int cachedVersion = 0;
  const bool haveNew = data.Get("api_version", &newVersion);
  // An empty or broken cache text gives no version, which rules out kKept below and leads to a
  // refresh.
  const bool haveCached = cache.IsObject() && cache.Get("api_version", &cachedVersion);
  LogMessage("Check web api version,%d.%d\n", newVersion, cachedVersion);
  if (!haveNew) {
    LogMessage("Parse api version failed,%s\n", RedactTokens(response).c_str());
    return ProfileUpdate::kNoApiVersion;
  }

  // Stays true for a cache without "user_info": a missing profile alone does not force a refresh,
  // but one with an empty or missing token does.
  bool tokenOk = true;
  CJsonObject user;
  if (cache.Get("user_info", &user)) {
    std::string token;
    tokenOk = user.Get("token_id", &token) && !token.empty();
  }
  std::string updated;
  boost::gregorian::date updatedDay;
  // A missing or unreadable date counts as stale. With the limit of 31, a profile 30 days old is
  // kept and one 31 days old is replaced.
  const bool fresh = cache.Get("update_time", &updated) && ParseProfileDate(updated, &updatedDay) &&
                     (today - updatedDay).days() < kProfileCacheMaxAgeDays;
  if (haveCached && !force && newVersion == cachedVersion && tokenOk && fresh) return ProfileUpdate::kKept;

  // The stamp goes into the response's own "data", which then replaces the old cache completely;
  // the next call measures the age from it.
  data.Replace("update_time", ProfileDateText(today));
  *cacheText = data.ToString();
  return ProfileUpdate::kRefreshed;
}

// Returns a copy made under the lock, so a later SetUserTokenId cannot change the text a caller
// holds.
std::string GetUserTokenId() {
  std::lock_guard<std::mutex> hold(TokenLock());
  return TokenStore();
}

void SetUserTokenId(const std::string& token) {
  std::lock_guard<std::mutex> hold(TokenLock());
  TokenStore() = token;
}
