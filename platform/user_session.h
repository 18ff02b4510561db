#pragma once
// Who runs the installer, and who sits at the desktop.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace platform {

struct SessionUser {
  uid_t uid = 0;
  gid_t gid = 0;
  std::string name;
  std::string home;
  std::string shell;
  std::vector<gid_t> groups;  // supplementary groups, the primary one included
};

// Whether the process has administrator rights (effective uid 0).
bool IsRoot();

// The account with this uid, with its groups; nullopt when there is none.
std::optional<SessionUser> LookUpUser(uid_t uid);

// The desktop session's user of a program that was given administrator
// rights: the user that the tool which started it ran it for. sudo sets
// SUDO_UID and keeps the caller's environment; pkexec sets PKEXEC_UID and
// clears the environment (a SUDO_UID never survives it), so SUDO_UID, when
// present, names the starting tool, else PKEXEC_UID. nullopt when the
// variable of that tool is malformed, names no account, or names uid 0:
// nothing is ever started "for the desktop user" as root.
std::optional<SessionUser> FindSessionUser();

// The variable FindSessionUser took the user from ("SUDO_UID",
// "PKEXEC_UID"), or "" when neither is set.
const char* SessionUserSource();

}  // namespace platform
