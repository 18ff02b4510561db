/*
 * Implements SharedMemory on POSIX shared memory objects named "/" plus the given name, with a
 * file lock showing whether the creator still lives. Create locks and sizes a new block, maps it,
 * zeroes it and keeps the descriptor open, because the lock lasts only as long as that descriptor.
 * Open maps an existing block and takes no lock. Close undoes either one, and the destructor calls
 * it.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/shared_memory.h"

namespace platform {
namespace {

bool ValidName(const std::string& name) {
  if (name.empty() || name.size() > 200) return false;
  for (char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// The creator holds an exclusive lock on its block for as long as it lives,
// so a block that can be locked was left behind by a creator that ended.
int CreateLocked(const std::string& path, size_t size) {
  const int fd = shm_open(path.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) {
    shm_unlink(path.c_str());
    close(fd);
    return -1;
  }
  return fd;
}

bool RemoveIfAbandoned(const std::string& path) {
  const int fd = shm_open(path.c_str(), O_RDWR | O_CLOEXEC, 0);
  // A name that is already gone counts as removed, so Create goes on to its second attempt.
  if (fd < 0) return errno == ENOENT;
  struct stat st {};
  // A size of 0 is a block still being made by its creator.
  const bool abandoned = fstat(fd, &st) == 0 && st.st_size > 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
  if (abandoned) shm_unlink(path.c_str());
  close(fd);
  return abandoned;
}

}  // namespace

SharedMemory::~SharedMemory() { Close(); }

bool SharedMemory::Map(int fd, size_t size) {
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) return false;
  fd_ = fd;
  data_ = p;
  size_ = size;
  return true;
}

bool SharedMemory::Create(const std::string& name, size_t size) {
  if (IsOpen() || !ValidName(name) || size == 0) return false;
  const std::string path = "/" + name;
  int fd = CreateLocked(path, size);
  // There is one retry only: if another process takes the name in between, O_EXCL makes the second
  // attempt fail too.
  if (fd < 0 && errno == EEXIST && RemoveIfAbandoned(path)) fd = CreateLocked(path, size);
  if (fd < 0) return false;
  if (!Map(fd, size)) {
    shm_unlink(path.c_str());
    close(fd);
    return false;
  }
  std::memset(data_, 0, size_);
  name_ = path;
  return true;
}

bool SharedMemory::Open(const std::string& name, size_t size) {
  if (IsOpen() || !ValidName(name) || size == 0) return false;
  const int fd = shm_open(("/" + name).c_str(), O_RDWR | O_CLOEXEC, 0);
  if (fd < 0) return false;
  struct stat st {};
  // Touching pages past the end of the object would raise SIGBUS, so a block smaller than asked
  // for is refused, including one whose size is still 0.
  if (fstat(fd, &st) != 0 || static_cast<size_t>(st.st_size) < size || !Map(fd, size)) {
    close(fd);
    return false;
  }
  return true;
}

void SharedMemory::Close() {
  if (data_) munmap(data_, size_);
  // The name goes while the lock is still held. Were the descriptor closed first, another process
  // could replace the block and this call would remove the new one's name.
  if (!name_.empty()) shm_unlink(name_.c_str());
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  data_ = nullptr;
  size_ = 0;
  name_.clear();
}

}  // namespace platform
