/*
 * Checks how the install log and devcon.log are packed for upload, and the JZip writer beneath.
 * Archives are read back with minizip's own reader, so the result is judged apart from the code
 * that wrote it. Each test works in its own temporary folder, and those that build log archives
 * point TMPDIR into it, since devcon.log is looked for there.
 */
#include <gtest/gtest.h>
#include <minizip/unzip.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>

#include "stats/jzip.h"
#include "stats/log_archive.h"
#include "tests/support/test_support.h"

namespace {

struct Entry {
  std::string content;
  // No zip method has this number, so an entry whose details were not filled in cannot pass for a
  // stored or deflated one.
  int method = -1;
  bool encrypted = false;
};

// Reads every entry of a zip archive with the unzip side of minizip.
std::map<std::string, Entry> ReadZip(const std::string& path) {
  std::map<std::string, Entry> entries;
  unzFile zip = unzOpen64(path.c_str());
  if (zip == nullptr) return entries;
  for (int rc = unzGoToFirstFile(zip); rc == UNZ_OK; rc = unzGoToNextFile(zip)) {
    char name[512];
    unz_file_info64 info{};
    unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0);
    Entry e;
    e.method = static_cast<int>(info.compression_method);
    // Bit 0 of the general purpose flags marks an encrypted entry in the zip format.
    e.encrypted = (info.flag & 1) != 0;
    if (unzOpenCurrentFile(zip) == UNZ_OK) {
      char buf[4096];
      int n;
      while ((n = unzReadCurrentFile(zip, buf, sizeof buf)) > 0) e.content.append(buf, n);
      unzCloseCurrentFile(zip);
    }
    entries[name] = e;
  }
  unzClose(zip);
  return entries;
}

// Every ".log" in the path is replaced, even inside a folder name, so "my.logs" becomes "my.zips".
// The folder "Log" has no dot before it and stays. A path without ".log" gets ".zip" at the end.
TEST(LogArchive, PathReplacesEveryLogOccurrence) {
  const struct {
    const char* log;
    const char* zip;
  } cases[] = {
      {"/home/u/Documents/Tallowcrest/Quillmoor/Log/installEx.log", "/home/u/Documents/Tallowcrest/Quillmoor/Log/installEx.zip"},
      {"/tmp/my.logs/Log/installEx.log", "/tmp/my.zips/Log/installEx.zip"},
      {"/tmp/Log/install", "/tmp/Log/install.zip"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.log);
    EXPECT_EQ(LogArchivePath(c.log), c.zip);
  }
}

TEST(LogArchive, PacksInstallLogAndDevconWhenPresent) {
  qmtest::TempDir dir;
  qmtest::ScopedEnv tmp("TMPDIR", dir.Sub("temp").c_str());
  const std::string log = dir.Sub("Log/installEx.log");
  std::string logText;
  // Repetitive lines that compress well, so the size check below can demand less than a quarter of
  // the text.
  for (int i = 0; i < 2000; ++i) logText += "12:00:00 : line " + std::to_string(i) + "\r\n";
  qmtest::WriteFileBytes(log, logText);

  // No devcon.log in the temporary folder: one entry.
  std::string zip = BuildLogArchive(log);
  EXPECT_EQ(zip, dir.Sub("Log/installEx.zip"));
  auto entries = ReadZip(zip);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries["install.log"].content, logText);
  EXPECT_EQ(entries["install.log"].method, 8) << "deflated";
  EXPECT_FALSE(entries["install.log"].encrypted);
  EXPECT_LT(qmtest::ReadFileBytes(zip).size(), logText.size() / 4);

  // With devcon.log: two entries; building again replaces the archive.
  qmtest::WriteFileBytes(dir.Sub("temp/devcon.log"), "devcon says hi\n");
  zip = BuildLogArchive(log);
  entries = ReadZip(zip);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries["devcon.log"].content, "devcon says hi\n");
  EXPECT_EQ(entries["install.log"].content, logText);

  // Neither file: an empty archive that still opens.
  qmtest::TempDir empty;
  // Overrides the first TMPDIR with an empty folder, so the devcon.log written above cannot get
  // into this archive.
  qmtest::ScopedEnv tmp2("TMPDIR", empty.path().c_str());
  EXPECT_TRUE(ReadZip(BuildLogArchive(empty.Sub("installEx.log"))).empty());
  EXPECT_TRUE(qmtest::FileExists(empty.Sub("installEx.zip")));
}

// Puts different things at the devcon.log path and checks that only a regular file with one name,
// owned by the user, is packed. In every case the install log must still be there, so a refused
// devcon.log does not cost the whole archive.
TEST(LogArchive, DevconIsTakenOnlyWhenTheUserOwnsItUnderItsOneName) {
  qmtest::TempDir dir;
  qmtest::ScopedEnv tmp("TMPDIR", dir.Sub("temp").c_str());
  const std::string log = dir.Sub("Log/installEx.log");
  qmtest::WriteFileBytes(log, "log\r\n");
  const std::string devcon = dir.Sub("temp/devcon.log");
  const std::string secret = dir.Sub("private/secret.txt");  // a file only this user may read
  qmtest::WriteFileBytes(secret, "secret\n");
  ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
  const struct {
    const char* name;
    std::function<bool()> plant;  // false: the case cannot be set up here
    bool packed;
  } cases[] = {
      {"the user's own file", [&] { qmtest::WriteFileBytes(devcon, "devcon\n"); return true; }, true},
      {"a link to the user's file", [&] { return symlink(secret.c_str(), devcon.c_str()) == 0; }, false},
      {"a second name of the user's file", [&] { return link(secret.c_str(), devcon.c_str()) == 0; }, false},
      {"another user's file",
       [&] {
         qmtest::WriteFileBytes(devcon, "planted\n");
         // Giving a file away needs root, so for other users this case returns false and is noted
         // as not checked.
         return geteuid() == 0 && chown(devcon.c_str(), 65534, 65534) == 0;
       },
       false},
      {"a pipe", [&] { return mkfifo(devcon.c_str(), 0600) == 0; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case left. Otherwise symlink, link and mkfifo would fail on the
    // existing name, and a write could go through a link into the secret file.
    std::remove(devcon.c_str());
    if (!c.plant()) {
      std::printf("note: not checked here: %s\n", c.name);
      continue;
    }
    const auto entries = ReadZip(BuildLogArchive(log));
    EXPECT_EQ(entries.count("devcon.log"), c.packed ? 1u : 0u);
    EXPECT_EQ(entries.count("install.log"), 1u);
  }
}

// A link at the zip path must leave its target untouched, and no archive is made there. A regular
// file at the same path is simply replaced.
TEST(LogArchive, APlantedLinkAtTheZipPathIsNotWrittenThrough) {
  qmtest::TempDir dir;
  qmtest::ScopedEnv tmp("TMPDIR", dir.Sub("temp").c_str());
  const std::string log = dir.Sub("Log/install.log");
  qmtest::WriteFileBytes(log, "log\r\n");
  const std::string target = dir.Sub("precious.txt");
  qmtest::WriteFileBytes(target, "precious\n");
  ASSERT_EQ(symlink(target.c_str(), LogArchivePath(log).c_str()), 0);
  BuildLogArchive(log);
  EXPECT_EQ(qmtest::ReadFileBytes(target), "precious\n");
  // The path still leads to the text file, which does not open as a zip, so the map is empty.
  EXPECT_TRUE(ReadZip(LogArchivePath(log)).empty());
  // The installer's own earlier archive is replaced.
  std::remove(LogArchivePath(log).c_str());
  qmtest::WriteFileBytes(LogArchivePath(log), "an old archive");
  EXPECT_EQ(ReadZip(BuildLogArchive(log)).count("install.log"), 1u);
}

TEST(JZip, OpenAddCloseContract) {
  qmtest::TempDir dir;
  qmtest::WriteFileBytes(dir.Sub("src.txt"), "payload");
  JZip zip;
  EXPECT_FALSE(zip.AddFile(dir.Sub("src.txt"), "a.txt")) << "nothing open";
  // Closing with nothing open counts as success, so callers may close without asking first.
  EXPECT_TRUE(zip.Close());
  EXPECT_FALSE(zip.Open(dir.Sub("no/such/folder/x.zip"), ""));
  ASSERT_TRUE(zip.Open(dir.Sub("x.zip"), ""));
  // A failed AddFile leaves the archive usable: after two refusals the third file is added, and it
  // is the only entry in the end.
  EXPECT_FALSE(zip.AddFile(dir.Sub("missing.txt"), "m.txt"));
  EXPECT_FALSE(zip.AddFile(dir.path(), "folder")) << "a folder is not a file";
  EXPECT_TRUE(zip.AddFile(dir.Sub("src.txt"), "../../sub/a.txt"));
  EXPECT_TRUE(zip.Close());
  const auto entries = ReadZip(dir.Sub("x.zip"));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries.begin()->first, "a.txt") << "entry names carry no folder";

  // No encryption is offered: an archive asking for it is not made, and an
  // open one is closed first.
  ASSERT_TRUE(zip.Open(dir.Sub("y.zip"), ""));
  // The refused call still closes y.zip, so the object is left with nothing open and later files
  // cannot land in the earlier archive by mistake.
  EXPECT_FALSE(zip.Open(dir.Sub("locked.zip"), "s3cret"));
  EXPECT_FALSE(zip.IsOpen());
  EXPECT_FALSE(qmtest::FileExists(dir.Sub("locked.zip")));
  EXPECT_TRUE(ReadZip(dir.Sub("y.zip")).empty());
}

}  // namespace
