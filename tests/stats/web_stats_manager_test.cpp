/*
 * Runs whole profile queries against the loopback server and checks the request, the cache file,
 * the log and the behaviour on failure. Query creates a manager, starts it, polls until it is done
 * and returns the cache text. The cache directory lasts for one test, so a later query in that
 * test meets the file an earlier one left. Log text gathers in a global string that TakeLog
 * empties, so a test clears it before the step it wants to look at. The last two tests call the
 * body, language and masking functions directly, with no server.
 */
#include "stats/web_stats_manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/date_time/gregorian/gregorian.hpp>
#include <cstdio>
#include <mutex>
#include <thread>

#include "log/log.h"
#include "stats/json_object.h"
#include "stats/secure_transport.h"
#include "stats/token_mask.h"
#include "tests/stats/web_services.h"

namespace {

namespace greg = boost::gregorian;

// The log callback gets only the text and no context pointer, so the buffer has to be global. The
// lock covers log calls from a thread other than the test's.
std::mutex gLogLock;
std::string gLog;

int CaptureLog(const char* text) {
  std::lock_guard<std::mutex> hold(gLogLock);
  gLog += text;
  return 0;
}

// Swapping under the lock reads and empties the buffer in one step, so no line is lost or returned
// twice.
std::string TakeLog() {
  std::lock_guard<std::mutex> hold(gLogLock);
  std::string text;
  text.swap(gLog);
  return text;
}

// Must stay equal to the token_id in kData: the cache, mask and log checks all search for this
// text.
const char kToken[] = "tk-5f3a9c1e7b2d4a60";
const char kData[] = R"({"api_version":3,"user_info":{"token_id":"tk-5f3a9c1e7b2d4a60","new_token_id":"nt-81c04e2b9d7f3a15","email":""}})";

// Dates are counted from the local day, so the age cases hold on whatever day the tests run.
std::string Today() { return ProfileDateText(greg::day_clock::local_day()); }
std::string DaysAgo(int days) { return ProfileDateText(greg::day_clock::local_day() - greg::days(days)); }

class WebStatsManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.running());
    server_.SetProfileData(kData);
    SetLogCallback(&CaptureLog);
    // Drops what was logged before this test, so that its searches see only its own lines.
    TakeLog();
  }
  void TearDown() override { SetLogCallback(nullptr); }

  // The common starting point; tests change single fields of the copy. The cache goes to a
  // temporary directory, away from any real profile.
  WebStatsConfig Config() const {
    WebStatsConfig c;
    c.appId = "quillmoor";
    c.appPlatform = "x64";
    c.machineId = "00:1a:2b:3c:4d:5e";
    c.domain = "1092";
    c.cacheDir = cache_.path();
    c.languageCode = "ENU";
    c.saveCache = true;
    c.serviceUrl = server_.ProfileUrl();
    return c;
  }

  std::string CachePath() const { return cache_.Sub(kProfileCacheFileName); }

  // Runs one profile query the way the statistics record does and returns
  // the cache text it ends with.
  std::string Query(const WebStatsConfig& config) {
    auto manager = CreateWebStatsManager(config);
    EXPECT_TRUE(manager->Init());
    manager->Start();
    while (!manager->IsDone()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Read only after IsDone, since before that the text could still be the one from before the
    // answer.
    std::string text = manager->GetCacheText();
    manager->JoinAll();
    return text;
  }

  qmtest::WebServices server_;
  qmtest::TempDir cache_;
};

TEST_F(WebStatsManagerTest, PostsTheProfileRequestAndCachesTheData) {
  const std::string cache = Query(Config());
  const auto requests = server_.Requests("profile");
  ASSERT_EQ(requests.size(), 1u);
  const CJsonObject& r = requests[0];
  EXPECT_EQ(qmtest::RecordHeader(r, "Content-Type"), "application/json");
  EXPECT_EQ(qmtest::RecordHeader(r, "charsets"), "utf-8");
  EXPECT_EQ(qmtest::RecordHeader(r, "User-Agent"), "VyxApp/3.0");
  std::string body;
  r.Get("body", &body);
  // Compared as text, so key order and the spaces after the commas count. The email is empty
  // because Config sets none, and the language code is not part of the body.
  EXPECT_EQ(body,
            R"({"machine_id":"00:1a:2b:3c:4d:5e", "email":"", "domain":"1092", "app_id":"quillmoor", )"
            R"("app_platform":"x64", "app_version":"1"})");

  // The cache is the answer's data object with today's date added as the last key. Both sides go
  // through ToString, so their spacing agrees.
  CJsonObject expected(kData);
  expected.Add("update_time", Today());
  EXPECT_EQ(cache, expected.ToString());
  EXPECT_EQ(qmtest::ReadFileBytes(CachePath()), cache);
  struct stat st {};
  ASSERT_EQ(stat(CachePath().c_str(), &st), 0);
  // The mask 0777 strips the file type bits from st_mode and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the cache holds the token: owner only";
  const std::string log = TakeLog();
  EXPECT_NE(log.find("Error: open file failed!\n"), std::string::npos) << "no cache file at first";
  EXPECT_NE(log.find("Check web api version,3.0\n"), std::string::npos);
  EXPECT_NE(log.find("CheckNewVersion: Update cache file success\n"), std::string::npos);

  // Neither Init nor Start is called on this manager, so its tokens come from the file that the
  // first query wrote.
  auto manager = CreateWebStatsManager(Config());
  EXPECT_EQ(manager->GetTokenId(), kToken) << "a new manager reads the cache file";
  EXPECT_EQ(manager->GetNewTokenId(), "nt-81c04e2b9d7f3a15");
  int flags = 0;
  EXPECT_EQ(manager->GetCookieToken("/opt/Quillmoor/", 0, &flags), 0);
  EXPECT_EQ(flags, 0);
}

TEST_F(WebStatsManagerTest, CacheRules) {
  // 30 days is the greatest age still kept. The token differs from the one the server sends, so a
  // kept cache and a refreshed one cannot be confused.
  const std::string fresh = std::string(R"({"api_version":3,"user_info":{"token_id":"old-token-1"},"update_time":")") +
                            DaysAgo(30) + "\"}";
  // A usable answer replaces the cache when there is none, when it is 31 days old, has another api
  // version, an empty token or an unreadable date. A missing user_info alone does not. A bad
  // answer leaves the cache as it was. The logged version joins the answer's number and the cached
  // one: 3.0 without a cache, 3.2 over a cached version 2.
  const struct {
    const char* name;
    std::string cache;  // the cache file before the query; "-" for none
    const char* action;
    bool refreshed;
    const char* logged;
  } cases[] = {
      {"empty cache, valid answer", "-", "ok", true, "Check web api version,3.0\n"},
      {"cscode 1", "-", "cscode1", false, "Get cscode from Web stats failed, {\"cscode\": 1"},
      {"answer is not JSON", "-", "notjson", false, "Get cscode from Web stats failed, <html>"},
      {"no data", fresh, "nodata", false, "Get data from Web stats failed, {\"cscode\": 0, \"msg\""},
      {"no api_version", fresh, "noapi", false, "Parse api version failed,{\"cscode\": 0"},
      {"30 days old", fresh, "ok", false, "Check web api version,3.3\n"},
      {"31 days old",
       std::string(R"({"api_version":3,"user_info":{"token_id":"old-token-1"},"update_time":")") + DaysAgo(31) + "\"}",
       "ok", true, "Check web api version,3.3\n"},
      {"other api version",
       std::string(R"({"api_version":2,"user_info":{"token_id":"old-token-1"},"update_time":")") + Today() + "\"}",
       "ok", true, "Check web api version,3.2\n"},
      {"cached token empty",
       std::string(R"({"api_version":3,"user_info":{"token_id":""},"update_time":")") + Today() + "\"}", "ok", true,
       "Check web api version,3.3\n"},
      {"no user_info, fresh", std::string(R"({"api_version":3,"update_time":")") + Today() + "\"}", "ok", false,
       "Check web api version,3.3\n"},
      {"unreadable update_time", R"({"api_version":3,"user_info":{"token_id":"x"},"update_time":"soon"})", "ok", true,
       "Check web api version,3.3\n"},
  };
  CJsonObject refreshed(kData);
  refreshed.Add("update_time", Today());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one cache directory, so the file of the case before must go first.
    std::remove(CachePath().c_str());
    if (c.cache != "-") qmtest::WriteFileBytes(CachePath(), c.cache);
    server_.SetProfilePlan({c.action});
    TakeLog();
    // With no file, both the manager's text and ReadFileBytes give an empty string, so one
    // expected value serves both checks.
    const std::string before = c.cache == "-" ? "" : c.cache;
    const std::string after = Query(Config());
    EXPECT_EQ(after, c.refreshed ? refreshed.ToString() : before);
    EXPECT_EQ(qmtest::ReadFileBytes(CachePath()), c.refreshed ? refreshed.ToString() : before);
    const std::string log = TakeLog();
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    // Compares two truth values: the success line must be there when the cache was refreshed and
    // absent when it was not.
    EXPECT_EQ(log.find("CheckNewVersion: Update cache file success\n") != std::string::npos, c.refreshed) << log;
    // Several failure messages quote the server's answer, which is where a token could slip into
    // the log.
    EXPECT_EQ(log.find(kToken), std::string::npos) << "the token never reaches the log: " << log;
  }
}

TEST_F(WebStatsManagerTest, RetriesUpToThreeAttempts) {
  server_.SetProfilePlan({"close", "close", "ok"});
  EXPECT_NE(Query(Config()), "") << "two failures, then success";
  EXPECT_EQ(server_.Requests("profile").size(), 3u);

  // Without this the profile cached by the first query would come back, and the empty result below
  // could not show the failure.
  std::remove(CachePath().c_str());
  server_.SetProfilePlan({"close"});
  TakeLog();
  EXPECT_EQ(Query(Config()), "");
  // The records count from the start of the test: three from the first query and three from this
  // one.
  EXPECT_EQ(server_.Requests("profile").size(), 6u) << "three attempts, no more";
  EXPECT_NE(TakeLog().find("error curl post: "), std::string::npos);
}

TEST_F(WebStatsManagerTest, SlowServiceIsCutAtTheTimeLimit) {
  // The limit is a setting; a short one stands in for the 20 s of a run.
  server_.SetProfilePlan({"slow:30"});
  WebStatsConfig config = Config();
  config.timeoutSeconds = 1;
  EXPECT_EQ(Query(config), "");
  // Three requests arrive although the first already uses up the one second, so the limit holds
  // for each attempt and not for the whole query.
  EXPECT_EQ(server_.Requests("profile").size(), 3u);
  EXPECT_NE(TakeLog().find("error curl post: Timeout was reached"), std::string::npos);
}

// A profile answer is a few kilobytes: one over the limit is that
// service's error, logged, and never held whole in memory.
TEST_F(WebStatsManagerTest, OversizedProfileAnswerIsRefusedAndLogged) {
  // The padding alone is as long as the limit, so the JSON around it pushes the body over.
  const std::string pad(kWebAnswerMax, 'x');
  server_.SetProfileData(R"({"api_version":3,"pad":")" + pad + R"("})");
  const std::string cache = Query(Config());
  EXPECT_EQ(cache.find(pad.substr(0, 64)), std::string::npos) << "the oversized answer was taken";
  const std::string log = TakeLog();
  EXPECT_NE(log.find("refused: body over " + std::to_string(kWebAnswerMax) + " bytes"), std::string::npos) << log;

  // Just under the limit is an answer like any other.
  server_.SetProfileData(R"({"api_version":3,"pad":")" + pad.substr(0, kWebAnswerMax / 2) + R"("})");
  // The refusal logged by the first half must go, or the search below would find it.
  TakeLog();
  Query(Config());
  EXPECT_EQ(TakeLog().find("refused"), std::string::npos);
}

TEST_F(WebStatsManagerTest, CertificateIsVerified) {
  std::string response;
  {
    // Hides the test CA for this block only; the end of the block brings back the value set by the
    // server object.
    qmtest::ScopedEnv noBundle("QM_CA_BUNDLE", nullptr);
    EXPECT_FALSE(PostJson(server_.ProfileUrl(), "{}", &response));
  }
  // The TLS handshake fails before any HTTP is sent, so the server has nothing to record.
  EXPECT_TRUE(server_.Requests().empty()) << "an untrusted server never sees the request";
  EXPECT_NE(TakeLog().find("error curl post: "), std::string::npos);
  // The name must match the certificate too: the same server by address.
  const std::string byAddress = "https://127.0.0.1:" + std::to_string(server_.port()) + "/api/user/info";
  EXPECT_FALSE(PostJson(byAddress, "{}", &response, 5, 1));
  // The counterpart to the call above: same server, right name. It shows that the name alone
  // caused the refusal.
  EXPECT_TRUE(PostJson(server_.ProfileUrl(), "{}", &response, 5, 1));
}

TEST_F(WebStatsManagerTest, TestModeUsesTheTestServiceAndMasksTheToken) {
  WebStatsConfig config = Config();
  config.testMode = true;
  // An address that cannot answer, so a filled cache proves that the test address was used
  // instead.
  config.serviceUrl = "https://127.0.0.1:1/never";
  config.testServiceUrl = "https://user-test.tallowcrest.example:" + std::to_string(server_.port()) + "/api/user/info";
  EXPECT_NE(Query(config), "");
  const auto requests = server_.Requests("profile");
  ASSERT_EQ(requests.size(), 1u);
  // Both host names lead to the same server, so only the Host header tells which one was called.
  EXPECT_EQ(qmtest::RecordHeader(requests[0], "Host"),
            "user-test.tallowcrest.example:" + std::to_string(server_.port()));
  const std::string log = TakeLog();
  EXPECT_NE(log.find("Web stats token: " + MaskToken(kToken)), std::string::npos) << log;
  EXPECT_EQ(log.find(kToken), std::string::npos);
  EXPECT_EQ(log.find("nt-81c04e2b9d7f3a15"), std::string::npos);
}

TEST_F(WebStatsManagerTest, SetEmailWritesTheCachedProfileAfterTheRequest) {
  auto manager = CreateWebStatsManager(Config());
  manager->Start();
  // Called right after Start, without waiting for the answer. The email must land in the new
  // profile and not be overwritten by it; the server's own email is empty, so the value can only
  // come from here.
  manager->SetEmail("someone@example.org");
  manager->JoinAll();
  EXPECT_TRUE(manager->IsDone());
  CJsonObject cache(manager->GetCacheText()), user;
  ASSERT_TRUE(cache.Get("user_info", &user));
  std::string email;
  EXPECT_TRUE(user.Get("email", &email));
  EXPECT_EQ(email, "someone@example.org");
  EXPECT_EQ(qmtest::ReadFileBytes(CachePath()), manager->GetCacheText());
}

TEST(ProfileRequest, ValuesAreEscapedAndLanguageCodes) {
  WebStatsConfig c;
  c.machineId = "m";
  c.email = "a\"b@example.org";
  // The quote in the address would end the JSON string early if it were not escaped; parsing the
  // body back shows that it is.
  CJsonObject body(ProfileRequestBody(c));
  ASSERT_TRUE(body.IsValid());
  std::string email;
  EXPECT_TRUE(body.Get("email", &email));
  EXPECT_EQ(email, "a\"b@example.org");
  EXPECT_EQ(ProfileLanguageCode(0x0411), "JPN");
  // 0x0407 and 0x0807 share the primary language 0x07 and differ only in region, so both give GER.
  // 0x0804 has no code of its own here and falls back to ENU.
  EXPECT_EQ(ProfileLanguageCode(0x0407), "GER");
  EXPECT_EQ(ProfileLanguageCode(0x0807), "GER");
  EXPECT_EQ(ProfileLanguageCode(0x0409), "ENU");
  EXPECT_EQ(ProfileLanguageCode(0x0804), "ENU");
}

TEST(TokenMask, MasksTokensInAnyText) {
  EXPECT_EQ(MaskToken(""), "");
  // Short tokens are starred whole. Longer ones show two characters, then a star for each further
  // one up to eight, then the true length: six characters give two and four stars, 19 give two and
  // eight.
  EXPECT_EQ(MaskToken("abcd"), "****(4)");
  EXPECT_EQ(MaskToken("abcdef"), "ab****(6)");
  EXPECT_EQ(MaskToken("tk-5f3a9c1e7b2d4a60"), "tk********(19)");
  // Spaces around the colon are allowed, and a string cut off before its closing quote is masked
  // to the end. A number or a key without a value stays as it is. The escaped quote counts as one
  // character, giving length 7, and is starred although it is among the first two.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {R"x({"token_id":"secret-1","x":1})x", R"x({"token_id":"se******(8)","x":1})x"},
      {R"x({"new_token_id" : "secret-22", "token_id":"s"})x",
       R"x({"new_token_id" : "se*******(9)", "token_id":"*(1)"})x"},
      {R"x(<html>"token_id": "cut-off-secr)x", R"x(<html>"token_id": "cu********(12)")x"},
      {R"x("token_id":17,"token_id")x", R"x("token_id":17,"token_id")x"},
      {R"x({"token_id":"a\"bcdef"})x", R"x({"token_id":"a******(7)"})x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(RedactTokens(c.in), c.out);
  }
}

}  // namespace
