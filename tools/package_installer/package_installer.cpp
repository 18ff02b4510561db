// Stand-in for the product's offline package installer.
//
//   qm-package-installer /start_mode_online /very_silent /output_progress:NAME
//       [/desktop] /install_path<folder> [/option:X] [/source:X /app_from:X]
//
// It writes "pos:<permille>" into the progress channel NAME while it works,
// installs the product (quillmoor.exe and quillmoor64.exe, the stand-in
// product carried inside this program, and uninstall.exe, a copy of itself)
// into the folder, records the arguments it got and the MD5 of its own file
// ("md5=", 32 upper-case hex digits) in "package.log" there, and
// writes the uninstall entry ("InstallLocation", "cfg_flag" with bit 0 for the
// desktop shortcut and bit 1 for the experience programme, which it keeps on,
// and the usual display values). Run as uninstall.exe (or with /uninstall)
// it removes the product's files and the entry.
//
// Pacing, for tests and the demo: QM_PACKAGE_STEPS lists the permille values
// written (default "0,120,250,400,523,650,800,900,1000"); QM_PACKAGE_STEP_MS
// is the pause after each (default 250); with QM_PACKAGE_GATE set, each value
// but the last waits until a file of that name exists in that folder instead.
// With QM_PACKAGE_PIDS naming a file, it starts a helper process of its own
// (in its process group) and appends both pids to that file, one a line,
// before it begins: tests see that ending the package ends all it started.
//
// Exit codes: 0 done, 2 no install folder given, 3 the files or the entry
// could not be written.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/product_config.h"
#include "download/md5_text.h"
#include "platform/clock.h"
#include "platform/shared_memory.h"
#include "system/registry.h"

extern "C" const unsigned char qm_product_payload_begin[];
extern "C" const unsigned char qm_product_payload_end[];

namespace {

namespace fs = std::filesystem;

constexpr size_t kChannelSize = 4096;

struct Options {
  std::string channel;
  bool desktop = false;
  bool haveFolder = false;
  std::string folder;
  std::string option;
  std::string source;
  bool uninstall = false;
};

bool TakePrefixed(const std::string& arg, const char* prefix, std::string* out) {
  if (arg.rfind(prefix, 0) != 0) return false;
  *out = arg.substr(std::strlen(prefix));
  return true;
}

Options Parse(int argc, char** argv) {
  Options o;
  o.uninstall = fs::path(argv[0]).filename() == "uninstall.exe";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    std::string ignored;
    if (a == "/desktop") {
      o.desktop = true;
    } else if (a == "/uninstall") {
      o.uninstall = true;
    } else if (TakePrefixed(a, "/install_path", &o.folder)) {
      o.haveFolder = true;
    } else if (!TakePrefixed(a, "/output_progress:", &o.channel) && !TakePrefixed(a, "/option:", &o.option) &&
               !TakePrefixed(a, "/source:", &o.source) && !TakePrefixed(a, "/app_from:", &ignored) &&
               a != "/start_mode_online" && a != "/very_silent") {
      std::fprintf(stderr, "package installer: unknown argument ignored: %s\n", a.c_str());
    }
  }
  return o;
}

std::string UninstallKeyName() {
  std::string name = GetProductName();
  if (GetArchitectureMode() == 2 && IsX64Install()) name += " (x64)";
  return name;
}

std::vector<long> Steps() {
  const char* text = std::getenv("QM_PACKAGE_STEPS");
  std::string list = text && *text ? text : "0,120,250,400,523,650,800,900,1000";
  std::vector<long> steps;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    if (end > start) steps.push_back(std::strtol(list.substr(start, end - start).c_str(), nullptr, 10));
    start = end + 1;
  }
  return steps;
}

void WriteProgress(platform::SharedMemory& channel, long permille) {
  if (!channel.IsOpen()) return;
  char text[32];
  const int n = std::snprintf(text, sizeof(text), "pos:%ld", permille);
  // Text first, terminator last, so a reader never runs past the new text.
  char* view = static_cast<char*>(channel.data());
  std::memcpy(view, text, static_cast<size_t>(n));
  view[n] = '\0';
}

void Pace(long permille, bool last) {
  const char* gate = std::getenv("QM_PACKAGE_GATE");
  if (gate && *gate) {
    if (last) return;
    const std::string file = std::string(gate) + "/" + std::to_string(permille);
    // A test that never opens the gate still gets its package back, late.
    for (int i = 0; i < 12000 && !fs::exists(file); ++i) platform::SleepMs(10);
    return;
  }
  const char* ms = std::getenv("QM_PACKAGE_STEP_MS");
  platform::SleepMs(static_cast<uint32_t>(ms && *ms ? std::strtoul(ms, nullptr, 10) : 250));
}

bool WriteFile(const fs::path& path, const void* data, size_t size) {
  const std::string tmp = path.string() + ".part";
  const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
  if (fd < 0) return false;
  const char* p = static_cast<const char*>(data);
  size_t done = 0;
  while (done < size) {
    const ssize_t w = write(fd, p + done, size - done);
    if (w <= 0) break;
    done += static_cast<size_t>(w);
  }
  const bool ok = done == size && fchmod(fd, 0755) == 0 && close(fd) == 0;
  if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
    unlink(tmp.c_str());
    return false;
  }
  return true;
}

bool InstallFiles(const Options& o, int argc, char** argv) {
  std::error_code ec;
  fs::create_directories(o.folder, ec);
  const size_t size = static_cast<size_t>(qm_product_payload_end - qm_product_payload_begin);
  std::ifstream self("/proc/self/exe", std::ios::binary);
  const std::string selfBytes((std::istreambuf_iterator<char>(self)), std::istreambuf_iterator<char>());
  std::string log;
  for (int i = 0; i < argc; ++i) log += (i == 0 ? "program=" : "arg=") + std::string(argv[i]) + "\n";
  log += "md5=" + Md5OfBuffer(selfBytes.data(), selfBytes.size()) + "\n";
  const fs::path folder(o.folder);
  return !selfBytes.empty() && WriteFile(folder / GetMainExeX86(), qm_product_payload_begin, size) &&
         WriteFile(folder / GetMainExeX64(), qm_product_payload_begin, size) &&
         WriteFile(folder / "uninstall.exe", selfBytes.data(), selfBytes.size()) &&
         WriteFile(folder / "package.log", log.data(), log.size());
}

bool WriteUninstallEntry(const Options& o) {
  CMyRegKey key;
  if (key.Open(platform::KeyRoot::kLocalMachine, kUninstallKeyPrefix + UninstallKeyName(), true) != 0) return false;
  const uint32_t flags = (o.desktop ? 1u : 0u) | 2u;
  const std::string uninstaller = "\"" + (fs::path(o.folder) / "uninstall.exe").string() + "\"";
  return key.WriteString("InstallLocation", o.folder) == 0 && key.WriteNumber("cfg_flag", flags) == 0 &&
         key.WriteString("DisplayName", GetProductName()) == 0 && key.WriteString("DisplayVersion", "1.0.3.1") == 0 &&
         key.WriteString("Publisher", GetCompanyName()) == 0 && key.WriteString("UninstallString", uninstaller) == 0;
}

int Uninstall() {
  std::error_code ec;
  const fs::path folder = fs::read_symlink("/proc/self/exe", ec).parent_path();
  for (const std::string& name :
       {GetMainExeX86(), GetMainExeX64(), std::string("package.log"), std::string("uninstall.exe")}) {
    fs::remove(folder / name, ec);
  }
  fs::remove(folder, ec);  // only when nothing else is left in it
  const int rc =
      platform::StoredKey::DeleteTree(platform::KeyRoot::kLocalMachine, kUninstallKeyPrefix + UninstallKeyName());
  return rc == 0 || rc == platform::kKeyNotFound ? 0 : 3;
}

pid_t helper = -1;

void EndHelper() {
  if (helper > 0) kill(helper, SIGTERM);
}

// Starts a helper that the package ends when it ends by itself; a package
// killed from outside leaves it to whoever ends its process group.
void StartHelper() {
  const char* pids = std::getenv("QM_PACKAGE_PIDS");
  if (!pids || !*pids) return;
  helper = fork();
  if (helper == 0) {
    for (;;) pause();
  }
  std::atexit(EndHelper);
  const std::string text = std::to_string(getpid()) + "\n" + std::to_string(helper) + "\n";
  const int fd = open(pids, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd >= 0) {
    (void)!write(fd, text.data(), text.size());
    close(fd);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = Parse(argc, argv);
  if (o.uninstall) return Uninstall();
  StartHelper();
  if (!o.haveFolder || o.folder.empty()) {
    std::fprintf(stderr, "package installer: no /install_path given\n");
    return 2;
  }
  platform::SharedMemory channel;
  if (!o.channel.empty() && !channel.Open(o.channel, kChannelSize)) {
    std::fprintf(stderr, "package installer: no progress channel %s; installing without progress\n", o.channel.c_str());
  }
  // A test asks for one failed run: the first run that finds no marker file
  // makes it and fails halfway, the next ones install.
  const char* failOnce = std::getenv("QM_PACKAGE_FAIL_ONCE");
  const bool failThisRun = failOnce && *failOnce && !fs::exists(failOnce);
  if (failThisRun) WriteFile(fs::path(failOnce), "failed\n", 7);
  const std::vector<long> steps = Steps();
  bool ok = true;
  for (size_t i = 0; i < steps.size(); ++i) {
    const bool last = i + 1 == steps.size();
    if (failThisRun && i * 2 >= steps.size()) {
      std::fprintf(stderr, "package installer: failing as asked (QM_PACKAGE_FAIL_ONCE)\n");
      return 3;
    }
    if (last) ok = InstallFiles(o, argc, argv) && WriteUninstallEntry(o);
    WriteProgress(channel, steps[i]);
    Pace(steps[i], last);
  }
  if (steps.empty()) ok = InstallFiles(o, argc, argv) && WriteUninstallEntry(o);
  if (!ok) std::fprintf(stderr, "package installer: installing into %s failed\n", o.folder.c_str());
  return ok ? 0 : 3;
}
