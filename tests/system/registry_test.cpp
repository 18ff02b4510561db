// The uninstall entries in the file-backed key store, read by an administrator
// (root) and by an ordinary user.

#include "system/registry.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "tests/support/test_support.h"

namespace {

using platform::KeyRoot;

// The value a caller puts in before reading the options. It stays when nothing is read, so every
// option counts as on.
constexpr uint32_t kAllOn = 0xFFFFFFFF;
constexpr uid_t kNobody = 65534;

class RegistryTest : public ::testing::Test {
 protected:
  RegistryTest() : env_("QM_REGISTRY_ROOT", store_.Sub("registry").c_str()) {
    chmod(store_.path().c_str(), 0755);  // ordinary users must reach the store, as under /var/lib
  }

  static std::string Native(const std::string& name) { return kUninstallKeyPrefix + name; }
  static std::string Wow(const std::string& name) { return kUninstallKeyPrefixWow64 + name; }

  // Writes an uninstall entry as the package installer does.
  static void WriteEntry(const std::string& path, const char* location, const uint32_t* flags) {
    CMyRegKey key;
    // Opening with `true` creates the entry. With a null `location` and null `flags` the entry
    // therefore exists without either value, which the lookup cases below rely on.
    ASSERT_EQ(key.Open(KeyRoot::kLocalMachine, path, true), 0);
    if (location) {
      ASSERT_EQ(key.WriteString("InstallLocation", location), 0);
    }
    if (flags) {
      ASSERT_EQ(key.WriteNumber("cfg_flag", *flags), 0);
    }
  }

  static bool KeyExists(const std::string& path) {
    CMyRegKey key;
    // Opening this way does not create a missing key, so the check leaves the store as it found
    // it.
    return key.OpenWithRights(KeyRoot::kLocalMachine, path, platform::kKeyRead) == 0;
  }

  // Runs `body` in a child process with the rights of `nobody` and returns
  // the text it produced.
  static std::string AsOrdinaryUser(const std::function<std::string()>& body) {
    int fds[2];
    if (pipe(fds) != 0) return "pipe failed";
    const pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      std::string text = "drop failed";
      // The order matters: once setuid has given up root, the process may no longer change its
      // groups or its gid.
      if (setgroups(0, nullptr) == 0 && setgid(kNobody) == 0 && setuid(kNobody) == 0) text = body();
      (void)!write(fds[1], text.data(), text.size());
      // Leaves without returning into the test runner, which would run the rest of the test and
      // the fixture's destructors a second time in the child.
      _exit(0);
    }
    // The parent's write end must be closed before the loop. read() reports the end only when no
    // write end is open, so the loop would otherwise wait forever.
    close(fds[1]);
    std::string text;
    char buf[512];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof(buf))) > 0) text.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    // The child is waited for after the pipe is drained. In the other order, a text larger than
    // the pipe holds would block the child in write() and the parent here.
    waitpid(pid, &status, 0);
    return text;
  }

  // `store_` must stay above `env_`: members are built in this order, and `env_` takes its path
  // from `store_`.
  qmtest::TempDir store_;
  qmtest::ScopedEnv env_;
};

TEST_F(RegistryTest, FirstRunAsAdministratorKeepsAllOptionsAndCreatesTheEntry) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: creating the entry needs write permission on the store";
  uint32_t flags = kAllOn;
  // The result is 1 although the entry has no such value yet: it tells that the entry could be
  // opened, here by creating it. `flags` keeps what the caller put in.
  EXPECT_EQ(GetUninstallDword("Quillmoor (x64)", "cfg_flag", &flags), 1);
  EXPECT_EQ(flags, kAllOn);
  EXPECT_TRUE(KeyExists(Native("Quillmoor (x64)")));

  const uint32_t stored = 1;
  WriteEntry(Native("Quillmoor (x64)"), nullptr, &stored);
  EXPECT_EQ(GetUninstallDword("Quillmoor (x64)", "cfg_flag", &flags), 1);
  EXPECT_EQ(flags, 1u);
}

TEST_F(RegistryTest, OrdinaryUserCannotOpenWithFullAccessSoOptionsStayOn) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: the test writes the entry, then drops to an ordinary user";
  const uint32_t stored = 1;
  WriteEntry(Native("Quillmoor"), "/opt/Quillmoor", &stored);

  // A failed expectation in the child would not reach the parent's test result, so the child packs
  // all it saw into one text and the parent compares that.
  const std::string seen = AsOrdinaryUser([] {
    uint32_t flags = kAllOn;
    const int dword = GetUninstallDword("Quillmoor", "cfg_flag", &flags);
    CMyRegKey key;
    const int full = key.Open(KeyRoot::kLocalMachine, Native("Quillmoor"), true);
    const int plain = key.Open(KeyRoot::kLocalMachine, Native("Quillmoor"), false);
    uint32_t readable = 0;
    // `key` now comes from the plain open, since the full one failed. Reading through it works,
    // while the write on the next line is refused with 5.
    key.ReadNumber("cfg_flag", &readable);
    const int write = key.WriteNumber("cfg_flag", 3);
    const int rights = key.OpenWithRights(KeyRoot::kLocalMachine, Native("Quillmoor"), 0x20119);
    std::string location;
    const bool found = GetInstallLocation("Quillmoor", &location);
    // `location` still holds /opt/Quillmoor, and for root a text set beforehand is enough for
    // true. The false here comes from the 32-bit entry, which this user can neither find nor
    // create.
    const bool wowCreated = GetInstallLocation("Other", &location);
    char text[256];
    snprintf(text, sizeof(text), "dword=%d flags=%X full=%d plain=%d read=%u write=%d rights=%d found=%d:%s other=%d",
             dword, flags, full, plain, readable, write, rights, found, location.c_str(), wowCreated);
    return std::string(text);
  });
  EXPECT_EQ(seen, "dword=0 flags=FFFFFFFF full=5 plain=0 read=1 write=5 rights=0 found=1:/opt/Quillmoor other=0");
  EXPECT_FALSE(KeyExists(Wow("Other")));
}

TEST_F(RegistryTest, InstallLocationLookup) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: the 32-bit view's entry is created on read";
  struct Case {
    const char* name;
    const char* nativeLocation;  // null: no native entry; "": entry without the value
    const char* wowLocation;     // null: no 32-bit entry; "": entry without the value
    const char* before;          // what `out` holds before the call
    bool expected;
    const char* out;
  };
  // The native entry decides by being there, not by having the value: "native without value" never
  // falls back to /opt/B. The result tells whether `out` holds text at the end, so a preset "/old"
  // gives true even when nothing was read.
  const Case cases[] = {
      {"native value", "/opt/A", nullptr, "", true, "/opt/A"},
      {"native wins", "/opt/A", "/opt/B", "", true, "/opt/A"},
      {"native without value", "", "/opt/B", "", false, ""},
      {"native without value, out already set", "", nullptr, "/old", true, "/old"},
      {"32-bit value", nullptr, "/opt/B", "", true, "/opt/B"},
      {"32-bit without value", nullptr, "", "/old", true, "/old"},
      {"no entry at all", nullptr, nullptr, "/old", true, "/old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case name doubles as the product name, so the cases share one store without meeting each
    // other's entries.
    const std::string key = c.name;
    if (c.nativeLocation) WriteEntry(Native(key), *c.nativeLocation ? c.nativeLocation : nullptr, nullptr);
    if (c.wowLocation) WriteEntry(Wow(key), *c.wowLocation ? c.wowLocation : nullptr, nullptr);
    std::string out = c.before;
    EXPECT_EQ(GetInstallLocation(key, &out), c.expected);
    EXPECT_EQ(out, c.out);
    // Reading through the 32-bit path leaves an (empty) entry there.
    EXPECT_EQ(KeyExists(Wow(key)), c.wowLocation != nullptr || c.nativeLocation == nullptr);
  }
}

TEST_F(RegistryTest, ValuesKeepTheirTypesAndSizes) {
  CMyRegKey key;
  ASSERT_EQ(key.Open(KeyRoot::kLocalMachine, "SOFTWARE\\Vendor\\Product", true), 0);
  ASSERT_EQ(key.WriteString("Text", "abc"), 0);
  ASSERT_EQ(key.WriteNumber("Number", 0x01020304), 0);
  ASSERT_EQ(key.WriteString("Long", std::string(250, 'x')), 0);
  // A value name may hold slashes and dots. It has to come back as a plain name and not be
  // followed as a path.
  ASSERT_EQ(key.WriteString("a/../b", "odd name"), 0);

  // Names are matched without regard to case, on the way to the key too.
  CMyRegKey again;
  ASSERT_EQ(again.Open(KeyRoot::kLocalMachine, "software\\VENDOR\\product", false), 0);
  std::string text = "unchanged";
  EXPECT_EQ(again.ReadString("TEXT", &text), 0);
  EXPECT_EQ(text, "abc");
  EXPECT_EQ(again.ReadString("a/../B", &text), 0);
  EXPECT_EQ(text, "odd name");

  uint32_t number = 0;
  EXPECT_EQ(again.ReadNumber("Number", &number), 0);
  EXPECT_EQ(number, 0x01020304u);
  // A number read does not check the type: the four bytes "abc\0" arrive as they are.
  EXPECT_EQ(again.ReadNumber("Text", &number), 0);
  // The bytes 61 62 63 00 read as a little-endian number, lowest byte first, give 0x00636261.
  EXPECT_EQ(number, 0x00636261u);

  struct Miss {
    const char* name;
    int expected;
  };
  for (const Miss& m : {Miss{"Long", platform::kKeyMoreData}, Miss{"Missing", platform::kKeyNotFound}}) {
    SCOPED_TRACE(m.name);
    text = "unchanged";
    number = 7;
    EXPECT_EQ(again.ReadString(m.name, &text), m.expected);
    EXPECT_EQ(text, "unchanged");
    // The number is read only for the missing name. For "Long" the check of 7 below holds without
    // any read.
    if (std::string(m.name) == "Missing") {
      EXPECT_EQ(again.ReadNumber(m.name, &number), m.expected);
    }
    EXPECT_EQ(number, 7u);
  }

  char buffer[16];
  uint32_t size = sizeof(buffer);
  // Unlike a number read, a string read checks the type and refuses a number with -1. `size` is
  // set anew before the next call because the call may change it.
  EXPECT_EQ(again.ReadString("Number", buffer, &size), -1);
  size = sizeof(buffer);
  EXPECT_EQ(again.ReadString("Text", buffer, &size), 0);
  // The size counts the terminating zero: three characters and one more byte.
  EXPECT_EQ(size, 4u);
  EXPECT_STREQ(buffer, "abc");

  again.Close();
  EXPECT_EQ(again.ReadNumber("Number", &number), platform::kKeyInvalidHandle);
}

TEST_F(RegistryTest, KeyNamesStayInsideTheStore) {
  CMyRegKey key;
  // Both separators and parts made only of dots are tried. Such paths are not refused: opening and
  // writing succeed, and the key must land inside the store.
  for (const char* path : {"..\\..\\escape", "a/../../escape", ".\\x", "..."}) {
    SCOPED_TRACE(path);
    ASSERT_EQ(key.Open(KeyRoot::kLocalMachine, path, true), 0);
    ASSERT_EQ(key.WriteNumber("v", 1), 0);
  }
  EXPECT_FALSE(qmtest::FileExists(store_.Sub("escape")));
  EXPECT_FALSE(qmtest::FileExists(store_.Sub("registry/escape")));
  // Everything the store made is readable by everyone and writable by its owner only.
  for (const auto& e : std::filesystem::recursive_directory_iterator(store_.Sub("registry"))) {
    SCOPED_TRACE(e.path().string());
    const auto perms = e.status().permissions();
    // The whole mode is compared, so a missing read bit fails just as an extra write bit does.
    EXPECT_EQ(perms, e.is_directory() ? std::filesystem::perms(0755) : std::filesystem::perms(0644));
  }
}

}  // namespace
