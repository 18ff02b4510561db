/*
 * Opens the file first and judges it afterwards through its descriptor, so the checks and the
 * later writes concern the same file whatever happens to the path. OpenOwnedFile relies on
 * IsOwnedFile for the verdict and its reason, and closes the descriptor on refusal.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/owned_file.h"
#include "platform/user_session.h"

namespace platform {

bool IsOwnedFile(int fd, std::string* reason) {
  struct stat st {};
  std::string why;
  if (fstat(fd, &st) != 0) {
    why = std::string("cannot examine it: ") + std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    why = "it is not a regular file";
  } else if (st.st_nlink != 1) {
    // A second hard link means the same content is reachable under another name, perhaps in a
    // folder outside the caller's view.
    why = "it has more than one link";
  } else if (st.st_uid != geteuid()) {
    // The session user is looked up only for root; for other callers a foreign owner is refused
    // straight away.
    const auto user = IsRoot() ? FindSessionUser() : std::nullopt;
    if (!user || user->uid != st.st_uid) why = "it belongs to uid " + std::to_string(st.st_uid);
  }
  if (why.empty()) return true;
  if (reason) *reason = why;
  return false;
}

int OpenOwnedFile(const std::string& path, bool append, bool truncate, mode_t mode, std::string* reason) {
  // O_TRUNC is left out on purpose: open would empty the file before IsOwnedFile could refuse it,
  // so ftruncate does it below.
  const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (append ? O_APPEND : 0);
  const int fd = open(path.c_str(), flags, mode);
  if (fd < 0) {
    if (reason) {
      *reason = errno == ELOOP ? "it is a link" : std::string("cannot open it: ") + std::strerror(errno);
    }
    return -1;
  }
  if (!IsOwnedFile(fd, reason)) {
    close(fd);
    return -1;
  }
  // Back to blocking writes (O_NONBLOCK only kept a planted FIFO from
  // holding the open).
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  if (truncate && ftruncate(fd, 0) != 0) {
    if (reason) *reason = std::string("cannot empty it: ") + std::strerror(errno);
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace platform
