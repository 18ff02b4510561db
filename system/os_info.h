#pragma once
// The operating system's version, the machine's identity and fresh ids.
//
// Each question has a pure function that turns raw numbers into the answer
// (…For / …From) and a convenience wrapper that asks the platform.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/guid.h"
#include "platform/system_info.h"

// OS codes returned by GetOSDescription.
enum OsCode : int {
  kOsUnknown = 0,
  kOsWin32s = 1,
  kOsWin95 = 2,
  kOsWin95Osr2 = 3,
  kOsWin98 = 4,
  kOsWin98Se = 5,
  kOsWinMe = 6,
  kOsWinNt = 7,
  kOsWin2000 = 8,
  kOsWinXp = 9,
  kOsWinXp64 = 10,
  kOsWinServer2003 = 11,
  kOsWinServer2003R2 = 12,
  kOsWinVista = 13,
  kOsWinServer2008 = 14,
  kOsWinServer2008R2 = 15,
  kOsWin7 = 16,
  kOsWinServer2012 = 17,
  kOsWin8 = 18,
  kOsWin81 = 20,
  kOsWin10 = 22,
};

// Native numbers, falling back to the compatibility query.
void GetNtVersion(uint32_t* major, uint32_t* minor, uint32_t* build);
// "win11", "win10", "win8.1", "win8", "win7", "vista", "unknown" or "xp".
std::string GetWindowsVersionName();
std::string WindowsVersionNameFor(uint32_t major, uint32_t minor, uint32_t build);
// Logs "Window Version : %d,%d".
bool IsWindows7OrLater();
bool IsWindows7OrLaterFor(uint32_t major, uint32_t minor);
bool IsVistaOrLater();

// What GetOSDescription needs to know.
struct OsFacts {
  bool versionQueryOk = true;
  platform::OsVersionInfo info;
  uint16_t processorArchitecture = 9;
  bool nativeQueryAvailable = true;  // the native version entry point exists
  platform::VersionTriple native;
  bool serverR2 = false;
};
inline constexpr size_t kOsDescriptionMax = 260;
struct OsDescription {
  int code = kOsUnknown;
  std::string text;
};
OsDescription DescribeOs(const OsFacts& facts);
// The OS code; `text` (optional) receives the description. Cached once a
// code is found.
int GetOSDescription(std::string* text = nullptr);
void ResetOSDescriptionCacheForTesting();

// Processor architecture of the machine (9 x64, 6 Itanium, 12 ARM64, 0 x86).
uint16_t GetNativeProcessorArchitecture();
bool Is64BitSystem();

struct AdapterInfo {
  std::string name;
  std::array<uint8_t, 6> mac{};
  bool physical = false;
};
// "00-1a-2b-3c-4d-5e"
std::string FormatMacAddress(const std::array<uint8_t, 6>& mac);
// Machine identifier from an adapter chain (see GetMachineId).
std::string MachineIdFrom(const std::vector<AdapterInfo>& adapters);
// Sorted, ":"-joined lower-case addresses of the physical adapters, else of
// the first three adapters that are not virtual machines'. Cached once
// non-empty.
std::string GetMachineId();
// Forgets the cached identifier; the next one is read from `sysClassNet`
// (tests give a fixture folder).
void ResetMachineIdCacheForTesting(const std::string& sysClassNet = "/sys/class/net");

// 32 upper-case hexadecimal digits.
std::string FormatUniqueId(const platform::Guid& guid);
std::string NewUniqueId();
