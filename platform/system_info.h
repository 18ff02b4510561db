#pragma once
// What the installer is told about the operating system and the processor.
//
// The installer reasons in Windows terms (version triples, product types,
// processor architecture codes). The host is reported as a Windows-10-class
// system. The test setting QM_WINDOWS_VERSION overrides that for
// tests: "MAJOR.MINOR.BUILD" optionally followed by ":server" (a server
// product type) and/or ":nontdll" (the native version query is missing),
// e.g. "6.1.7601" or "6.3.9600:server".

#include <cstdint>
#include <string>

namespace platform {

struct VersionTriple {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t build = 0;  // may carry flag bits in its upper half, as the native query does
};

struct OsVersionInfo {
  VersionTriple version;   // what the compatibility-limited query reports
  uint32_t platformId = 2;  // 0 Win32s, 1 the 9x line, 2 the NT line
  uint8_t productType = 1;  // 1 workstation, 2 domain controller, 3 server
  std::string csdVersion;   // service pack text
};

// The native version numbers (major, minor, build | 0xF0000000). false when
// the native query is missing (see ":nontdll"); the triple is then zero.
bool NativeVersionNumbers(VersionTriple* out);

// The compatibility-limited version query: a program that declares no
// supported systems sees 6.2.9200 on 8.1 and later. false when it fails.
bool QueryOsVersionInfo(OsVersionInfo* out);

// Whether the second-release server flag is set (always false here).
bool IsServerR2();

// Processor architecture code of the machine: 9 x64, 12 ARM64, 6 Itanium,
// 0 x86, 0xFFFF unknown.
uint16_t NativeProcessorArchitecture();

// Number of processors online.
uint32_t ProcessorCount();

}  // namespace platform
