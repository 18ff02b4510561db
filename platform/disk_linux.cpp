#include "platform/disk.h"

#include <sys/statvfs.h>

namespace platform {

std::optional<uint64_t> FreeBytesOfFileSystem(const std::string& path) {
  std::string p = path.empty() ? std::string("/") : path;
  for (;;) {
    struct statvfs st {};
    if (::statvfs(p.c_str(), &st) == 0) return static_cast<uint64_t>(st.f_bfree) * st.f_frsize;
    if (p == "/" || p.empty()) return std::nullopt;
    const size_t slash = p.find_last_of('/');
    if (slash == std::string::npos) {
      p = ".";
      continue;
    }
    p = slash == 0 ? "/" : p.substr(0, slash);
  }
}

}  // namespace platform
