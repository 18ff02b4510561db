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
// rights: the user that pkexec (PKEXEC_UID) or sudo (SUDO_UID) ran it for.
// nullopt when neither variable names an existing account.
std::optional<SessionUser> FindSessionUser();

}  // namespace platform
