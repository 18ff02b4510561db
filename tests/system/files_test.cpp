/*
 * Checks the file helpers against real files in temporary folders: opening, reading and writing
 * through JFile, making folders, finding the user's folders, measuring free space, and handling
 * paths and text. Tests that write go through the code under test and then look at the result
 * independently, with ReadFileBytes or std::filesystem. Results that depend on the environment are
 * pinned with ScopedEnv, and those that depend on access rights are taken in a child process that
 * gives up root. Each test that touches the disk has its own TempDir, so the tests share no files
 * and need no order.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "system/files.h"
#include "tests/support/test_support.h"

namespace {

// The low two bits choose the access and the 0x100 and 0x200 bits the suffix t or b. Read and
// write together mean append in text mode (0x103 gives "at") but "wrb" in binary mode. With
// neither suffix bit set, as in 0x002, the letter stands alone.
TEST(FilesTest, ModeText) {
  struct Case { uint32_t flags; const char* mode; };
  for (const Case& c : {Case{0x201, "rb"}, Case{0x202, "wb"}, Case{0x103, "at"}, Case{0x101, "rt"},
                        Case{0x203, "wrb"}, Case{0x002, "w"}}) {
    SCOPED_TRACE(c.flags);
    EXPECT_EQ(JFile::ModeText(c.flags), c.mode);
  }
}

TEST(FilesTest, JFileOpenReadWriteSeek) {
  qmtest::TempDir dir;
  JFile f;
  // A missing file is reported as -1 and not as an errno value. The same object is opened again
  // below, so a failed open must leave it usable.
  EXPECT_FALSE(f.Open(dir.Sub("missing"), JFile::kRead | JFile::kBinary));
  EXPECT_EQ(f.LastError(), -1);
  EXPECT_EQ(f.Read(nullptr, 1), -1);
  // Without an open file the size is all ones, which keeps it apart from the 0 of an empty file.
  EXPECT_EQ(f.Size(), ~uint64_t{0});

  const std::string path = dir.Sub("x/y/z.bin");
  ASSERT_TRUE(f.Open(path, JFile::kWrite | JFile::kBinary));  // folders created
  EXPECT_EQ(f.LastError(), 0);
  EXPECT_EQ(f.Write("hello\nworld", 11), 11);
  EXPECT_EQ(f.Size(), 11u);
  EXPECT_EQ(f.Tell(), 11);
  f.Close();
  EXPECT_EQ(qmtest::ReadFileBytes(path), "hello\nworld");

  ASSERT_TRUE(f.Open(path, JFile::kRead | JFile::kBinary));
  char buf[8] = {};
  // The second argument is the origin, 0 for the start and 2 for the end. From offset 6 of 11
  // bytes a read of 8 gives the 5 that are left, and -2 from the end lands on 9.
  EXPECT_EQ(f.Seek(6, 0), 0);
  EXPECT_EQ(f.Read(buf, sizeof(buf)), 5);
  EXPECT_EQ(std::string(buf, 5), "world");
  EXPECT_EQ(f.Seek(-2, 2), 0);
  EXPECT_EQ(f.Tell(), 9);
}

TEST(FilesTest, TextModeWritesCrLfAndReadsItBack) {
  qmtest::TempDir dir;
  const std::string path = dir.Sub("log.txt");
  JFile f;
  ASSERT_TRUE(f.Open(path, 0x103));
  // The result counts the caller's 5 bytes, not the 8 that reach the disk once each of the three
  // line feeds has gained a carriage return.
  EXPECT_EQ(f.Write("a\nb\n\n", 5), 5);
  f.Close();
  // The same flags create the file the first time and add to it the second, so the earlier lines
  // must still be there.
  ASSERT_TRUE(f.Open(path, 0x103));  // append
  f.Write("c\n", 2);
  f.Close();
  EXPECT_EQ(qmtest::ReadFileBytes(path), "a\r\nb\r\n\r\nc\r\n");
  ASSERT_TRUE(f.Open(path, JFile::kRead | JFile::kText));
  char buf[32];
  const int64_t n = f.Read(buf, sizeof(buf));
  EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "a\nb\n\nc\n");
}

TEST(FilesTest, CreateDirectories) {
  qmtest::TempDir dir;
  // The result is 1 for success and 0 for failure. The last name is made into a folder with or
  // without a trailing slash.
  EXPECT_EQ(CreateDirectories(dir.Sub("a/b/")), 1);
  EXPECT_TRUE(std::filesystem::is_directory(dir.Sub("a/b")));
  EXPECT_EQ(CreateDirectories(dir.Sub("c/d")), 1);
  EXPECT_TRUE(std::filesystem::is_directory(dir.Sub("c/d")));
  EXPECT_EQ(CreateDirectories(dir.Sub("c/d")), 1);  // existing folders are fine

  std::string tooLong = dir.path() + "/";
  // Fills one name with letters until the path has 261 characters, one more than the longest
  // accepted. With at least 6 characters before it the name stays within the 255 bytes a file
  // system allows, so the refusal comes from the path's length.
  tooLong += std::string(261 - tooLong.size(), 'q');
  ASSERT_EQ(tooLong.size(), 261u);
  EXPECT_EQ(CreateDirectories(tooLong), 0);
  EXPECT_FALSE(qmtest::FileExists(tooLong));

  // The last part is taken as a file name: its folders are made, the file is not.
  CreateParentDirectories(dir.Sub("p/q/file.txt"));
  EXPECT_TRUE(std::filesystem::is_directory(dir.Sub("p/q")));
  EXPECT_FALSE(qmtest::FileExists(dir.Sub("p/q/file.txt")));
}

// The limit is 260 characters whatever their size in bytes, so a path of three-byte characters may
// be well over 600 bytes long and still be accepted.
TEST(FilesTest, CreateDirectoriesCountsCharactersNotBytes) {
  qmtest::TempDir dir;
  // `characters` characters: the folder, then three-byte CJK characters in
  // folders of at most 40 (a name holds at most 255 bytes).
  auto pathOf = [&](const char* first, size_t characters) {
    std::string path = dir.path() + "/" + first + "/";
    size_t inName = 0;
    // Starting from the size in bytes is right as long as the temporary folder's path is plain
    // ASCII, where a byte is a character.
    for (size_t count = path.size(); count < characters; ++count) {
      // A slash counts as a character too, but is not put last, so that the path ends in a name.
      // The last name may therefore reach 41 characters, or 123 bytes.
      if (inName == 40 && count + 1 < characters) {
        path += '/';
        inName = 0;
      } else {
        path += "\u754c";  // 界
        ++inName;
      }
    }
    return path;
  };
  const std::string fits = pathOf("a", 260);
  ASSERT_GT(fits.size(), 600u);
  EXPECT_EQ(CreateDirectories(fits), 1);
  EXPECT_TRUE(std::filesystem::is_directory(fits));
  EXPECT_EQ(CreateDirectories(pathOf("b", 261)), 0);
  // The first folder is missing as well: a path that is too long is refused before a part of it is
  // made.
  EXPECT_FALSE(qmtest::FileExists(dir.Sub("b")));
}

// The errno of JFile::Open for `path`, run as an ordinary user: root may
// search every folder.
int OpenErrorAsUser(const std::string& path, uint32_t flags) {
  // An ordinary user needs no child process, since access rights already apply to it.
  if (geteuid() != 0) {
    JFile f;
    f.Open(path, flags);
    return f.LastError();
  }
  const pid_t child = fork();
  if (child == 0) {
    // The group is changed first, because after the user change the process may no longer set it.
    // The exit status 100 stands for a failure here.
    if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(100);
    JFile f;
    f.Open(path, flags);
    // An exit status holds 8 bits, so -1 travels as 101. The errno values expected by the test are
    // below 100 and pass unchanged. Using _exit keeps the child from running the parent's exit
    // handlers.
    _exit(f.LastError() == -1 ? 101 : f.LastError());
  }
  int status = 0;
  waitpid(child, &status, 0);
  // No case expects -1000, so a child that could not do its work fails the test instead of passing
  // for a result.
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 100) return -1000;
  return WEXITSTATUS(status) == 101 ? -1 : WEXITSTATUS(status);
}

TEST(FilesTest, JFileOpenTellsMissingFromUnreadable) {
  qmtest::TempDir dir;
  // The unprivileged user must be able to pass through this folder, or each case would end in
  // EACCES.
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  qmtest::WriteFileBytes(dir.Sub("closed/file"), "x");
  // Without search permission the user cannot tell whether a name inside exists, so the present
  // file and the absent one both give EACCES. The file is written before the folder is closed.
  ASSERT_EQ(chmod(dir.Sub("closed").c_str(), 0), 0);
  qmtest::WriteFileBytes(dir.Sub("plain"), "x");
  const struct {
    const char* name;
    uint32_t flags;
    int error;
  } cases[] = {
      {"missing", JFile::kRead | JFile::kBinary, -1},
      {"closed/file", JFile::kRead | JFile::kBinary, EACCES},
      {"closed/other", JFile::kRead | JFile::kBinary, EACCES},
      {"closed/other", JFile::kWrite | JFile::kBinary, EACCES},
      {"plain/file", JFile::kRead | JFile::kBinary, ENOTDIR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(OpenErrorAsUser(dir.Sub(c.name), c.flags), c.error);
  }
  // Opened again so that an owner without root's rights can remove the folder's contents.
  chmod(dir.Sub("closed").c_str(), 0700);
}

TEST(FilesTest, SpecialFoldersFollowHomeAndXdg) {
  qmtest::TempDir home;
  // The overrides are cleared so that the defaults below HOME are what is tested, whatever the
  // environment of the run.
  qmtest::ScopedEnv h("HOME", home.path().c_str());
  qmtest::ScopedEnv x("XDG_CONFIG_HOME", nullptr);
  qmtest::ScopedEnv p("ProgramW6432", nullptr);
  qmtest::ScopedEnv pf("QM_PROGRAM_FILES", nullptr);
  std::string out;
  ASSERT_TRUE(GetDocumentsFolder(&out));
  EXPECT_EQ(out, home.Sub("Documents"));
  ASSERT_TRUE(GetAppDataFolder(&out));
  EXPECT_EQ(out, home.Sub(".config"));
  // The flag true makes the folders but not the file; false, further down, just builds the path.
  EXPECT_EQ(GetDownloadsSubPath("Tallowcrest/Quillmoor", true, "Quillmoor(1.0.3.1).exe"),
            home.Sub("Downloads/Tallowcrest/Quillmoor/Quillmoor(1.0.3.1).exe"));
  EXPECT_TRUE(std::filesystem::is_directory(home.Sub("Downloads/Tallowcrest/Quillmoor")));
  EXPECT_EQ(GetDocumentsSubPath("T/Q", false), home.Sub("Documents/T/Q"));
  EXPECT_FALSE(qmtest::FileExists(home.Sub("Documents/T")));

  // A user-dirs file moves Documents, and Downloads with it.
  qmtest::WriteFileBytes(home.Sub(".config/user-dirs.dirs"), "# x\nXDG_DOCUMENTS_DIR=\"$HOME/Papers/Docs\"\n");
  // The new file counts at once, so the earlier answer was not kept. Downloads is the neighbour of
  // Documents: Papers/Docs leads to Papers/Downloads.
  ASSERT_TRUE(GetDocumentsFolder(&out));
  EXPECT_EQ(out, home.Sub("Papers/Docs"));
  EXPECT_EQ(GetDownloadsSubPath("", false), home.Sub("Papers/Downloads"));

  ASSERT_TRUE(GetProgramPath(&out, "Tallowcrest/Quillmoor", false, true));
  EXPECT_EQ(out, "/opt/Tallowcrest/Quillmoor");
  // The last argument true selects this variable, with /opt as the fallback seen above; false
  // ignores it. Being made later than p, this object goes first, so the value from before the test
  // is restored last.
  qmtest::ScopedEnv p64("ProgramW6432", "/opt64");
  ASSERT_TRUE(GetProgramPath(&out, "Q", false, true));
  EXPECT_EQ(out, "/opt64/Q");
  ASSERT_TRUE(GetProgramPath(&out, "Q", false, false));
  EXPECT_EQ(out, "/opt/Q");
}

TEST(FilesTest, FreeSpaceOfMissingPathUsesNearestAncestor) {
  qmtest::TempDir dir;
  const uint64_t mb = GetFreeSpaceMB(dir.path());
  EXPECT_GT(mb, 0u);
  const uint64_t nested = GetFreeSpaceMB(dir.Sub("not/yet/there"));
  EXPECT_GT(nested, 0u);
  // The larger value is the one subtracted from, since an unsigned difference would wrap around.
  EXPECT_LE(nested > mb ? nested - mb : mb - nested, 64u);  // same file system, other writers aside
}

TEST(FilesTest, FreeSpaceCountsTheBlocksReservedForRoot) {
  qmtest::TempDir dir;
  struct statvfs fs {};
  ASSERT_EQ(statvfs(dir.path().c_str(), &fs), 0);
  // f_bfree includes the blocks kept for root and f_bavail leaves them out. Both count units of
  // f_frsize bytes.
  const uint64_t allFree = uint64_t(fs.f_bfree) * fs.f_frsize / 1048576;
  const uint64_t available = uint64_t(fs.f_bavail) * fs.f_frsize / 1048576;
  const uint64_t mb = GetFreeSpaceMB(dir.path());
  constexpr uint64_t kOtherWriters = 64;  // MiB other processes may write or free meanwhile
  EXPECT_LE(mb > allFree ? mb - allFree : allFree - mb, kOtherWriters)
      << "all free blocks " << allFree << " MiB, available to users " << available << " MiB";
  // With so small a reserve both figures fit the tolerance, so the check cannot tell which one was
  // used.
  if (allFree - available <= 2 * kOtherWriters) {
    std::printf("note: this file system reserves no blocks, so free and available space agree here\n");
  }
}

TEST(FilesTest, FormatByteSize) {
  struct Case { uint64_t bytes; const char* text; };
  // A unit changes just above its limit: 1024 stays in bytes and 1025 becomes 1.00KB. MB is the
  // largest unit seen here, so 5 GiB reads 5120.00MB, and rounding turns 4294967295 bytes into
  // 4096.00MB.
  for (const Case& c : {Case{0, "0Byte"}, Case{1024, "1024Byte"}, Case{1025, "1.00KB"}, Case{1048576, "1024.00KB"},
                        Case{1048577, "1.00MB"}, Case{5 * 1048576 / 2, "2.50MB"}, Case{4294967295u, "4096.00MB"},
                        Case{5ull << 30, "5120.00MB"}}) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(FormatByteSize(c.bytes), c.text);
  }
}

TEST(FilesTest, JoinReplaceSplit) {
  // One slash remains at the joint, however many the two parts bring, and an empty part adds none.
  EXPECT_EQ(JoinPath("/a/", "/b"), "/a/b");
  EXPECT_EQ(JoinPath("/a", "b/c"), "/a/b/c");
  EXPECT_EQ(JoinPath("/a", ""), "/a");
  EXPECT_EQ(JoinPath("", "b"), "b");

  std::string s = "Start __PRODUCT_NAME__ and __PRODUCT_NAME__";
  ReplaceAll(s, "__PRODUCT_NAME__", "Quillmoor");
  EXPECT_EQ(s, "Start Quillmoor and Quillmoor");
  std::string grow = "aa";
  ReplaceAll(grow, "a", "aa");  // continues after the inserted text: no endless loop
  EXPECT_EQ(grow, "aaaa");
  std::wstring w = L"XXX seconds";
  ReplaceAll(w, L"XXX", L"30");
  EXPECT_EQ(w, L"30 seconds");

  std::vector<std::string> parts;
  // Empty parts are dropped, so the doubled and the trailing comma add nothing. An empty separator
  // gives no parts, while one that does not occur gives the whole text.
  EXPECT_EQ(SplitText("a,,b,c,", ",", &parts), 3);
  EXPECT_EQ(parts, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(SplitText("", ",", &parts), 0);
  EXPECT_EQ(SplitText("abc", "", &parts), 0);
  EXPECT_EQ(SplitText("abc", ",", &parts), 1);
  EXPECT_EQ(parts.back(), "abc");
}

TEST(FilesTest, ConversionsKeepTextAndMarkBadBytes) {
  const std::string utf8 = "Quillmoor 安装 Ünïcødé 🙂";
  EXPECT_EQ(WideToNarrow(NarrowToWide(utf8)), utf8);
  // Each bad byte becomes its own U+FFFD, not one per broken sequence. The literal is in two
  // pieces because b would otherwise be read as a further hex digit.
  EXPECT_EQ(NarrowToWide("a\xff" "b"), std::wstring(L"a\uFFFDb"));
  EXPECT_EQ(NarrowToWide("\xe4\xb8"), std::wstring(L"\uFFFD\uFFFD"));  // truncated sequence
  EXPECT_EQ(NarrowToWide("\xc0\xaf"), std::wstring(L"\uFFFD\uFFFD"));  // overlong form
}

}  // namespace
