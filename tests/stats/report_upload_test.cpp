/*
 * Posts reports to a loopback HTTPS server and checks both what arrived there and what the caller
 * was told. The server tests write a plan for the server's next answers, call PostReport, then
 * read the request records back. Each test gets its own fixture and server, so its records start
 * at zero. The debug switch test needs no server and reads settings from a temporary home.
 */
#include "stats/report_upload.h"

#include <gtest/gtest.h>

#include "tests/stats/web_services.h"

namespace {

// Names keep the order of the parts in the form, so comparing the result checks order as well as
// presence.
std::vector<std::string> PartNames(const CJsonObject& record) {
  std::vector<std::string> names;
  for (const CJsonObject& part : qmtest::RecordParts(record)) {
    std::string name;
    part.Get("name", &name);
    names.push_back(name);
  }
  return names;
}

class ReportUploadTest : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so no test posts to a server without a
  // port.
  void SetUp() override { ASSERT_TRUE(server_.running()); }
  qmtest::WebServices server_;
  qmtest::TempDir dir_;
};

TEST_F(ReportUploadTest, FormFieldsWithAndWithoutAttachment) {
  const std::string json = R"({"install":{"install_status":"start"}})";
  // The length 17 covers the 16 written bytes and the literal's closing NUL. Without it the string
  // would end at the embedded NUL.
  qmtest::WriteFileBytes(dir_.Sub("installEx.zip"), std::string("PK\x03\x04 zip bytes\0\xff", 17));
  const struct {
    const char* name;
    std::string attachment;
    std::vector<std::string> parts;
  } cases[] = {
      {"no attachment", "", {"index", "json_data"}},
      {"attachment missing on disk", dir_.Sub("gone.zip"), {"index", "json_data"}},
      {"attachment", dir_.Sub("installEx.zip"), {"index", "json_data", "upload_type", "upload_file"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Records pile up over the cases, so only the growth by one and the last record belong to this
    // case.
    const size_t before = server_.Requests("stats").size();
    EXPECT_TRUE(PostReport(server_.StatsUrl(), kReportIndex, json, c.attachment, "downLoad_fail"));
    const auto requests = server_.Requests("stats");
    ASSERT_EQ(requests.size(), before + 1);
    const CJsonObject& r = requests.back();
    std::string query;
    r.Get("query", &query);
    EXPECT_EQ(query, "index=common_soft_install");
    EXPECT_EQ(PartNames(r), c.parts);
    EXPECT_EQ(qmtest::PartValue(r, "index"), "common_soft_install");
    EXPECT_EQ(qmtest::PartValue(r, "json_data"), json);
    EXPECT_EQ(qmtest::RecordHeader(r, "User-Agent"), "") << "reports set no user agent";
    if (c.parts.size() == 4) {
      EXPECT_EQ(qmtest::PartValue(r, "upload_type"), "downLoad_fail");
      // Index 3 is upload_file, the last of the four expected parts; its bytes lie in a file that
      // "saved" names.
      const CJsonObject file = qmtest::RecordParts(r)[3];
      std::string saved, filename;
      ASSERT_TRUE(file.Get("saved", &saved));
      file.Get("filename", &filename);
      EXPECT_EQ(filename, "installEx.zip");
      EXPECT_EQ(qmtest::ReadFileBytes(saved), qmtest::ReadFileBytes(c.attachment));
    }
  }
}

TEST_F(ReportUploadTest, OnlyResTrueIsAccepted) {
  const struct {
    const char* action;
    bool accepted;
  } cases[] = {
      {"ok", true}, {"false", false}, {"notjson", false}, {"close", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    server_.SetStatsPlan({c.action});
    EXPECT_EQ(PostReport(server_.StatsUrl(), kReportIndex, "{}", "", ""), c.accepted);
  }
  // Four cases leave four records, so a dropped connection or a bad answer is not tried again.
  EXPECT_EQ(server_.Requests("stats").size(), 4u) << "one attempt per report";

  // Only a JSON true at result.res counts: the string "true", a missing level or an array around
  // the object is refused.
  const struct {
    const char* response;
    bool accepted;
  } answers[] = {
      {R"({"result":{"res":true}})", true},
      {R"({"result":{"res":false}})", false},
      {R"({"result":{"res":"true"}})", false},
      {R"({"result":true})", false},
      {R"({"res":true})", false},
      {R"([{"result":{"res":true}}])", false},
      {"", false},
  };
  for (const auto& a : answers) {
    SCOPED_TRACE(a.response);
    EXPECT_EQ(IsReportAccepted(a.response), a.accepted);
  }
}

TEST_F(ReportUploadTest, SlowEndpointIsCutAtTheTimeLimit) {
  // The limit is a setting; a short one stands in for the 20 s of a run.
  server_.SetStatsPlan({"slow:30"});
  EXPECT_FALSE(PostReport(server_.StatsUrl(), kReportIndex, "{}", "", "", 1));
  EXPECT_EQ(server_.Requests("stats").size(), 1u);
}

TEST(DebugUpload, SwitchFromTheDebugSettings) {
  qmtest::TempDir home;
  qmtest::ScopedEnv homeEnv("HOME", home.path().c_str());
  qmtest::ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
  EXPECT_FALSE(IsDebugUploadOn()) << "no settings file";
  const struct {
    const char* ini;
    bool on;
  } cases[] = {
      {"[root]\ntest_token_from_cookies=1\n", true},
      {"[root]\r\ntest_token_from_cookies = 7\r\n", true},
      {"[root]\ntest_token_from_cookies=0\n", false},
      {"[other]\ntest_token_from_cookies=1\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ini);
    qmtest::WriteFileBytes(home.Sub("Documents/VyxDebugConfig.ini"), c.ini);
    EXPECT_EQ(IsDebugUploadOn(), c.on);
  }
}

}  // namespace
