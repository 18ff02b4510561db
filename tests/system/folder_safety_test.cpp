// Whether the download folder's chain may be changed by another user.

#include "system/folder_safety.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "system/files.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

// Each case starts from a fresh shared/Downloads, changes one thing about it and names the risk
// and the folder expected. The two lower folders of the target do not exist in most cases, so
// missing folders must not count as a risk.
TEST(FolderSafetyTest, FoldersOthersCanChangeAreRefused) {
  qmtest::TempDir dir;
  // The chain includes this folder, so its own mode must not add a risk to the cases.
  chmod(dir.path().c_str(), 0755);
  const std::string shared = dir.Sub("shared");
  const std::string target = shared + "/Downloads/Tallowcrest/Quillmoor";
  struct Case {
    const char* name;
    std::function<bool()> setUp;  // false: the case cannot be set up here
    FolderRisk risk;
    std::string folder;
  };
  const std::vector<Case> cases = {
      {"folders of its own", [] { return true; }, FolderRisk::kNone, ""},
      {"every user may write a folder", [&] { return chmod(shared.c_str(), 0777) == 0; },
       FolderRisk::kWritableByOthers, shared},
      {"a folder shared the /tmp way (sticky)", [&] { return chmod(shared.c_str(), 01777) == 0; }, FolderRisk::kNone,
       ""},
      {"a group may write a folder",
       [&] { return geteuid() == 0 && chown(shared.c_str(), 0, 100) == 0 && chmod(shared.c_str(), 0775) == 0; },
       FolderRisk::kWritableByOthers, shared},
      {"another user made Downloads",
       [&] { return geteuid() == 0 && chown((shared + "/Downloads").c_str(), 65534, 65534) == 0; },
       FolderRisk::kOwnedByOther, shared + "/Downloads"},
      {"a link leads to a folder every user may write",
       [&] {
         // Downloads moves into a folder open to all and a link takes its place. The folder
         // reported is the one holding the link's target, so the check must look at the way the
         // link leads and not just at the path as written.
         fs::create_directories(dir.Sub("open"));
         fs::rename(shared + "/Downloads", dir.Sub("open/Downloads"));
         fs::create_directory_symlink(dir.Sub("open/Downloads"), shared + "/Downloads");
         return chmod(dir.Sub("open").c_str(), 0777) == 0;
       },
       FolderRisk::kWritableByOthers, dir.Sub("open")},
      {"a file where a folder belongs",
       [&] {
         fs::remove_all(shared + "/Downloads/Tallowcrest");
         qmtest::WriteFileBytes(shared + "/Downloads/Tallowcrest", "x");
         return true;
       },
       FolderRisk::kNotAFolder, shared + "/Downloads/Tallowcrest"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing shared takes away a link inside it but not what the link leads to, so open is
    // removed separately.
    fs::remove_all(shared);
    fs::remove_all(dir.Sub("open"));
    ASSERT_EQ(CreateDirectories(shared + "/Downloads"), 1);
    // The cases that change an owner or group need root; elsewhere they are noted and passed over.
    if (!c.setUp()) {
      std::printf("note: not checked here: %s\n", c.name);
      continue;
    }
    const FolderChainCheck check = CheckFolderChain(target);
    EXPECT_EQ(check.risk, c.risk) << check.folder << ": " << check.reason;
    EXPECT_EQ(check.folder, c.folder);
    // A reason is given exactly when there is a risk.
    EXPECT_EQ(check.reason.empty(), c.risk == FolderRisk::kNone) << check.reason;
  }
}

TEST(FolderSafetyTest, CreatedFoldersAreWritableByTheirOwnerOnly) {
  qmtest::TempDir dir;
  // With no umask the modes come from CreateDirectories itself. Under the common umask 022, a
  // request for 0777 would also end as 0755 and go unnoticed.
  const mode_t old = umask(0);
  ASSERT_EQ(CreateDirectories(dir.Sub("Downloads/Tallowcrest/Quillmoor")), 1);
  umask(old);
  for (const char* sub : {"Downloads", "Downloads/Tallowcrest", "Downloads/Tallowcrest/Quillmoor"}) {
    SCOPED_TRACE(sub);
    struct stat st {};
    ASSERT_EQ(stat(dir.Sub(sub).c_str(), &st), 0);
    // The mask 07777 covers the set-id and sticky bits too, so they must be clear.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(st.st_uid, geteuid());
  }
  EXPECT_EQ(CheckFolderChain(dir.Sub("Downloads/Tallowcrest/Quillmoor")).risk, FolderRisk::kNone);
}

}  // namespace
