#pragma once
// One running copy of a program per user: an exclusive flock() on a lock
// file of the user's own (the folder NamedLockPath uses: $XDG_RUNTIME_DIR,
// else the user's folder under /tmp), held for the object's life. The kernel
// drops it when the holder ends, however it ends. Other users have their own
// lock files and are never held up.

#include <string>

namespace platform {

class InstanceLock {
 public:
  enum class State {
    kHeld,         // this process is the one running copy
    kHeldByOther,  // another process of this user holds it
    kUnavailable,  // no lock file could be used (see error())
  };

  // Tries once, without waiting.
  explicit InstanceLock(const std::string& name);
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  State state() const { return state_; }
  const std::string& path() const { return path_; }
  // Fixed English: why no lock file could be used; empty otherwise.
  const std::string& error() const { return error_; }

 private:
  State state_ = State::kUnavailable;
  std::string path_;
  std::string error_;
  int fd_ = -1;
};

}  // namespace platform
