#pragma once
// Whether a folder chain is safe to download the package into: nobody but
// the user (and root) may be able to change what lies in it between the
// download and the package's start.

#include <string>

enum class FolderRisk {
  kNone = 0,
  kWritableByOthers,  // another user may write it (no sticky bit to stop renames)
  kOwnedByOther,      // it belongs to another user
  kNotAFolder,        // something else than a folder stands where one belongs
};

struct FolderChainCheck {
  FolderRisk risk = FolderRisk::kNone;
  std::string folder;  // the offending folder
  std::string reason;  // in English, for the log
};

// Checks every existing folder that `path` passes through, from "/" down,
// both as written and with its links resolved. A folder is refused when
// another user owns it (owners accepted: root, the process's user and, as
// root, the desktop session's user), or when others, or a group other than
// the owner's own private group, may write it without the sticky bit. The
// first refusal, or kNone when the chain is safe. Missing folders at the end
// are fine: CreateDirectories makes them 0755, the process's own.
FolderChainCheck CheckFolderChain(const std::string& path);
