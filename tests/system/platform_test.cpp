/*
 * Checks the platform layer that stands in for Windows services: INI settings, embedded resources,
 * the adapter list, folder lookup and error names. Most tests build their own files in a temporary
 * directory and point the code there through a parameter, an environment variable or a test hook.
 * The resource tests share one process-wide stamp source, so the test that changes it has to set
 * it back before it ends.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <filesystem>

#include "platform/debug_settings.h"
#include "platform/error_name.h"
#include "platform/folders.h"
#include "platform/network_adapters.h"
#include "platform/resources.h"
#include "tests/support/test_support.h"

namespace {

TEST(PlatformTest, IniIntegersReadLikeWindows) {
  struct Case { const char* text; const char* key; int expected; };
  // The default is 7, which tells a missing key from a key without a number: "x=" and "x=abc" give
  // 0. A byte order mark, letter case and surrounding blanks do not matter, and parsing stops at
  // the first character that is no digit, so "42abc" is 42. The first of two equal keys counts, an
  // unclosed section header opens no section, and a number too large is held at 2147483647.
  const Case cases[] = {
      {"[root]\nsetup_test_mode=1\n", "setup_test_mode", 1},
      {"\xEF\xBB\xBF[Root]\r\n  SETUP_TEST_MODE =  42abc\r\n", "setup_test_mode", 42},
      {"[root]\nshow_info_view=-3\n", "show_info_view", -3},
      {"[root]\nx=abc\n", "x", 0},
      {"[root]\nx=\n", "x", 0},
      {"[root]\n;x=5\n", "x", 7},
      {"[other]\nx=5\n[root]\ny=1\n", "x", 7},
      {"[root]\nx=5\nx=6\n", "x", 5},
      {"x=5\n", "x", 7},
      {"[root\nx=5\n", "x", 7},
      {"[root]\nx=99999999999999\n", "x", 2147483647},
      {"", "x", 7},
      {"\0\0\0", "x", 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(platform::ReadIniInt(c.text, "root", c.key, 7), c.expected);
  }
}

TEST(PlatformTest, DebugSettingsFileInDocuments) {
  qmtest::TempDir home;
  // Both variables are controlled so that the Documents folder is found under the temporary home,
  // whatever the settings of the user who runs the test.
  qmtest::ScopedEnv h("HOME", home.path().c_str());
  qmtest::ScopedEnv x("XDG_CONFIG_HOME", nullptr);
  EXPECT_EQ(platform::DebugSettingsPath(), home.Sub("Documents/VyxDebugConfig.ini"));
  EXPECT_EQ(platform::ReadDebugSetting("setup_test_language", 0), 0);  // missing file
  qmtest::WriteFileBytes(home.Sub("Documents/VyxDebugConfig.ini"), "[root]\nsetup_test_language=1049\n");
  // The same key gave the default a moment ago, so a missing file is not remembered and the
  // settings are read afresh.
  EXPECT_EQ(platform::ReadDebugSetting("setup_test_language", 0), 1049);
  std::filesystem::remove(home.Sub("Documents/VyxDebugConfig.ini"));
  std::filesystem::create_directory(home.Sub("Documents/VyxDebugConfig.ini"));  // unreadable as a file
  // The default is 5 here, so neither a plain 0 nor the earlier 1049 could pass for it.
  EXPECT_EQ(platform::ReadDebugSetting("setup_test_language", 5), 5);
}

TEST(PlatformTest, EmbeddedResources) {
  auto version = platform::FindResource("TXT", 503);
  ASSERT_TRUE(version);
  EXPECT_EQ(*version, "1.0.3.1 official (19/06/2025)");
  // The type is matched without regard to case, and 503 and 504 hold the same text.
  EXPECT_EQ(platform::FindResource("txt", 504), version);
  EXPECT_EQ(platform::FindResource("STRING", 1500), std::optional<std::string_view>("official"));
  auto manifest = platform::FindResource("XML", 501);
  ASSERT_TRUE(manifest);
  // Searching backwards from position 0 can match only at the start, so this is a test for the
  // prefix.
  EXPECT_EQ(manifest->rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>", 0), 0u);
  EXPECT_EQ(platform::FindResource("XML", 502), manifest);
  EXPECT_FALSE(platform::FindResource("XML", 503));
  EXPECT_FALSE(platform::FindResource("BITMAP", 1));
}

TEST(PlatformTest, StampRoundTripAndDamage) {
  // The explicit length keeps the zero byte inside the data; a plain literal would end at "a".
  // Resource data may be binary, so records have to carry their lengths.
  const std::vector<platform::StampEntry> entries = {{"XML", 501, "<download/>"}, {"TXT", 503, std::string("a\0b", 3)}};
  // The literal is split because E is a hex digit and would otherwise be read as part of the \x
  // escape.
  const std::string program = "\x7f" "ELF program bytes";
  const std::string image = program + platform::BuildStamp(entries);
  size_t length = 0;
  std::vector<platform::StampEntry> back;
  ASSERT_TRUE(platform::ParseStamp(image, &length, &back));
  EXPECT_EQ(length, program.size());
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[1].type, "TXT");
  EXPECT_EQ(back[1].id, 503);
  EXPECT_EQ(back[1].data, std::string("a\0b", 3));

  // A file without a stamp is valid: its whole size is program, and the entries left from the
  // previous call are cleared.
  ASSERT_TRUE(platform::ParseStamp(program, &length, &back));  // no stamp at all
  EXPECT_EQ(length, program.size());
  EXPECT_TRUE(back.empty());

  std::string damaged = image;
  damaged[program.size() + 12] = '\x7f';  // the first record's length now runs past the end
  EXPECT_FALSE(platform::ParseStamp(damaged, &length, &back));
  // Cuts off the program and the first five bytes of the stamp. The end still looks stamped but
  // the start is gone, which must be an error and not count as an unstamped file.
  EXPECT_FALSE(platform::ParseStamp(image.substr(program.size() + 5), &length, &back));
}

TEST(PlatformTest, StampedExecutableUsesStampedResources) {
  qmtest::TempDir dir;
  qmtest::WriteFileBytes(dir.Sub("version.txt"), "9.9.9.9 official (01/01/2030)");
  const std::string stamped = dir.Sub("stamped");
  // This test program carries the installer's resource table too.
  const std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
  ASSERT_EQ(qmtest::RunProgram({qmtest::BuiltProgram("tools/qm-stamp"), program, stamped, "TXT", "503",
                                dir.Sub("version.txt")}),
            0);
  // Stamping again replaces the entry instead of adding a second one.
  qmtest::WriteFileBytes(dir.Sub("version2.txt"), "8.8.8.8");
  // Source and target are the same file, so the tool has to cope with writing over its own input.
  ASSERT_EQ(qmtest::RunProgram({qmtest::BuiltProgram("tools/qm-stamp"), stamped, stamped, "TXT", "503",
                                dir.Sub("version2.txt")}),
            0);
  platform::SetStampSourceForTesting(stamped);
  EXPECT_EQ(platform::FindResource("TXT", 503), std::optional<std::string_view>("8.8.8.8"));
  // Stamped entries override one by one: 504 is not in the stamp and still comes from the built-in
  // table.
  EXPECT_EQ(platform::FindResource("TXT", 504), std::optional<std::string_view>("1.0.3.1 official (19/06/2025)"));
  EXPECT_EQ(qmtest::RunProgram({qmtest::BuiltProgram("tools/qm-stamp"), dir.Sub("missing"), stamped}), 1);
  // Back to the running program, which has no stamp of its own, so 503 has its built-in text
  // again. Later tests rely on this too.
  platform::SetStampSourceForTesting("/proc/self/exe");
  EXPECT_EQ(platform::FindResource("TXT", 503), std::optional<std::string_view>("1.0.3.1 official (19/06/2025)"));
}

TEST(PlatformTest, NetworkAdaptersFromSysfsFixture) {
  qmtest::TempDir sys;
  auto adapter = [&](const char* name, const char* mac, int index, bool device) {
    qmtest::WriteFileBytes(sys.Sub(std::string(name) + "/address"), std::string(mac) + "\n");
    qmtest::WriteFileBytes(sys.Sub(std::string(name) + "/ifindex"), std::to_string(index) + "\n");
    if (device) std::filesystem::create_directories(sys.Sub(std::string(name) + "/device"));
  };
  adapter("lo", "00:00:00:00:00:00", 1, false);
  adapter("wlan0", "3c:a9:f4:00:11:22", 3, true);
  adapter("eth0", "00:1A:2B:3C:4D:5E", 2, true);
  adapter("docker0", "02:42:ac:11:00:01", 4, false);
  adapter("tun0", "", 5, false);
  // The loopback's all-zero address and the empty one of tun0 drop those two. The other three come
  // in the order of their interface index, 2, 3, 4, not in the order they were created. Upper-case
  // hex is accepted.
  const auto list = platform::ListNetworkAdapters(sys.path());
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].name, "eth0");
  EXPECT_TRUE(list[0].physical);
  EXPECT_EQ(list[0].mac[5], 0x5E);
  EXPECT_EQ(list[1].name, "wlan0");
  EXPECT_EQ(list[2].name, "docker0");
  EXPECT_FALSE(list[2].physical);
  EXPECT_TRUE(platform::ListNetworkAdapters(sys.Sub("missing")).empty());
}

TEST(PlatformTest, NearestExistingFolderLooksAndCreatesNothing) {
  qmtest::TempDir dir;
  qmtest::WriteFileBytes(dir.Sub("file"), "x");
  const struct {
    std::string path;
    std::optional<std::string> expected;
  } cases[] = {
      {dir.path(), dir.path()},
      {dir.path() + "/", dir.path()},
      {dir.Sub("missing/deeper/Quillmoor"), dir.path()},
      {dir.Sub("file/Quillmoor"), dir.path()},  // a file is not a folder to start in
      {"/", "/"},
      {"relative/Quillmoor", std::nullopt},
      {"~/Quillmoor", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(platform::NearestExistingFolder(c.path), c.expected);
  }
  EXPECT_FALSE(std::filesystem::exists(dir.Sub("missing")));
}

// Error names in logs and reports are the same bytes in every language,
// unlike strerror's.
TEST(PlatformTest, ErrorNamesAreFixedEnglish) {
  EXPECT_EQ(platform::ErrnoName(ENOSPC), "ENOSPC (no space left on device)");
  EXPECT_EQ(platform::ErrnoName(EROFS), "EROFS (read-only file system)");
  EXPECT_EQ(platform::ErrnoName(0), "no error");
  // An unknown number stays in the text, so the report still tells which error it was.
  EXPECT_EQ(platform::ErrnoName(4242), "errno 4242");
  // setlocale returns null where the German locale is not installed, and the check is then left
  // out. The locale belongs to the whole process, so it is set back to "C" afterwards.
  if (setlocale(LC_ALL, "de_DE.UTF-8")) {
    EXPECT_EQ(platform::ErrnoName(EACCES), "EACCES (permission denied)");
    setlocale(LC_ALL, "C");
  }
}

}  // namespace
