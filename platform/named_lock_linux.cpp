/*
 * Finds or creates one process-wide entry per name under a registry mutex, and that entry pairs a
 * mutex for threads with a descriptor for flock(). Locking takes the mutex first and the file
 * second; unlocking goes the other way. An entry whose file was refused keeps fd -1, and then the
 * mutex works alone.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/named_lock.h"

namespace platform {

struct NamedLock::Entry {
  std::mutex threads;
  int fd = -1;
};

namespace {

// A folder that only this user can change.
bool OwnFolder(const std::string& dir) {
  // lstat does not follow a link, so a link to a folder fails S_ISDIR; 022 covers the write bits
  // of group and others.
  struct stat st {};
  return lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 022) == 0;
}

int OpenLockFile(const std::string& path) {
  if (path.empty()) return -1;
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  struct stat st {};
  // The checks run on the open descriptor, so renaming or replacing the path afterwards cannot
  // change what was examined.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != getuid()) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::string NamedLockPath(const std::string& name) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string dir;
  if (runtime && *runtime && access(runtime, W_OK) == 0 && OwnFolder(runtime)) {
    dir = runtime;
  } else {
    dir = "/tmp/quillmoor-" + std::to_string(getuid());
    // The result is ignored because the folder usually exists already; OwnFolder decides in both
    // cases.
    mkdir(dir.c_str(), 0700);
    if (!OwnFolder(dir)) return "";
  }
  return dir + "/" + name + ".lock";
}

NamedLock::NamedLock(const std::string& name) {
  // Entries live as long as the process: locks may be taken during exit.
  static std::mutex registryLock;
  static auto* registry = new std::map<std::string, Entry*>;
  std::lock_guard<std::mutex> guard(registryLock);
  Entry*& e = (*registry)[name];
  if (!e) {
    e = new Entry;
    e->fd = OpenLockFile(NamedLockPath(name));
  }
  entry_ = e;
}

void NamedLock::lock() {
  // The threads share one descriptor, and flock on a descriptor that already holds the lock
  // succeeds at once, so only the mutex keeps them apart.
  entry_->threads.lock();
  if (entry_->fd >= 0) {
    while (flock(entry_->fd, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
}

void NamedLock::unlock() {
  // The file goes first: were the mutex released earlier, the next thread could enter and then
  // lose its file lock to this call.
  if (entry_->fd >= 0) flock(entry_->fd, LOCK_UN);
  entry_->threads.unlock();
}

bool NamedLock::shared() const { return entry_->fd >= 0; }

}  // namespace platform
