/*
 * Checks how Windows version numbers become short names and full descriptions, and how machine and
 * unique identifiers are built. Table tests pass made-up facts to the pure functions, while other
 * tests go through the environment variable, the real machine or a fake adapter directory. The
 * operating system description and the machine identifier are cached for the whole process. Tests
 * that change their inputs therefore reset the cache first, and reset it again at the end so that
 * later tests start afresh.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "log/log.h"
#include "platform/network_adapters.h"
#include "system/os_info.h"
#include "tests/support/test_support.h"

namespace {

TEST(OsInfoTest, VersionNames) {
  struct Case { uint32_t major, minor, build; const char* name; bool win7; };
  // The build is looked at before major and minor: 6.2 with build 22000 is still "win11". Flag
  // bits at the top of the build are ignored, so 0xF0000000 | 22631 counts as 22631. The name and
  // the Windows 7 check are independent: 7.0 gets the fallback name "xp" but passes the check,
  // which compares numbers alone.
  const Case cases[] = {
      {10, 0, 22000, "win11", true}, {10, 0, 0xF0000000u | 22631, "win11", true}, {6, 2, 22000, "win11", true},
      {10, 0, 19045, "win10", true}, {6, 3, 9600, "win8.1", true},              {6, 2, 9200, "win8", true},
      {6, 1, 7601, "win7", true},    {6, 0, 6002, "vista", false},              {6, 4, 1, "unknown", true},
      {5, 1, 2600, "xp", false},     {7, 0, 1, "xp", true},                     {0, 0, 0, "xp", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.major << "." << c.minor << "." << c.build);
    EXPECT_EQ(WindowsVersionNameFor(c.major, c.minor, c.build), c.name);
    EXPECT_EQ(IsWindows7OrLaterFor(c.major, c.minor), c.win7);
  }
}

// Fills in what the compatibility query reports and leaves the native version at its default.
// Cases that need a build number in the text set native themselves. With the defaults the text
// starts with "64bit"; arch 0 turns that into "32bit".
OsFacts NtFacts(uint32_t major, uint32_t minor, uint8_t productType = 1, uint16_t arch = 9) {
  OsFacts f;
  f.info.version = {major, minor, 0};
  f.info.platformId = 2;
  f.info.productType = productType;
  f.processorArchitecture = arch;
  return f;
}

TEST(OsInfoTest, Descriptions) {
  struct Case { OsFacts facts; int code; const char* text; };
  // The two queries disagree here: 6.2 from the compatibility query, 6.3 from the native one. The
  // native answer wins, and its build is shown without the flag bits, as 9600.
  OsFacts win81 = NtFacts(6, 2);
  win81.native = {6, 3, 0xF0000000u | 9600};
  OsFacts win10 = NtFacts(6, 2, 1, 0);
  win10.native = {10, 0, 19045};
  // Without the native query the reported 6.2 has to stand, so the result is Server 2012 with no
  // build in the text.
  OsFacts noNtdllServer = NtFacts(6, 2, 3);
  noNtdllServer.nativeQueryAvailable = false;
  OsFacts reports10 = NtFacts(10, 0);  // a program that declares Windows 10 support
  // Platform 1 selects the Windows 9x names, which carry no "64bit System" prefix. The service
  // pack letter comes with a leading space, and " C" makes Windows 95 into OSR2.
  OsFacts win95 = NtFacts(4, 0);
  win95.info.platformId = 1;
  win95.info.csdVersion = " C";
  OsFacts win98 = NtFacts(4, 10);
  win98.info.platformId = 1;
  win98.info.csdVersion = " A";
  OsFacts r2 = NtFacts(5, 2, 3);
  r2.serverR2 = true;
  OsFacts failed;
  failed.versionQueryOk = false;
  // Product types 2 and 3 both give server names. For 5.2 with product type 1 the architecture
  // decides: 9 is XP 64-Bit Edition, 0 is Server 2003. An unknown version keeps the bare prefix
  // with its trailing space, whereas a failed query gives an empty text.
  const Case cases[] = {
      {win81, kOsWin81, "64bit System Windows 8.1 Build 9600"},
      {win10, kOsWin10, "32bit System Windows 10 Build 19045"},
      {noNtdllServer, kOsWinServer2012, "64bit System Windows Server 2012"},
      {reports10, kOsUnknown, "64bit System "},
      {NtFacts(6, 1), kOsWin7, "64bit System Windows 7"},
      {NtFacts(6, 1, 3), kOsWinServer2008R2, "64bit System Windows Server 2008 R2"},
      {NtFacts(6, 0), kOsWinVista, "64bit System Windows Vista"},
      {NtFacts(6, 0, 2), kOsWinServer2008, "64bit System Windows Server 2008"},
      {r2, kOsWinServer2003R2, "64bit System Windows Server 2003 R2"},
      {NtFacts(5, 2, 1, 9), kOsWinXp64, "64bit System Windows XP 64-Bit Edition"},
      {NtFacts(5, 2, 1, 0), kOsWinServer2003, "32bit System Windows Server 2003"},
      {NtFacts(5, 1, 1, 0), kOsWinXp, "32bit System Windows XP"},
      {NtFacts(5, 0, 1, 0), kOsWin2000, "32bit System Windows 2000"},
      {NtFacts(5, 3, 1, 0), kOsWinXp64, "32bit System Windows XP 64-Bit"},
      {NtFacts(4, 0, 1, 0), kOsWinNt, "32bit System Windows NT"},
      {win95, kOsWin95Osr2, "Windows 95 OSR2"},
      {win98, kOsWin98Se, "Windows 98 SE"},
      {failed, kOsUnknown, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const OsDescription d = DescribeOs(c.facts);
    EXPECT_EQ(d.code, c.code);
    EXPECT_EQ(d.text, c.text);
  }
}

TEST(OsInfoTest, DescriptionOfThisHostIsCachedAndOverridable) {
  qmtest::ScopedEnv v("QM_WINDOWS_VERSION", "6.3.9600");
  // An earlier test in this process may have filled the cache, and then the override above would
  // have no effect.
  ResetOSDescriptionCacheForTesting();
  std::string text = "stale";
  const int code = GetOSDescription(&text);
  EXPECT_EQ(code, kOsWin81);
  EXPECT_TRUE(std::regex_match(text, std::regex("(64|32)bit System Windows 8\\.1 Build 9600")));
  // Changes the override while the cache is full. The old answer must stay until the reset further
  // down, after which 10.0.19045 is picked up.
  qmtest::ScopedEnv later("QM_WINDOWS_VERSION", "10.0.19045");
  std::string again;
  EXPECT_EQ(GetOSDescription(&again), kOsWin81);  // cached
  EXPECT_EQ(again, text);
  EXPECT_EQ(GetOSDescription(), kOsWin81);
  ResetOSDescriptionCacheForTesting();
  EXPECT_EQ(GetOSDescription(), kOsWin10);
  // Drops the cached Windows 10 answer, which came from the override and would otherwise reach
  // later tests.
  ResetOSDescriptionCacheForTesting();
}

TEST(OsInfoTest, DefaultHostIsWindows10Class) {
  qmtest::ScopedEnv v("QM_WINDOWS_VERSION", nullptr);
  uint32_t major = 0, minor = 0, build = 0;
  GetNtVersion(&major, &minor, &build);
  EXPECT_EQ(major, 10u);
  EXPECT_EQ(GetWindowsVersionName(), "win10");
  EXPECT_TRUE(IsVistaOrLater());
  EXPECT_TRUE(IsWindows7OrLater());
  // No reset is needed here: unlike GetOSDescription, these functions read the override again on
  // each call.
  qmtest::ScopedEnv old("QM_WINDOWS_VERSION", "6.0.6002:nontdll");
  GetNtVersion(&major, &minor, &build);  // falls back to the compatibility query
  EXPECT_EQ(major, 6u);
  EXPECT_EQ(GetWindowsVersionName(), "vista");
  EXPECT_FALSE(IsWindows7OrLater());
}

// The text must hold all six octets in hex, separated by dashes, since v has no initial values for
// sscanf to leave in place.
AdapterInfo Adapter(const char* mac, bool physical) {
  AdapterInfo a;
  unsigned v[6];
  std::sscanf(mac, "%x-%x-%x-%x-%x-%x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
  for (int i = 0; i < 6; ++i) a.mac[i] = static_cast<uint8_t>(v[i]);
  a.physical = physical;
  return a;
}

TEST(OsInfoTest, MachineIdFromAdapters) {
  struct Case { const char* name; std::vector<AdapterInfo> adapters; const char* id; };
  // Physical adapters win wherever they stand in the list, so a physical fourth one is used alone.
  // Without any, the candidates are taken from the first three adapters, minus those with a
  // virtual machine prefix such as 08-00-27. If that leaves nothing, the filter is dropped. The
  // chosen addresses are sorted and joined with colons, so the order of the adapters does not
  // change the identifier.
  const Case cases[] = {
      {"two physical, sorted", {Adapter("3c-00-00-00-00-02", true), Adapter("00-1a-2b-3c-4d-5e", true)},
       "00-1a-2b-3c-4d-5e:3c-00-00-00-00-02"},
      {"virtual prefixes never candidates",
       {Adapter("08-00-27-00-00-01", false), Adapter("00-0c-29-00-00-02", false), Adapter("aa-bb-cc-00-00-03", false)},
       "aa-bb-cc-00-00-03"},
      {"fourth adapter no candidate but counts when physical",
       {Adapter("02-00-00-00-00-01", false), Adapter("02-00-00-00-00-02", false), Adapter("02-00-00-00-00-03", false),
        Adapter("02-00-00-00-00-04", false)},
       "02-00-00-00-00-01:02-00-00-00-00-02:02-00-00-00-00-03"},
      {"physical fourth", {Adapter("02-00-00-00-00-09", false), Adapter("02-00-00-00-00-02", false),
                           Adapter("02-00-00-00-00-03", false), Adapter("02-00-00-00-00-04", true)},
       "02-00-00-00-00-04"},
      {"all virtual: unfiltered fallback", {Adapter("08-00-27-00-00-01", false), Adapter("00-50-56-00-00-02", false)},
       "00-50-56-00-00-02:08-00-27-00-00-01"},
      {"none", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MachineIdFrom(c.adapters), c.id);
  }
}

TEST(OsInfoTest, MachineIdOfThisMachine) {
  ResetMachineIdCacheForTesting();
  const std::string id = GetMachineId();
  // The result depends on the host. A container may have no usable adapter, and then the empty
  // identifier is the right answer.
  if (platform::ListNetworkAdapters().empty()) {
    EXPECT_EQ(id, "") << "no adapter with a hardware address";
  } else {
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{2}(-[0-9a-f]{2}){5}(:[0-9a-f]{2}(-[0-9a-f]{2}){5})*"))) << id;
  }
}

TEST(OsInfoTest, MachineIdIsCachedOnceNotEmpty) {
  qmtest::TempDir sys;
  // Imitates an entry of /sys/class/net. The device directory is what marks the adapter as
  // physical. Calling it again with the same name replaces the address.
  auto adapter = [&](const char* name, const char* mac) {
    qmtest::WriteFileBytes(sys.Sub(std::string(name) + "/address"), std::string(mac) + "\n");
    qmtest::WriteFileBytes(sys.Sub(std::string(name) + "/ifindex"), "2\n");
    std::filesystem::create_directories(sys.Sub(std::string(name) + "/device"));
  };
  ResetMachineIdCacheForTesting(sys.path());
  EXPECT_EQ(GetMachineId(), "") << "no adapters yet";
  adapter("eth0", "00:1a:2b:3c:4d:5e");
  EXPECT_EQ(GetMachineId(), "00-1a-2b-3c-4d-5e") << "an empty identifier is not kept";
  adapter("eth0", "3c:00:00:00:00:02");
  EXPECT_EQ(GetMachineId(), "00-1a-2b-3c-4d-5e") << "the adapters are read once";
  // The reset both clears the kept identifier and sets the directory to read, so the new address
  // shows up now.
  ResetMachineIdCacheForTesting(sys.path());
  EXPECT_EQ(GetMachineId(), "3c-00-00-00-00-02");
  ResetMachineIdCacheForTesting();
}

TEST(OsInfoTest, UniqueIds) {
  platform::Guid g;
  g.data1 = 0x0123ABCD;
  g.data2 = 0x0F;
  g.data3 = 0xBEEF;
  g.data4 = {1, 2, 3, 4, 0xA, 0xB, 0xC, 0xFF};
  // Every field is padded with zeros to its full width, 8 + 4 + 4 + 16 = 32 digits: 0x0F becomes
  // 000F and the byte 0xA becomes 0A.
  EXPECT_EQ(FormatUniqueId(g), "0123ABCD000FBEEF010203040A0B0CFF");
  const std::string a = NewUniqueId(), b = NewUniqueId();
  EXPECT_TRUE(std::regex_match(a, std::regex("[0-9A-F]{32}")));
  EXPECT_NE(a, b);
  // Digits 0 to 11 are data1 and data2, so digit 12 is the first of data3, where the version is
  // kept.
  EXPECT_EQ(a[12], '4');  // version-4 layout
}

TEST(OsInfoTest, ArchitectureOfThisMachine) {
#if defined(__x86_64__)
  EXPECT_EQ(GetNativeProcessorArchitecture(), 9);
  EXPECT_TRUE(Is64BitSystem());
#endif
}

}  // namespace
