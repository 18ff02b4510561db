/*
 * Finds the account behind an elevated process: SessionUserSource picks the environment variable,
 * FindSessionUser parses its uid, and LookUpUser turns that into a full record from the system's
 * user and group databases.
 */
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "platform/user_session.h"

namespace platform {

bool IsRoot() { return geteuid() == 0; }

std::optional<SessionUser> LookUpUser(uid_t uid) {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // ERANGE means the record did not fit. The buffer doubles until it does or has reached 1 MiB;
  // after any failure found stays null.
  while (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < (1u << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  if (!found) return std::nullopt;
  SessionUser user;
  user.uid = found->pw_uid;
  user.gid = found->pw_gid;
  user.name = found->pw_name ? found->pw_name : "";
  user.home = found->pw_dir ? found->pw_dir : "";
  user.shell = found->pw_shell ? found->pw_shell : "";
  int count = 32;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  // When the array is too small, getgrouplist returns -1 and stores the needed number in count.
  // With 40 groups the first pass fails at 32 and the second fits.
  while (getgrouplist(user.name.c_str(), user.gid, groups.data(), &count) < 0 && count > 0 &&
         static_cast<size_t>(count) > groups.size()) {
    groups.resize(static_cast<size_t>(count));
  }
  groups.resize(count > 0 ? static_cast<size_t>(count) : 0);
  if (groups.empty()) groups.push_back(user.gid);
  user.groups = std::move(groups);
  return user;
}

const char* SessionUserSource() {
  for (const char* name : {"SUDO_UID", "PKEXEC_UID"}) {
    if (std::getenv(name)) return name;
  }
  return "";
}

std::optional<SessionUser> FindSessionUser() {
  const char* source = SessionUserSource();
  if (!*source) return std::nullopt;
  const char* text = std::getenv(source);
  uid_t uid = 0;
  const char* end = text + std::strlen(text);
  const auto [ptr, ec] = std::from_chars(text, end, uid);
  // The whole text must be a number: "1000x" stops at the "x", so ptr differs from end and the
  // value is refused.
  if (!*text || ec != std::errc() || ptr != end || uid == 0) return std::nullopt;
  return LookUpUser(uid);
}

}  // namespace platform
