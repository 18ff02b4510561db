/*
 * Checks the log writer through real files in a temporary folder: the block InitLog puts down
 * first, how LogMessage frames its records, and what happens when the path is gone, unusable or
 * planted by someone else. The log's path and callback belong to the process, not to a test, so
 * the fixture resets both around each case. A test sets the path with InitLog, logs through
 * LogMessage and then reads the raw bytes back, since the line ends are part of what is checked.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "log/log.h"
#include "tests/support/test_support.h"

namespace {

// The time in this block is the literal 00:00:00, which lets the tests compare it byte for byte.
// sizeof(kSeparator) - 1 is its length without the closing NUL and so the offset of the first
// record.
constexpr char kSeparator[] = "\r\n\r\n----------------------------------------\r\n00:00:00 : Init Log OK.\r\n";

// Global because the callback is a plain function that gets the text and nothing else. Each text
// is copied into a string, so it may be looked at after LogMessage has returned.
std::vector<std::string> gCallbackTexts;
int RecordCallback(const char* text) {
  gCallbackTexts.emplace_back(text);
  return 0;
}

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fixture creates none of these three folders, so the log code has to.
    path_ = dir_.Sub("a/b/Log/install.log");
    SetLogCallback(nullptr);
    gCallbackTexts.clear();
  }
  void TearDown() override {
    SetLogCallback(nullptr);
    // Passing no path keeps the next test from starting with this one's file; the callback test
    // needs a log without a path.
    InitLog("");
  }
  qmtest::TempDir dir_;
  std::string path_;
};

// The message that brings its own line feed yields two line ends: "true\n" becomes "true\r\n", and
// the record's "\r\n" follows.
TEST_F(LogTest, InitWritesSeparatorAndRecordsEndInCrLf) {
  EXPECT_TRUE(InitLog(path_));
  LogMessage("Setup Init. Version %s", "1.0.6.0");
  LogMessage("Test Mode : true\n");
  LogMessage("empty [%s] arg", "");
  const std::string bytes = qmtest::ReadFileBytes(path_);
  // Searching backwards from position 0 can match only there, so this asks whether the file starts
  // with the block. It must hold before the next line cuts that many bytes off.
  ASSERT_EQ(bytes.rfind(kSeparator, 0), 0u) << bytes;
  const std::string rest = bytes.substr(sizeof(kSeparator) - 1);
  const std::regex records(
      "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d : Setup Init\\. Version 1\\.0\\.6\\.0\r\n"
      "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d : Test Mode : true\r\n\r\n"
      "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d : empty \\[\\] arg\r\n");
  EXPECT_TRUE(std::regex_match(rest, records)) << rest;
}

TEST_F(LogTest, SecondInitAppendsSecondSeparator) {
  InitLog(path_);
  LogMessage("one");
  InitLog(path_);
  const std::string bytes = qmtest::ReadFileBytes(path_);
  // The search starts at 1 to step over the block at offset 0. The last check of this test then
  // shows that the second block ends the file, with nothing after it.
  const size_t second = bytes.find(kSeparator, 1);
  ASSERT_NE(second, std::string::npos);
  EXPECT_NE(bytes.find("one\r\n"), std::string::npos);
  EXPECT_EQ(second + sizeof(kSeparator) - 1, bytes.size());
}

// A record brings back folders and file but not the opening block, which only InitLog writes.
TEST_F(LogTest, DeletedFolderIsRecreatedByNextRecord) {
  InitLog(path_);
  std::filesystem::remove_all(dir_.Sub("a"));
  LogMessage("after delete %d", 7);
  const std::string bytes = qmtest::ReadFileBytes(path_);
  EXPECT_NE(bytes.find(" : after delete 7\r\n"), std::string::npos);
  EXPECT_EQ(bytes.find("Init Log OK"), std::string::npos);
}

TEST_F(LogTest, CallbackGetsBareTextWithOrWithoutFile) {
  SetLogCallback(&RecordCallback);
  LogMessage("before init %d", 1);  // no path yet: nothing written, callback still runs
  InitLog(path_);
  LogMessage("line\n");
  // Two texts for two messages: InitLog's own block does not go to the callback.
  ASSERT_EQ(gCallbackTexts.size(), 2u);
  EXPECT_EQ(gCallbackTexts[0], "before init 1");
  // The callback sees the message before framing: no time, and the line feed not turned into
  // "\r\n".
  EXPECT_EQ(gCallbackTexts[1], "line\n");
  EXPECT_EQ(qmtest::ReadFileBytes(path_).find("before init"), std::string::npos);
}

TEST_F(LogTest, LongMessageIsCutNotOverflowed) {
  InitLog(path_);
  const std::string big(20000, 'x');
  LogMessage("%s", big.c_str());
  const std::string bytes = qmtest::ReadFileBytes(path_);
  // The two checks fix the limit from both sides: a run of exactly kLogMessageMax characters
  // stands right before the line end, and a run one longer occurs nowhere.
  EXPECT_NE(bytes.find(std::string(kLogMessageMax, 'x') + "\r\n"), std::string::npos);
  EXPECT_EQ(bytes.find(std::string(kLogMessageMax + 1, 'x')), std::string::npos);
}

TEST_F(LogTest, RecordsOfManyThreadsNeverInterleave) {
  InitLog(path_);
  const std::string payload(3000, 'p');
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // The thread number is captured by value because the loop changes it. The payload may be a
    // reference since all threads are joined before it goes away.
    threads.emplace_back([t, &payload] {
      for (int i = 0; i < 50; ++i) LogMessage("T%d-%03d %s", t, i, payload.c_str());
    });
  }
  for (auto& th : threads) th.join();
  const std::string bytes = qmtest::ReadFileBytes(path_).substr(sizeof(kSeparator) - 1);
  const std::regex record("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d : T\\d-\\d{3} p{3000}\r\n");
  size_t count = 0;
  // The payload holds no line end, so each piece up to the next "\r\n" must be one whole record. A
  // record split by another thread's text fails the pattern, a lost one the count: 8 threads times
  // 50 messages make 400.
  for (size_t pos = 0; pos < bytes.size(); ++count) {
    const size_t end = bytes.find("\r\n", pos);
    ASSERT_NE(end, std::string::npos);
    ASSERT_TRUE(std::regex_match(bytes.substr(pos, end + 2 - pos), record)) << "record " << count;
    pos = end + 2;
  }
  EXPECT_EQ(count, 400u);
}

TEST_F(LogTest, UnwritableLocationWritesNothingAndReportsSuccess) {
  qmtest::WriteFileBytes(dir_.Sub("file"), "x");
  // A regular file in the middle of the path stops root too, which missing write permission would
  // not.
  EXPECT_TRUE(InitLog(dir_.Sub("file/Log/install.log")));  // a file where a folder should be
  LogMessage("lost");
  EXPECT_FALSE(qmtest::FileExists(dir_.Sub("file/Log/install.log")));
}

TEST_F(LogTest, PlantedFileAtTheLogPathIsNeverWrittenThrough) {
  // As root with a user's environment the log lies in the user's folder: what
  // a user planted there must neither be written through nor appended to.
  const std::string target = dir_.Sub("target");
  std::filesystem::create_directories(dir_.Sub("a/b/Log"));
  struct Case {
    const char* name;
    std::function<bool()> plant;  // false: the case cannot be set up here
  };
  const Case cases[] = {
      {"a link to another file", [&] { return symlink(target.c_str(), path_.c_str()) == 0; }},
      {"a dangling link", [&] { return symlink(dir_.Sub("created-by-root").c_str(), path_.c_str()) == 0; }},
      {"a second name of another file", [&] { return link(target.c_str(), path_.c_str()) == 0; }},
      {"another user's file",
       [&] {
         qmtest::WriteFileBytes(path_, "theirs\n");
         // Only root may give a file away. For other users the case counts as not set up and is
         // skipped with a note.
         return geteuid() == 0 && chown(path_.c_str(), 65534, 65534) == 0;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qmtest::WriteFileBytes(target, "untouched\n");
    // The path must be free first, as symlink() and link() fail on an existing name. Removing a
    // link leaves its target alone.
    std::filesystem::remove(path_);
    std::filesystem::remove(dir_.Sub("created-by-root"));
    if (!c.plant()) {
      std::printf("note: not checked here: %s\n", c.name);
      continue;
    }
    // Reads through whatever was planted, so the later comparison covers links and the foreign
    // file alike.
    const std::string before = qmtest::ReadFileBytes(path_);
    testing::internal::CaptureStderr();
    InitLog(path_);
    LogMessage("refused");
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(qmtest::ReadFileBytes(target), "untouched\n");
    // Opening a dangling link for writing would create the file it names, so its absence proves
    // the link was not followed.
    EXPECT_FALSE(qmtest::FileExists(dir_.Sub("created-by-root")));
    EXPECT_EQ(qmtest::ReadFileBytes(path_), before);
    EXPECT_NE(said.find("quillmoor-setup: the log " + path_ + " is not written: "), std::string::npos) << said;
  }
  // The user's own file is written as before.
  std::filesystem::remove(path_);
  InitLog(path_);
  // Exactly one opening block: the refusals before do not keep a later InitLog from writing.
  EXPECT_EQ(qmtest::ReadFileBytes(path_), kSeparator);
}

}  // namespace
