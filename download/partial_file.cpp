/*
 * Keeps a download's bytes in a locked partial file until they may take the target's name. Open
 * has to succeed first: it gets the lock, finds which chunks are already good and leaves the
 * descriptor in fd_, which Write then uses. TakeTargetName renames and closes, while Close alone
 * leaves the partial file on disk for a later Open to resume from.
 */
#include "download/partial_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "download/md5_text.h"
#include "log/log.h"
#include "platform/clock.h"
#include "platform/owned_file.h"

PartialFile::PartialFile(std::string targetPath)
    : target_(std::move(targetPath)), path_(target_.empty() ? std::string() : target_ + ".part") {}

PartialFile::~PartialFile() { Close(); }

PartialFile::PartialFile(PartialFile&& other) noexcept
    : target_(std::move(other.target_)), path_(std::move(other.path_)), fd_(other.fd_) {
  // Without this the source's destructor would close the descriptor that now belongs here, and the
  // lock would go with it.
  other.fd_ = -1;
}

PartialFile& PartialFile::operator=(PartialFile&& other) noexcept {
  if (this != &other) {
    Close();
    target_ = std::move(other.target_);
    path_ = std::move(other.path_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

bool PartialFile::Open(uint64_t size, uint64_t chunkSize, const std::vector<std::string>& chunkDigests,
                       const std::function<bool()>& stopped, std::vector<bool>* have) {
  Close();
  for (;;) {
    if (stopped && stopped()) return false;
    // O_NOFOLLOW makes the open fail when the partial name is a symbolic link. O_CLOEXEC keeps a
    // program started meanwhile from inheriting the descriptor, which would hold the lock after
    // Close.
    int fd = open(path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
      LogMessage("Download_BeginDownload : cannot open %s (errno %d).\n", path_.c_str(), errno);
      return false;
    }
    // A file someone else left under the partial name is not written into.
    if (std::string why; !platform::IsOwnedFile(fd, &why)) {
      LogMessage("Download_BeginDownload : %s refused: %s.\n", path_.c_str(), why.c_str());
      close(fd);
      return false;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      // Another installer writes this package: wait for it to finish.
      close(fd);
      // The descriptor is already closed, so the next round opens by name again and sees a file
      // that was renamed or replaced during the wait.
      platform::SleepMs(kRetryMs);
      continue;
    }
    // The holder may have verified the file and given it the target's name
    // while this one waited: only the file still under the partial name counts.
    struct stat held {
    }, named{};
    // The lock belongs to the opened file, not to its name. Equal device and inode numbers show
    // that both are still the same file; otherwise the next round opens or creates the current
    // one.
    if (fstat(fd, &held) != 0 || stat(path_.c_str(), &named) != 0 || held.st_dev != named.st_dev ||
        held.st_ino != named.st_ino || !S_ISREG(held.st_mode)) {
      close(fd);
      continue;
    }
    // Chunks left by an interrupted download are kept when they match.
    const uint64_t present = std::min<uint64_t>(static_cast<uint64_t>(held.st_size), size);
    have->assign(chunkDigests.size(), false);
    std::vector<char> buffer(chunkSize);
    for (size_t i = 0; i < have->size(); ++i) {
      const uint64_t first = static_cast<uint64_t>(i) * chunkSize;
      const uint64_t length = std::min<uint64_t>(chunkSize, size > first ? size - first : 0);
      // Stops at the first chunk not wholly on disk; it and the later ones stay false. With size
      // 250, chunks of 100 and 220 bytes present, chunks 0 and 1 are checked, while chunk 2 would
      // end at 250.
      if (length == 0 || first + length > present) break;
      const ssize_t n = pread(fd, buffer.data(), static_cast<size_t>(length), static_cast<off_t>(first));
      if (n != static_cast<ssize_t>(length)) break;
      (*have)[i] = Md5OfBuffer(buffer.data(), static_cast<size_t>(length)) == chunkDigests[i];
    }
    // Sized only after the check, so that the zeros added by growing the file are not read as
    // chunks.
    if (ftruncate(fd, static_cast<off_t>(size)) != 0)
      LogMessage("Download_BeginDownload : cannot size %s (errno %d).\n", path_.c_str(), errno);
    fd_ = fd;
    return true;
  }
}

int PartialFile::Write(uint64_t offset, const char* data, size_t length, size_t* written) {
  size_t done = 0;
  int error = 0;
  // pwrite may take only part of the data, so the loop goes on from done; an interrupted call is
  // simply repeated.
  while (done < length) {
    const ssize_t n = fd_ < 0 ? -1 : pwrite(fd_, data + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = fd_ < 0 ? EBADF : n < 0 ? errno : EIO;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (written) *written = done;
  return error;
}

int PartialFile::TakeTargetName() {
  // Renaming leaves the descriptor and its lock intact. An installer that gets the lock after
  // Close finds that the partial name no longer leads to this file and starts over.
  if (rename(path_.c_str(), target_.c_str()) != 0) return errno;
  Close();
  return 0;
}

void PartialFile::Close() {
  if (fd_ < 0) return;
  const int rc = close(fd_);  // also releases the lock
  LogMessage("CloseFile %d.\n", rc);
  fd_ = -1;
}
