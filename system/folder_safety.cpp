#include "system/folder_safety.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <vector>

#include "platform/user_session.h"

namespace {

bool AcceptedOwner(uid_t uid) {
  if (uid == 0 || uid == geteuid()) return true;
  if (!platform::IsRoot()) return false;
  const auto user = platform::FindSessionUser();
  return user && user->uid == uid;
}

// The user-private-group scheme: a group named after its only user, who has
// it as the primary group. Such a group's write bit gives nobody else access.
bool IsOwnersPrivateGroup(uid_t owner, gid_t gid) {
  const auto user = platform::LookUpUser(owner);
  if (!user || user->gid != gid) return false;
  const struct group* entry = getgrgid(gid);
  return entry && entry->gr_name && user->name == entry->gr_name && (!entry->gr_mem || !entry->gr_mem[0]);
}

FolderChainCheck Judge(const std::string& folder, const struct stat& st) {
  FolderChainCheck check;
  check.folder = folder;
  if (!S_ISDIR(st.st_mode)) {
    check.risk = FolderRisk::kNotAFolder;
    check.reason = "it is not a folder";
  } else if (!AcceptedOwner(st.st_uid)) {
    check.risk = FolderRisk::kOwnedByOther;
    check.reason = "it belongs to uid " + std::to_string(st.st_uid);
  } else if ((st.st_mode & S_ISVTX) == 0 && ((st.st_mode & S_IWOTH) != 0 || ((st.st_mode & S_IWGRP) != 0 &&
                                                                              !IsOwnersPrivateGroup(st.st_uid, st.st_gid)))) {
    check.risk = FolderRisk::kWritableByOthers;
    check.reason = (st.st_mode & S_IWOTH) ? "every user may write it" : "the group gid " + std::to_string(st.st_gid) +
                                                                            " may write it";
  } else {
    check.folder.clear();
  }
  return check;
}

// "/", "/a", "/a/b", ... of an absolute path.
std::vector<std::string> Prefixes(const std::string& path) {
  std::vector<std::string> out = {"/"};
  for (size_t i = 1; i <= path.size(); ++i) {
    if ((i == path.size() || path[i] == '/') && path[i - 1] != '/') out.push_back(path.substr(0, i));
  }
  return out;
}

}  // namespace

FolderChainCheck CheckFolderChain(const std::string& path) {
  if (path.empty() || path[0] != '/') return {FolderRisk::kNotAFolder, path, "it is not an absolute path"};
  std::string deepest = "/";
  for (const std::string& folder : Prefixes(path)) {
    struct stat st {};
    if (lstat(folder.c_str(), &st) != 0) break;  // the rest is made by the installer
    deepest = folder;
    // A link is judged by where it leads (below); the folder that holds it
    // was judged as its parent.
    if (S_ISLNK(st.st_mode)) continue;
    if (FolderChainCheck check = Judge(folder, st); check.risk != FolderRisk::kNone) return check;
  }
  char real[PATH_MAX];
  if (!realpath(deepest.c_str(), real)) return {FolderRisk::kNotAFolder, deepest, "its links lead nowhere"};
  for (const std::string& folder : Prefixes(real)) {
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0) return {FolderRisk::kNotAFolder, folder, "it cannot be examined"};
    if (FolderChainCheck check = Judge(folder, st); check.risk != FolderRisk::kNone) return check;
  }
  return {};
}
