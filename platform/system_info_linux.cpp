/*
 * Answers version questions from a simulated Windows version, while the architecture and processor
 * count come from the Linux host. Both version queries call ReadReported afresh, so a changed test
 * setting takes effect at the next call.
 */
#include "platform/system_info.h"
#include "platform/test_settings.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {
namespace {

struct Reported {
  VersionTriple native{10, 0, 19045};
  bool hasNative = true;
  bool server = false;
};

Reported ReadReported() {
  Reported r;
  const std::optional<std::string> setting = TestSetting("QM_WINDOWS_VERSION");
  if (!setting) return r;
  const char* env = setting->c_str();
  unsigned major = 0, minor = 0, build = 0;
  // Unless all three numbers parse, 10.0.19045 stays, yet the suffixes still count: ":server"
  // alone reports a server with that version.
  if (std::sscanf(env, "%u.%u.%u", &major, &minor, &build) == 3) r.native = {major, minor, build};
  r.server = std::strstr(env, ":server") != nullptr;
  r.hasNative = std::strstr(env, ":nontdll") == nullptr;
  return r;
}

}  // namespace

bool NativeVersionNumbers(VersionTriple* out) {
  const Reported r = ReadReported();
  if (!r.hasNative) {
    *out = {};
    return false;
  }
  *out = r.native;
  out->build |= 0xF0000000u;
  return true;
}

bool QueryOsVersionInfo(OsVersionInfo* out) {
  const Reported r = ReadReported();
  OsVersionInfo info;
  info.version = r.native;
  // "6.3.9600" passes this test and is reported as 6.2.9200, while "6.1.7601" fails it and is
  // reported unchanged.
  const bool atLeast62 = r.native.major > 6 || (r.native.major == 6 && r.native.minor >= 2);
  if (atLeast62) info.version = {6, 2, 9200};
  info.productType = r.server ? 3 : 1;
  *out = info;
  return true;
}

bool IsServerR2() { return false; }

uint16_t NativeProcessorArchitecture() {
  utsname u{};
  if (uname(&u) != 0) return 0xFFFF;
  const std::string m = u.machine;
  if (m == "x86_64" || m == "amd64") return 9;
  if (m == "aarch64" || m == "arm64") return 12;
  if (m == "ia64") return 6;
  // Matches the 32-bit names i386 to i686 by length, first letter and ending.
  if (m.size() == 4 && m[0] == 'i' && m.substr(2) == "86") return 0;
  return 0xFFFF;
}

uint32_t ProcessorCount() {
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf gives -1 on failure; callers then get 1, never 0.
  return n > 0 ? static_cast<uint32_t>(n) : 1;
}

}  // namespace platform
