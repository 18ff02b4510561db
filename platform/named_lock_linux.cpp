#include <fcntl.h>
#include <sys/file.h>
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

std::string NamedLockPath(const std::string& name) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string dir = runtime && *runtime && access(runtime, W_OK) == 0 ? runtime : "/tmp";
  return dir + "/" + name + "-" + std::to_string(getuid()) + ".lock";
}

NamedLock::NamedLock(const std::string& name) {
  // Entries live as long as the process: locks may be taken during exit.
  static std::mutex registryLock;
  static auto* registry = new std::map<std::string, Entry*>;
  std::lock_guard<std::mutex> guard(registryLock);
  Entry*& e = (*registry)[name];
  if (!e) {
    e = new Entry;
    e->fd = open(NamedLockPath(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  }
  entry_ = e;
}

void NamedLock::lock() {
  entry_->threads.lock();
  if (entry_->fd >= 0) {
    while (flock(entry_->fd, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
}

void NamedLock::unlock() {
  if (entry_->fd >= 0) flock(entry_->fd, LOCK_UN);
  entry_->threads.unlock();
}

bool NamedLock::shared() const { return entry_->fd >= 0; }

}  // namespace platform
