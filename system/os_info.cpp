/*
 * Finds the system's version name and code, an identifier built from network adapter addresses,
 * and fresh unique ids. Wrappers fetch raw values from the platform and hand them to functions
 * that work on their arguments alone, so the decisions can be tried with made-up values. The OS
 * description and the machine identifier are each cached behind their own mutex, and only a useful
 * answer ends the search: an unknown code or an empty identifier is looked up again on the next
 * call.
 */
#include "system/os_info.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "log/log.h"
#include "platform/network_adapters.h"

void GetNtVersion(uint32_t* major, uint32_t* minor, uint32_t* build) {
  platform::VersionTriple v;
  platform::NativeVersionNumbers(&v);
  // A major number of 0 is taken as a failed native query, whatever the call returned. All three
  // numbers are then replaced together, so the two sources are not mixed.
  if (v.major == 0) {
    platform::OsVersionInfo info;
    if (platform::QueryOsVersionInfo(&info)) v = info.version;
  }
  *major = v.major;
  *minor = v.minor;
  *build = v.build;
}

std::string WindowsVersionNameFor(uint32_t major, uint32_t minor, uint32_t build) {
  // This test must come first, because Windows 11 also reports major version 10: 10.0.22000 gives
  // "win11" and 10.0.19045 gives "win10". The mask keeps the low 16 bits, which hold the build
  // number.
  if ((build & 0xFFFF) >= 22000) return "win11";
  if (major >= 10) return "win10";
  if (major == 6) {
    switch (minor) {
      case 3: return "win8.1";
      case 2: return "win8";
      case 1: return "win7";
      case 0: return "vista";
      default: return "unknown";
    }
  }
  // Every major number below 6 ends here, including 0 when no version could be read.
  return "xp";
}

std::string GetWindowsVersionName() {
  uint32_t major = 0, minor = 0, build = 0;
  GetNtVersion(&major, &minor, &build);
  return WindowsVersionNameFor(major, minor, build);
}

// The minor number counts only for major 6: 6.0 is refused, while 6.1 and 10.0 pass.
bool IsWindows7OrLaterFor(uint32_t major, uint32_t minor) { return major > 6 || (major == 6 && minor >= 1); }

bool IsWindows7OrLater() {
  uint32_t major = 0, minor = 0, build = 0;
  GetNtVersion(&major, &minor, &build);
  LogMessage("Window Version : %d,%d", static_cast<int>(major), static_cast<int>(minor));
  return IsWindows7OrLaterFor(major, minor);
}

bool IsVistaOrLater() {
  platform::OsVersionInfo info;
  // Asks the compatibility query directly, not GetNtVersion, and a failed query counts as an older
  // system.
  if (!platform::QueryOsVersionInfo(&info)) return false;
  return info.version.major >= 6;
}

// Text and code are filled in step by step, and numbers that match no branch leave the code at
// kOsUnknown. The text may then still hold the bitness prefix, so callers should judge success by
// the code.
OsDescription DescribeOs(const OsFacts& f) {
  OsDescription d;
  if (!f.versionQueryOk) return d;
  const uint32_t major = f.info.version.major;
  const uint32_t minor = f.info.version.minor;
  const std::string& csd = f.info.csdVersion;
  switch (f.info.platformId) {
    case 0:
      d.text += "Win32s";
      d.code = kOsWin32s;
      break;
    case 1:
      if (major == 4 && minor == 0) {
        d.text += "Windows 95";
        d.code = kOsWin95;
        // The letter is expected at index 1, so " B" matches and "B" does not. The size check
        // keeps shorter texts from being indexed there.
        if (csd.size() > 1 && (csd[1] == 'C' || csd[1] == 'B')) {
          d.text += " OSR2";
          d.code = kOsWin95Osr2;
        }
      }
      if (major == 4 && minor == 10) {
        d.text += "Windows 98";
        d.code = kOsWin98;
        if (csd.size() > 1 && csd[1] == 'A') {
          d.text += " SE";
          d.code = kOsWin98Se;
        }
      }
      if (major == 4 && minor == 90) {
        d.text += "Windows ME";
        d.code = kOsWinMe;
      }
      break;
    case 2: {
      const bool x64 = f.processorArchitecture == 9 || f.processorArchitecture == 6;
      d.text = x64 ? "64bit System " : "32bit System ";
      const bool workstation = f.info.productType == 1;
      // A compatibility query can go on reporting 6.2 on later systems, so from there the native
      // numbers choose the name. With 6.2 in `info` and 10.0.19045 in `native`, an x64 machine
      // gives "64bit System Windows 10 Build 19045".
      if (major >= 6 && minor >= 2) {
        if (f.nativeQueryAvailable) {
          const uint32_t nMajor = f.native.major, nMinor = f.native.minor;
          const unsigned long build = f.native.build & 0xFFFF;
          if (nMajor == 6 && nMinor == 2) {
            d.text += "Windows 8";
            d.code = kOsWin8;
          } else if (nMajor == 6 && nMinor == 3) {
            d.text += "Windows 8.1";
            d.code = kOsWin81;
          } else if (nMajor == 10 && nMinor == 0) {
            d.text += "Windows 10";
            d.code = kOsWin10;
          }
          char buf[32];
          std::snprintf(buf, sizeof(buf), " Build %lu", build);
          d.text += buf;
        } else {
          // Without native numbers the name rests on the compatibility numbers and the product
          // type, and no build is added.
          d.text += workstation ? "Windows 8" : "Windows Server 2012";
          d.code = workstation ? kOsWin8 : kOsWinServer2012;
        }
      }
      if (major == 6 && minor == 1) {
        d.text += workstation ? "Windows 7" : "Windows Server 2008 R2";
        d.code = workstation ? kOsWin7 : kOsWinServer2008R2;
      }
      if (major == 6 && minor == 0) {
        d.text += workstation ? "Windows Vista" : "Windows Server 2008";
        d.code = workstation ? kOsWinVista : kOsWinServer2008;
      }
      if (major == 5 && minor == 2) {
        // Version 5.2 is shared by several systems, so the R2 flag is tested first, then
        // workstation on x64, and the plain server name is what remains.
        if (f.serverR2) {
          d.text += "Windows Server 2003 R2";
          d.code = kOsWinServer2003R2;
        } else if (workstation && f.processorArchitecture == 9) {
          d.text += "Windows XP 64-Bit Edition";
          d.code = kOsWinXp64;
        } else {
          d.text += "Windows Server 2003";
          d.code = kOsWinServer2003;
        }
      }
      if (major == 5 && minor == 1) {
        d.text += "Windows XP";
        d.code = kOsWinXp;
      }
      if (major == 5 && minor == 0) {
        d.text += "Windows 2000";
        d.code = kOsWin2000;
      }
      // Catches 5.x versions that none of the tests above named, such as 5.3. The check on the
      // code prevents a second name after a match.
      if (major == 5 && d.code == kOsUnknown) {
        d.text += "Windows XP 64-Bit";
        d.code = kOsWinXp64;
      }
      if (major <= 4) {
        d.text += "Windows NT";
        d.code = kOsWinNt;
      }
      break;
    }
    default:
      break;
  }
  // The text keeps at most 259 bytes, one less than the limit.
  if (d.text.size() >= kOsDescriptionMax) d.text.resize(kOsDescriptionMax - 1);
  return d;
}

namespace {

// Guards the code and the text below, which must change together so that a caller never gets the
// code of one lookup with the text of another.
std::mutex gOsCacheLock;
int gOsCode = kOsUnknown;
std::string gOsText;

}  // namespace

int GetOSDescription(std::string* text) {
  // Cleared before anything can fail, so a failed query does not leave the caller's old text in
  // place.
  if (text) text->clear();
  std::lock_guard<std::mutex> lock(gOsCacheLock);
  if (gOsCode != kOsUnknown) {
    if (text) *text = gOsText;
    return gOsCode;
  }
  OsFacts f;
  f.versionQueryOk = platform::QueryOsVersionInfo(&f.info);
  if (!f.versionQueryOk) return gOsCode;
  f.processorArchitecture = platform::NativeProcessorArchitecture();
  f.nativeQueryAvailable = platform::NativeVersionNumbers(&f.native);
  f.serverR2 = platform::IsServerR2();
  const OsDescription d = DescribeOs(f);
  // Storing kOsUnknown leaves the cache open, since the test above accepts only other codes. The
  // text found is still handed out.
  gOsCode = d.code;
  gOsText = d.text;
  if (text) *text = gOsText;
  return gOsCode;
}

void ResetOSDescriptionCacheForTesting() {
  std::lock_guard<std::mutex> lock(gOsCacheLock);
  gOsCode = kOsUnknown;
  gOsText.clear();
}

uint16_t GetNativeProcessorArchitecture() { return platform::NativeProcessorArchitecture(); }

bool Is64BitSystem() {
  const uint16_t arch = GetNativeProcessorArchitecture();
  return arch == 9 || arch == 6;
}

std::string FormatMacAddress(const std::array<uint8_t, 6>& m) {
  // Six pairs of digits and five dashes make 17 characters, plus the terminating null.
  char buf[18];
  std::snprintf(buf, sizeof(buf), "%02x-%02x-%02x-%02x-%02x-%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
  return buf;
}

namespace {

// MAC vendor prefixes of virtual machines' adapters.
constexpr const char* kVirtualPrefixes[] = {"00-05-69", "00-0C-29", "00-50-56", "00-1c-14", "00-1C-42",
                                            "00-03-FF", "00-0F-4B", "00-16-3E", "08-00-27"};

bool IsVirtualMachineAddress(const std::string& mac) {
  for (const char* prefix : kVirtualPrefixes) {
    // FormatMacAddress writes lower case while some prefixes are in upper case, so case is
    // ignored. Eight characters cover the first three bytes: "00-0c-29-12-34-56" matches
    // "00-0C-29".
    if (strncasecmp(mac.c_str(), prefix, 8) == 0) return true;
  }
  return false;
}

void AppendJoined(std::string* list, const std::string& item) {
  if (!list->empty()) *list += ':';
  *list += item;
}

// Held for the whole of GetMachineId, so that two threads do not list the adapters at once.
std::mutex gMachineIdLock;
std::string gMachineId;
std::string gAdapterFolder = "/sys/class/net";  // under gMachineIdLock

}  // namespace

// Prefers the physical adapters, then those of the first three without a virtual machine's prefix,
// then the first three as they are. An empty list gives an empty identifier.
std::string MachineIdFrom(const std::vector<AdapterInfo>& adapters) {
  std::string id;
  std::string candidates;
  for (size_t i = 0; i < adapters.size(); ++i) {
    const std::string mac = FormatMacAddress(adapters[i].mac);
    // The index counts all adapters, so one skipped as virtual still uses up one of the three
    // places. Physical adapters are taken below without the prefix test.
    if (i < 3 && !IsVirtualMachineAddress(mac)) AppendJoined(&candidates, mac);
    if (adapters[i].physical) AppendJoined(&id, mac);
  }
  if (id.empty()) id = candidates;
  if (id.empty()) {
    for (size_t i = 0; i < adapters.size() && i < 3; ++i) AppendJoined(&id, FormatMacAddress(adapters[i].mac));
  }
  std::vector<std::string> parts;
  size_t start = 0;
  // Splitting at ":" works because the addresses themselves contain only "-". The test for an
  // empty identifier avoids adding one empty part.
  while (start <= id.size() && !id.empty()) {
    const size_t colon = id.find(':', start);
    parts.push_back(id.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  if (parts.size() >= 2) {
    // Sorting makes the identifier independent of the order in which adapters are listed: "0a-…"
    // before "02-…" gives the same text as the reverse. The fixed width and lower case make text
    // order equal to byte order.
    std::stable_sort(parts.begin(), parts.end());
    id.clear();
    for (const std::string& p : parts) AppendJoined(&id, p);
  }
  return id;
}

std::string GetMachineId() {
  std::lock_guard<std::mutex> lock(gMachineIdLock);
  if (!gMachineId.empty()) return gMachineId;
  std::vector<AdapterInfo> adapters;
  for (const platform::NetworkAdapter& a : platform::ListNetworkAdapters(gAdapterFolder)) {
    adapters.push_back({a.name, a.mac, a.physical});
  }
  // Once this is non-empty, adapters that are added or removed later do not change the identifier
  // until the cache is reset.
  gMachineId = MachineIdFrom(adapters);
  return gMachineId;
}

void ResetMachineIdCacheForTesting(const std::string& sysClassNet) {
  std::lock_guard<std::mutex> lock(gMachineIdLock);
  // The identifier and the folder change under one lock, so no call can pair the new folder with
  // the old identifier.
  gMachineId.clear();
  gAdapterFolder = sysClassNet;
}

std::string FormatUniqueId(const platform::Guid& g) {
  char buf[64];
  // The fields give 8, 4, 4 and 16 digits. Zero padding keeps the length at 32 even when fields
  // are small.
  std::snprintf(buf, sizeof(buf), "%08X%04X%04X%02X%02X%02X%02X%02X%02X%02X%02X", g.data1, g.data2, g.data3,
                g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
  return buf;
}

std::string NewUniqueId() { return FormatUniqueId(platform::NewGuid()); }
