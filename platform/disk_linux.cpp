/*
 * Answers questions about the file system under a path that may not exist yet, as an install
 * target often does not. The three space and mount queries share StatNearest, which climbs towards
 * the root until statvfs succeeds. FirstNonFolderPart goes the other way, from the root down.
 */
#include "platform/disk.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>

namespace platform {

namespace {

// statvfs of `path` or of its nearest ancestor that exists.
bool StatNearest(const std::string& path, struct statvfs* out) {
  std::string p = path.empty() ? std::string("/") : path;
  for (;;) {
    if (::statvfs(p.c_str(), out) == 0) return true;
    // The root is the last try: "/opt/a/b" is followed by "/opt/a", "/opt" and "/".
    if (p == "/" || p.empty()) return false;
    const size_t slash = p.find_last_of('/');
    if (slash == std::string::npos) {
      p = ".";
      continue;
    }
    p = slash == 0 ? "/" : p.substr(0, slash);
  }
}

}  // namespace

std::optional<uint64_t> FreeBytesOfFileSystem(const std::string& path) {
  struct statvfs st {};
  if (!StatNearest(path, &st)) return std::nullopt;
  // Block counts are in units of f_frsize. The cast comes first so that the product is computed in
  // 64 bits.
  return static_cast<uint64_t>(st.f_bfree) * st.f_frsize;
}

std::optional<uint64_t> AvailableBytesOfFileSystem(const std::string& path) {
  struct statvfs st {};
  if (!StatNearest(path, &st)) return std::nullopt;
  return static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
}

std::optional<bool> IsReadOnlyFileSystem(const std::string& path) {
  struct statvfs st {};
  if (!StatNearest(path, &st)) return std::nullopt;
  return (st.f_flag & ST_RDONLY) != 0;
}

std::optional<std::string> FirstNonFolderPart(const std::string& path, int* error) {
  if (error) *error = 0;
  for (size_t at = 1; at <= path.size(); ++at) {
    // A part ends at a slash or at the end of the path: "/a//b" gives "/a" and then "/a//b".
    if (at < path.size() && path[at] != '/') continue;
    if (path[at - 1] == '/') continue;  // "//" or the root
    const std::string part = path.substr(0, at);
    struct stat st {};
    // stat follows links, so a link to a folder counts as a folder.
    if (::stat(part.c_str(), &st) != 0) {
      // Nothing further exists, or only the administrator may look further
      // (the package runs with those rights).
      if (errno == ENOENT || errno == EACCES) return std::nullopt;
      if (error) *error = errno;
      return part;
    }
    if (!S_ISDIR(st.st_mode)) return part;
  }
  return std::nullopt;
}

}  // namespace platform
