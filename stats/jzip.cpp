#include "stats/jzip.h"

#include <fcntl.h>
#include <minizip/ioapi.h>
#include <minizip/zip.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>

#include "log/log.h"
#include "platform/owned_file.h"

namespace {

// General purpose flag bit 11: the entry name is UTF-8.
constexpr uLong kUtf8NameFlag = 1u << 11;
// "Made by" Unix (3), version needed: ZIP format 2.0.
constexpr uLong kVersionMadeBy = (3u << 8) | 20u;

bool IsAscii(const std::string& text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

// minizip's open callback: the "file name" is the descriptor that Open made,
// which the stream takes over (-1 afterwards).
voidpf ZCALLBACK OpenGivenDescriptor(voidpf, const void* filename, int) {
  int* fd = static_cast<int*>(const_cast<void*>(filename));
  FILE* stream = fdopen(*fd, "wb");
  if (stream) *fd = -1;
  return stream;
}

}  // namespace

JZip::~JZip() { Close(); }

bool JZip::Open(const std::string& zipPath, const std::string& password) {
  Close();
  // The classic ZIP encryption is too weak to protect anything; an archive
  // that asks for it is refused rather than written with a false promise.
  if (!password.empty()) return false;
  // The archive goes beside the log, in the user's folder: it is opened
  // without following a link and only when it is the process's (or, as
  // root, the desktop user's) own file, then emptied.
  std::string why;
  int fd = platform::OpenOwnedFile(zipPath, false, true, 0644, &why);
  if (fd < 0) {
    LogMessage("Log archive %s refused: %s.\n", zipPath.c_str(), why.c_str());
    return false;
  }
  zlib_filefunc64_def io;
  fill_fopen64_filefunc(&io);
  io.zopen64_file = OpenGivenDescriptor;
  handle_ = zipOpen2_64(&fd, APPEND_STATUS_CREATE, nullptr, &io);
  if (handle_ == nullptr && fd >= 0) ::close(fd);
  return handle_ != nullptr;
}

bool JZip::AddFile(const std::string& sourcePath, const std::string& entryName) {
  if (handle_ == nullptr) return false;
  const int fd = ::open(sourcePath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  const bool added = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && AddOpenFile(fd, st, entryName);
  ::close(fd);
  return added;
}

bool JZip::AddOwnFile(const std::string& sourcePath, const std::string& entryName) {
  if (handle_ == nullptr) return false;
  const int fd = ::open(sourcePath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return false;
  struct stat st {};
  const bool own = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1;
  const bool added = own && AddOpenFile(fd, st, entryName);
  ::close(fd);
  return added;
}

bool JZip::AddOpenFile(int fd, const struct stat& st, const std::string& entryName) {
  // The file may still grow while it is read (the log is appended from other
  // threads); what has been written up to now is what gets packed.
  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }

  const size_t slash = entryName.find_last_of("/\\");
  const std::string name = slash == std::string::npos ? entryName : entryName.substr(slash + 1);
  if (name.empty()) return false;

  zip_fileinfo info{};
  std::tm local{};
  const std::time_t mtime = st.st_mtime;
  if (localtime_r(&mtime, &local) != nullptr) {
    info.tmz_date.tm_sec = static_cast<uInt>(local.tm_sec);
    info.tmz_date.tm_min = static_cast<uInt>(local.tm_min);
    info.tmz_date.tm_hour = static_cast<uInt>(local.tm_hour);
    info.tmz_date.tm_mday = static_cast<uInt>(local.tm_mday);
    info.tmz_date.tm_mon = static_cast<uInt>(local.tm_mon);
    info.tmz_date.tm_year = static_cast<uInt>(local.tm_year + 1900);
  }
  info.external_fa = static_cast<uLong>(st.st_mode & 0777) << 16;

  auto* zip = static_cast<zipFile>(handle_);
  int rc = zipOpenNewFileInZip4_64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                   Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY,
                                   nullptr, 0, kVersionMadeBy,
                                   IsAscii(name) ? 0 : kUtf8NameFlag, content.size() >= 0xffffffffu ? 1 : 0);
  if (rc != ZIP_OK) return false;
  // zipWriteInFileInZip takes at most 4 GiB - 1 per call.
  size_t done = 0;
  while (rc == ZIP_OK && done < content.size()) {
    const size_t piece = std::min<size_t>(content.size() - done, 1u << 30);
    rc = zipWriteInFileInZip(zip, content.data() + done, static_cast<unsigned>(piece));
    done += piece;
  }
  const int closeRc = zipCloseFileInZip(zip);
  return rc == ZIP_OK && closeRc == ZIP_OK;
}

bool JZip::Close() {
  if (handle_ != nullptr) {
    zipClose(static_cast<zipFile>(handle_), nullptr);
    handle_ = nullptr;
  }
  return true;
}
