#pragma once
// A lock shared by every thread of this process and by every process of the
// same user that names it alike: an in-process mutex plus flock() on a lock
// file in $XDG_RUNTIME_DIR, else in a folder of the user's own under /tmp
// (mode 0700). The kernel drops a flock when its holder dies, so a crashed
// installer never leaves the lock held. A lock file that is a symbolic link,
// not a plain file, or owned by another user is never used: nobody else can
// hold the user's downloads up with it.

#include <string>

namespace platform {

class NamedLock {
 public:
  // Opens (creating when missing) the lock file for `name`. When the file
  // cannot be opened or is refused, the lock still serialises the threads of
  // this process, and shared() is false.
  explicit NamedLock(const std::string& name);
  NamedLock(const NamedLock&) = delete;
  NamedLock& operator=(const NamedLock&) = delete;

  // Waits without limit. Not recursive.
  void lock();
  void unlock();

  // Whether the cross-process part (the lock file) is in use.
  bool shared() const;

 private:
  struct Entry;
  Entry* entry_;  // process-wide, one per name, never freed
};

// Path of the lock file used for `name`; empty when no folder of the user's
// own is at hand.
std::string NamedLockPath(const std::string& name);

}  // namespace platform
