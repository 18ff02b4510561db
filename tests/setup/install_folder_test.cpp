// The install folder rule against real folders: a file on the way, a
// read-only file system (a tmpfs of the test's own), a full one, and the
// texts that would change the package's or the product's arguments.

#include "setup/install_folder.h"

#include <filesystem>
#include <set>

#include "app/language.h"
#include "setup/download_report.h"
#include "tests/support/test_support.h"

namespace {

// Leaves requiredBytes at its default; the test of full disks sets it where space matters.
FolderLimits Limits(const std::string& home) {
  FolderLimits limits;
  limits.home = home;
  limits.mainExe = "quillmoor64.exe";
  limits.channelName = "QuillmoorProgress";
  return limits;
}

// An empty result means the text names no absolute folder. Only "~" alone or before a slash stands
// for home, so "~other" is refused, and a leading blank is not trimmed away. In
// "/opt/./a/../Quillmoor" the dot drops out and "a" cancels with "..", leaving "/opt/Quillmoor";
// ".." at the root stays at the root.
TEST(InstallFolderTest, AbsoluteFormOfTheTypedText) {
  const struct {
    const char* typed;
    const char* expected;
  } cases[] = {
      {"/opt/Quillmoor", "/opt/Quillmoor"},
      {"/opt//Quillmoor/", "/opt/Quillmoor"},
      {"/opt/./a/../Quillmoor", "/opt/Quillmoor"},
      {"/..", "/"},
      {"~/Quillmoor", "/home/u/Quillmoor"},
      {"~", "/home/u"},
      {"~other/Quillmoor", ""},
      {"apps/Quillmoor", ""},
      {"./Quillmoor", ""},
      {" /opt/Quillmoor", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(AbsoluteInstallFolder(c.typed, "/home/u"), c.expected);
  }
  EXPECT_EQ(AbsoluteInstallFolder("~/Quillmoor", ""), "") << "no home: \"~\" means nothing";
}

TEST(InstallFolderTest, EachRefusalWithItsReasonAndNothingCreated) {
  qmtest::TempDir dir;
  qmtest::WriteFileBytes(dir.Sub("file"), "x");
  // Shorter than the 255 bytes Linux file systems usually allow for a name, so the refusal shows
  // that the folder rule is stricter than the disk.
  const std::string longName(240, 'L');
  const struct {
    std::string typed;
    FolderRefusal refusal;
    std::string folder;  // the folder the check names
  } cases[] = {
      {dir.Sub("new/Quillmoor"), FolderRefusal::kNone, dir.Sub("new/Quillmoor")},
      {"~/Quillmoor", FolderRefusal::kNone, dir.Sub("Quillmoor")},
      {"~/Ünïcödé 文件夹/Quillmoor", FolderRefusal::kNone, dir.Sub("Ünïcödé 文件夹/Quillmoor")},
      {"apps/Quillmoor", FolderRefusal::kNotAbsolute, "apps/Quillmoor"},
      {"", FolderRefusal::kNotAbsolute, ""},
      {"~root/Quillmoor", FolderRefusal::kNotAbsolute, "~root/Quillmoor"},
      {"/" + std::string(600, 'x'), FolderRefusal::kTooLong, "/" + std::string(600, 'x')},
      {dir.Sub(longName), FolderRefusal::kTooLong, dir.Sub(longName)},
      {dir.Sub("a\"b/Quillmoor"), FolderRefusal::kBreaksArguments, dir.Sub("a\"b/Quillmoor")},
      {dir.Sub("ends with\\"), FolderRefusal::kBreaksArguments, dir.Sub("ends with\\")},
      {dir.Sub("file/Quillmoor"), FolderRefusal::kPartIsFile, dir.Sub("file/Quillmoor")},
      {dir.Sub("file"), FolderRefusal::kPartIsFile, dir.Sub("file")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    // The temporary folder is passed as home, which is why the "~/" rows expect paths below it.
    const FolderCheck check = CheckInstallFolder(c.typed, Limits(dir.path()));
    EXPECT_EQ(check.refusal, c.refusal) << check.reason;
    // A refused text that has no absolute form comes back as typed, so the message can still name
    // it.
    EXPECT_EQ(check.folder, c.folder);
    EXPECT_EQ(check.reason.empty(), c.refusal == FolderRefusal::kNone);
  }
  // The accepted first row lies under "new", which would exist if the check tried the folder out
  // by creating it.
  EXPECT_FALSE(std::filesystem::exists(dir.Sub("new"))) << "checking creates nothing";
}

TEST(InstallFolderTest, ReadOnlyAndFullFileSystems) {
  // A disk of 1 MiB, mounted read-only at first. Where mounting is not possible the test is
  // skipped, not failed.
  qmtest::Tmpfs disk(1 << 20, true);
  if (!disk.mounted()) GTEST_SKIP() << disk.error();
  FolderLimits limits = Limits("/root");
  EXPECT_EQ(CheckInstallFolder(disk.Sub("Quillmoor"), limits).refusal, FolderRefusal::kReadOnly);
  // The mount point exists and the folder before it did not; both have to be recognised as
  // read-only.
  EXPECT_EQ(CheckInstallFolder(disk.path(), limits).refusal, FolderRefusal::kReadOnly);

  ASSERT_TRUE(disk.Remount(false));
  EXPECT_TRUE(CheckInstallFolder(disk.Sub("Quillmoor"), limits).ok());
  // 2 << 20 is 2 MiB on a disk of 1 MiB, so the refusal does not hang on how much the file system
  // keeps for itself. The 512 KiB asked for further down do fit.
  limits.requiredBytes = 2 << 20;  // more than the whole disk
  const FolderCheck full = CheckInstallFolder(disk.Sub("Quillmoor"), limits);
  EXPECT_EQ(full.refusal, FolderRefusal::kNotEnoughSpace);
  EXPECT_EQ(full.requiredBytes, 2u << 20);
  EXPECT_LE(full.freeBytes, 1u << 20);
  limits.requiredBytes = 512 << 10;
  EXPECT_TRUE(CheckInstallFolder(disk.Sub("Quillmoor"), limits).ok());
  limits.requiredBytes = 0;  // nothing stated: no space check
  // Fills the disk only after the requirement was dropped: with 0 the check must pass even with no
  // room left.
  qmtest::WriteFileBytes(disk.Sub("filler"), std::string(1 << 20, 'f'));
  EXPECT_TRUE(CheckInstallFolder(disk.Sub("Quillmoor"), limits).ok());
}

TEST(InstallFolderTest, MessagesNameTheFolderAndTheReasonInTheUsersLanguage) {
  qmtest::TempDir home;
  // Home is an empty temporary folder, so that settings of whoever runs the test cannot sway the
  // language.
  qmtest::ScopedEnv homeEnv("HOME", home.path().c_str());
  qmtest::ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
  FolderCheck check;
  check.folder = "apps/Quillmoor";
  check.refusal = FolderRefusal::kNotAbsolute;
  InitLanguage("Quillmoor", 0x0407);
  EXPECT_EQ(FolderRefusalMessage(check), GetLangText(100) + "\napps/Quillmoor");
  // The comparison above takes both sides from GetLangText and would hold in any language; this
  // one pins the German text.
  EXPECT_NE(GetLangText(100).find("vollständiger Pfad"), std::string::npos);

  InitLanguage("Quillmoor", 0x0409);
  check.refusal = FolderRefusal::kNotEnoughSpace;
  check.requiredBytes = 3 << 20;
  // Exactly 1 MiB is written as 1024.00KB and not 1.00MB: the size moves to the next unit only
  // above 1024. The 3 << 20 needed reads 3.00MB.
  check.freeBytes = 1 << 20;
  EXPECT_EQ(FolderRefusalMessage(check),
            "There is not enough free space for Quillmoor here (3.00MB needed, 1024.00KB free). Please choose another "
            "folder:\napps/Quillmoor");
  std::set<int> ids;
  // The reasons are listed by hand, so a new FolderRefusal value has to be added here and to the
  // count below. Two reasons sharing a text would make the set smaller than six.
  for (FolderRefusal r : {FolderRefusal::kNotAbsolute, FolderRefusal::kTooLong, FolderRefusal::kBreaksArguments,
                          FolderRefusal::kPartIsFile, FolderRefusal::kReadOnly, FolderRefusal::kNotEnoughSpace}) {
    const int id = FolderRefusalTextId(r);
    EXPECT_GE(id, 100);
    EXPECT_LE(id, 119);
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 6u) << "every reason has its own text";
  check.refusal = FolderRefusal::kNone;
  EXPECT_EQ(FolderRefusalMessage(check), "");

  // The download's own disk failures, in the same way.
  LocalFailure full;
  full.error = DiskFullError;
  full.folder = "/home/u/Downloads/Tallowcrest/Quillmoor";
  full.neededBytes = 5 << 20;
  // Zero is written as a plain count, "0Byte", without the two decimals of the larger units.
  full.freeBytes = 0;
  EXPECT_EQ(LocalFailureMessage(full),
            "There is not enough free space to download Quillmoor (5.00MB needed, 0Byte free). Free some space in "
            "this folder, then click Try Again:\n/home/u/Downloads/Tallowcrest/Quillmoor");
  // The byte counts are still set from before, but this message is made of text and folder alone.
  full.error = LocalWriteError;
  EXPECT_EQ(LocalFailureMessage(full), GetLangText(107) + "\n/home/u/Downloads/Tallowcrest/Quillmoor");
  // No error gives no message, although the folder is still filled in.
  full.error = 0;
  EXPECT_EQ(LocalFailureMessage(full), "");
}

}  // namespace
