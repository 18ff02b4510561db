/*
 * Takes the per-user lock in the constructor and keeps its descriptor open until the destructor
 * closes it, which releases the lock.
 */
#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/error_name.h"
#include "platform/named_lock.h"

namespace platform {

InstanceLock::InstanceLock(const std::string& name) : path_(NamedLockPath(name)) {
  if (path_.empty()) {
    error_ = "no folder of the user's own for the lock file";
    return;
  }
  fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    error_ = "cannot open the lock file: " + ErrnoName(errno);
    return;
  }
  struct stat st {};
  // Checks the opened descriptor, not the path, so the file examined is the one locked.
  if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != getuid()) {
    error_ = "the lock file is not a plain file of this user";
    close(fd_);
    fd_ = -1;
    return;
  }
  if (flock(fd_, LOCK_EX | LOCK_NB) == 0) {
    state_ = State::kHeld;
    return;
  }
  // Saved first, since close may overwrite errno.
  const int error = errno;
  close(fd_);
  fd_ = -1;
  if (error == EWOULDBLOCK) {
    state_ = State::kHeldByOther;
  } else {
    error_ = "cannot lock the lock file: " + ErrnoName(error);
  }
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) close(fd_);
}

}  // namespace platform
