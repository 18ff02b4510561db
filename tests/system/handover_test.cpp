// The elevated hand-over: root runs only a verified copy of the package, with
// the package's argument list, and can be cancelled. The hand-over is the
// built installer, stamped with a manifest of the stand-in package.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <grp.h>
#include <sys/wait.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <openssl/evp.h>
#include "log/log.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "system/process.h"
#include "tests/system/test_user.h"

namespace {

namespace fs = std::filesystem;
using qmtest::BuiltProgram;
using qmtest::ReadFileBytes;
using qmtest::RunProgram;
using qmtest::WriteFileBytes;

// Gives the digest as upper-case hex, the form of the md5= lines in the package's log, so that the
// two compare as text.
std::string Md5Text(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
  static const char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (unsigned i = 0; i < length; ++i) {
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 15];
  }
  return text;
}

std::vector<std::string> LinesStarting(const std::string& text, const std::string& prefix) {
  std::vector<std::string> out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // Searching backwards from position 0 can match at the start of the line alone. The prefix is
    // cut off, and an empty prefix returns each line whole.
    if (line.rfind(prefix, 0) == 0) out.push_back(line.substr(prefix.size()));
  }
  return out;
}

// Whether the process has ended (gone, or a zombie nobody reaped yet).
bool Ended(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The state letter follows the program name, which stands in parentheses and may itself contain
  // one, so the last closing parenthesis is the one to look for. In "7 (a) b) Z" the letter is two
  // places after it.
  const size_t close = stat.rfind(')');
  return stat.empty() || (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z');
}

// Gives each test a package, an installer stamped with the manifest that describes it, and a cache
// and registry of its own. The hand-over program is state of the whole process: SetUp points it at
// the stamped copy and TearDown clears it.
class HandoverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test's body from running.
    if (geteuid() != 0) GTEST_SKIP() << "needs root: the hand-over copies into a folder only root can write";
    chmod(dir_.path().c_str(), 0755);
    fs::create_directories(dir_.Sub("Downloads"));
    fs::copy_file(BuiltProgram("tools/package_installer/qm-package-installer"), package_);
    fs::permissions(package_, fs::perms(0644));  // as downloaded: no execute bit
    // Kept so that tests can restore the package after changing it and compute the digest it
    // should have.
    packageBytes_ = ReadFileBytes(package_);
    std::string manifest;
    // The manifest is made from this very package, so verification fails as soon as a test changes
    // the package's bytes.
    ASSERT_EQ(RunProgram({BuiltProgram("tools/mirror/qm-manifest"), "--file", package_, "--mirror",
                          "http://127.0.0.1:9"},
                         {}, &manifest),
              0);
    WriteFileBytes(dir_.Sub("manifest.xml"), manifest);
    ASSERT_EQ(RunProgram({BuiltProgram("tools/qm-stamp"), BuiltProgram("entry/quillmoor-setup"), installer_, "XML",
                          "501", dir_.Sub("manifest.xml")}),
              0);
    SetHandoverProgram(installer_);
    // The log goes to a known file because the tests also look there for the reason of a refusal.
    InitLog(dir_.Sub("install.log"));
  }
  void TearDown() override { SetHandoverProgram(""); }

  PackageCommand Command(const std::string& folder) const {
    return PackageCommand{"97FEAD7CF17871B9ACE1B4A14C4EE27C", true, folder, "web_setup", "ads_spring"};
  }
  // The run folders left in the package cache.
  size_t CachedRuns() const {
    size_t n = 0;
    std::error_code ec;
    // The calls that take an error code do not throw, so a cache folder that was never made counts
    // as holding no runs.
    for (auto it = fs::directory_iterator(cache_, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) ++n;
    return n;
  }

  // The folder comes first because the members below build their paths from it. They are destroyed
  // in the opposite order, so the environment is restored before the folder is removed.
  qmtest::TempDir dir_;
  const std::string package_ = dir_.Sub("Downloads/Quillmoor(1.0.3.1).exe");
  const std::string installer_ = dir_.Sub("quillmoor_setup.exe");
  const std::string cache_ = dir_.Sub("cache");
  std::string packageBytes_;
  qmtest::ScopedEnv cacheEnv_{"QM_PACKAGE_CACHE", cache_.c_str()};
  qmtest::ScopedEnv registry_{"QM_REGISTRY_ROOT", dir_.Sub("registry").c_str()};
  qmtest::ScopedEnv fast_{"QM_PACKAGE_STEP_MS", "1"};
};

TEST_F(HandoverTest, RunsTheVerifiedCopyWithTodaysArguments) {
  // Spaces, parentheses and quotes in the folder's name show whether the arguments pass through
  // the hand-over as they are, without being split or interpreted on the way.
  const PackageCommand command = Command(dir_.Sub("Quill moor (x86) 'a'"));
  platform::Process package;
  ASSERT_EQ(StartPackageInstaller(package_, command, &package), 0) << ReadFileBytes(dir_.Sub("install.log"));
  EXPECT_EQ(package.Wait(), 0);
  // The package writes its log into the install folder, so the log also proves that it received
  // the right folder.
  const std::string log = ReadFileBytes(command.installFolder + "/package.log");
  const auto program = LinesStarting(log, "program=");
  ASSERT_EQ(program.size(), 1u) << log;
  // Two steps up because each run has its own folder inside the cache, with the copy in it.
  EXPECT_EQ(fs::path(program[0]).parent_path().parent_path(), fs::path(cache_)) << "a copy in the package cache";
  EXPECT_EQ(fs::path(program[0]).filename(), "Quillmoor(1.0.3.1).exe") << "under the package's own name";
  EXPECT_EQ(LinesStarting(log, "arg="), PackageArguments(command));
  EXPECT_EQ(LinesStarting(log, "md5="), std::vector<std::string>{Md5Text(packageBytes_)});
  EXPECT_EQ(CachedRuns(), 0u) << "the copy goes when the package ends";
  // Others must not be able to write the cache, or they could replace a copy between its check and
  // its start.
  EXPECT_EQ(fs::status(cache_).permissions() & (fs::perms::group_write | fs::perms::others_write), fs::perms::none);
}

// Each case alters the package in one way and expects a refusal before anything runs: no process,
// no install folder and no copy left in the cache. Wrong content gives kHandoverVerifyFailed,
// while a file of the wrong kind or owner gives kHandoverPackageRefused even though its bytes are
// right.
TEST_F(HandoverTest, ARefusedPackageRunsNothing) {
  qmtest::TestUser other(dir_.Sub("other"));
  ASSERT_TRUE(other.ok());
  struct Case {
    const char* name;
    std::function<void()> change;
    int result;
    const char* logged;
  };
  const std::string elsewhere = dir_.Sub("elsewhere.exe");
  const std::vector<Case> cases = {
      {"swapped for other bytes of the same size",
       [&] {
         std::string bytes = packageBytes_;
         // One flipped bit keeps the size the same, so the content has to be compared and not just
         // the length.
         bytes[bytes.size() / 2] ^= 0x01;
         WriteFileBytes(package_, bytes);
       },
       kHandoverVerifyFailed, "is not the one the embedded manifests describe"},
      {"swapped for a shorter program",
       [&] { fs::copy_file(BuiltProgram("tools/product/qm-product"), package_, fs::copy_options::overwrite_existing); },
       kHandoverVerifyFailed, "is not the one the embedded manifests describe"},
      {"a link to the verified bytes",
       [&] {
         fs::rename(package_, elsewhere);
         fs::create_symlink(elsewhere, package_);
       },
       kHandoverPackageRefused, "without following links"},
      {"another user's file",
       [&] { ASSERT_EQ(chown(package_.c_str(), other.uid(), other.gid()), 0); },
       kHandoverPackageRefused, "belongs to uid"},
      {"a second link to the file", [&] { fs::create_hard_link(package_, elsewhere); }, kHandoverPackageRefused,
       "more than one link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The earlier case may have left a link, a second name or another owner. Removing both names
    // first makes the next package a new file instead of writing through the old one.
    fs::remove(package_);
    fs::remove(elsewhere);
    WriteFileBytes(package_, packageBytes_);
    c.change();
    const PackageCommand command = Command(dir_.Sub("never"));
    platform::Process package;
    std::string reason;
    EXPECT_EQ(StartPackageInstaller(package_, command, &package, nullptr, &reason), c.result);
    EXPECT_FALSE(package.valid());
    // The caller's reason and the log must both carry the text.
    EXPECT_NE(reason.find(c.logged), std::string::npos) << reason;
    EXPECT_NE(ReadFileBytes(dir_.Sub("install.log")).find(c.logged), std::string::npos);
    EXPECT_FALSE(qmtest::FileExists(command.installFolder)) << "the package never ran";
    EXPECT_EQ(CachedRuns(), 0u);
  }
}

// The package is held at a gate that stays shut, so it is certain to be running when EndGroup is
// called. The whole process group has to end, and the cached copy has to go with it.
TEST_F(HandoverTest, CancelEndsThePackageAndAllItStarted) {
  const std::string pids = dir_.Sub("pids");
  qmtest::ScopedEnv gate("QM_PACKAGE_GATE", dir_.Sub("gate").c_str());  // never opened: the package waits
  qmtest::ScopedEnv record("QM_PACKAGE_PIDS", pids.c_str());
  platform::Process package;
  ASSERT_EQ(StartPackageInstaller(package_, Command(dir_.Sub("cancelled")), &package), 0);
  // Two lines mean that both processes have recorded their ids. Cancelling earlier could miss the
  // second one.
  ASSERT_TRUE(qmtest::WaitUntil([&] { return LinesStarting(ReadFileBytes(pids), "").size() == 2; }));
  EXPECT_EQ(CachedRuns(), 1u);
  EXPECT_EQ(package.EndGroup(3000), kHandoverCancelled);
  for (const std::string& pid : LinesStarting(ReadFileBytes(pids), "")) {
    SCOPED_TRACE(pid);
    // A process whose parent has gone may stay a zombie for a while, which Ended accepts. Waiting
    // allows for the time until the kernel shows the change.
    EXPECT_TRUE(qmtest::WaitUntil([&] { return Ended(std::stoi(pid)); }));
    kill(std::stoi(pid), SIGKILL);  // a survivor must not outlive the test
  }
  EXPECT_EQ(CachedRuns(), 0u);
}

// What an ordinary user's start gave: its result, reason, and the exit code
// of the package when it ran (-1 otherwise).
struct UserStart {
  int result = -1;
  int packageExit = -1;
  std::string reason;
};

// Runs StartPackageInstaller as `user` in a child process.
UserStart StartAsUser(const qmtest::TestUser& user, const std::string& package, const PackageCommand& command,
                      bool stopAtOnce) {
  // The child sends its findings back through this pipe, because what it stores in its own memory
  // does not reach the parent.
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    // Groups go first and the user last, since changing groups needs the rights that setuid gives
    // up. On failure nothing is written, so the parent's result stays at -1.
    if (setgroups(0, nullptr) != 0 || setgid(user.gid()) != 0 || setuid(user.uid()) != 0) _exit(100);
    platform::Process process;
    std::string reason;
    UserStart out;
    out.result = StartPackageInstaller(package, command, &process, [&] { return stopAtOnce; }, &reason);
    // There is a process to wait for just when the start succeeded; otherwise packageExit stays at
    // -1.
    if (out.result == 0) out.packageExit = process.Wait();
    // The reason comes last because it may contain spaces, while the two numbers are read up to
    // the next space.
    const std::string text = std::to_string(out.result) + " " + std::to_string(out.packageExit) + " " + reason;
    (void)!write(fds[1], text.data(), text.size());
    _exit(0);
  }
  // Reading ends when no process holds the writing end, so the parent must close its own copy or
  // it would wait for itself.
  close(fds[1]);
  const std::string text = [&] {
    std::string all;
    char buf[512];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) all.append(buf, static_cast<size_t>(n));
    return all;
  }();
  close(fds[0]);
  // The child is reaped after its text has been read, so it cannot get stuck on a full pipe while
  // the parent waits for it.
  waitpid(pid, nullptr, 0);
  UserStart out;
  std::istringstream in(text);
  in >> out.result >> out.packageExit;
  std::getline(in >> std::ws, out.reason);
  return out;
}

// Starts the package as an ordinary user, with small scripts in place of pkexec. Two scripts end
// at once with pkexec's own exit codes, 126 and 127. The third stops at a gate, which gives the
// test a moment to act while the prompt is still up.
TEST_F(HandoverTest, OrdinaryUserGoesThroughThePrompt) {
  qmtest::TestUser user(dir_.Sub("home"));
  ASSERT_TRUE(user.ok());
  const std::string downloads = user.home() + "/Downloads";
  const std::string package = downloads + "/Quillmoor(1.0.3.1).exe";
  // The script runs as the user, so its signal file must lie in a folder the user can write. The
  // gate is just looked for, and may stay in the test's folder.
  const std::string gate = dir_.Sub("gate"), waiting = user.home() + "/waiting";
  // The user's own cache: the hand-over here runs with the user's rights.
  qmtest::ScopedEnv cache("QM_PACKAGE_CACHE", (user.home() + "/cache").c_str());
  qmtest::ScopedEnv registry("QM_REGISTRY_ROOT", (user.home() + "/registry").c_str());
  // The stand-in prompt says when it is up and runs the program once the gate opens.
  const std::string prompt = dir_.Sub("pkexec-prompt");
  // The script announces itself before it waits, and exec "$@" then runs the command it was given
  // with its arguments unchanged.
  WriteFileBytes(prompt, "#!/bin/sh\n: > '" + waiting + "'\nwhile [ ! -e '" + gate +
                             "' ]; do sleep 0.01; done\nexec \"$@\"\n");
  WriteFileBytes(dir_.Sub("pkexec-126"), "#!/bin/sh\nexit 126\n");
  WriteFileBytes(dir_.Sub("pkexec-127"), "#!/bin/sh\nexit 127\n");
  for (const char* name : {"pkexec-prompt", "pkexec-126", "pkexec-127"}) chmod(dir_.Sub(name).c_str(), 0755);

  struct Case {
    const char* name;
    std::string pkexec;
    bool swapWhilePromptWaits;
    bool stopAtOnce;
    int result;
    const char* reason;  // a part of the reason; nullptr: none expected
  };
  const std::vector<Case> cases = {
      {"prompt dismissed", dir_.Sub("pkexec-126"), false, false, platform::kElevationCancelled, nullptr},
      {"not authorised or no agent", dir_.Sub("pkexec-127"), false, false, platform::kElevationUnavailable,
       "could not authorise"},
      {"no pkexec", dir_.Sub("missing/pkexec"), false, false, platform::kElevationUnavailable, "no pkexec at"},
      {"package swapped while the prompt waits", prompt, true, false, kHandoverVerifyFailed,
       "is not the one the embedded manifests describe"},
      {"given up while the prompt waits", prompt, false, true, platform::kElevationAbandoned, "given up"},
      {"authorised", prompt, false, false, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(downloads);
    // A gate left open by an earlier case would let the next prompt through at once, and an old
    // signal file would start the opener too early.
    fs::remove(gate);
    fs::remove(waiting);
    fs::create_directories(downloads);
    WriteFileBytes(package, packageBytes_);
    // A package belonging to another user is refused, so the folder and the file are given to the
    // one who starts it.
    ASSERT_EQ(chown(downloads.c_str(), user.uid(), user.gid()), 0);
    ASSERT_EQ(chown(package.c_str(), user.uid(), user.gid()), 0);
    std::thread opener;
    // These two cases need the gate opened. StartAsUser blocks until the start is over, so another
    // thread has to do it. The abandoned case gets no opener, so its prompt cannot be answered.
    if (c.swapWhilePromptWaits || (c.result == 0)) {
      opener = std::thread([&] {
        ASSERT_TRUE(qmtest::WaitUntil([&] { return qmtest::FileExists(waiting); }));
        // The swap comes after the prompt is up and before it is granted. A check made just before
        // the prompt would miss it, so the bytes must be verified after authorisation.
        if (c.swapWhilePromptWaits) {
          std::string bytes = packageBytes_;
          bytes[100] ^= 0x01;
          WriteFileBytes(package, bytes);
        }
        WriteFileBytes(gate, "");
      });
    }
    // Set before StartAsUser forks, so the child inherits it; it is restored at the end of each
    // round.
    qmtest::ScopedEnv stand("QM_PKEXEC", c.pkexec.c_str());
    const PackageCommand command = Command(user.home() + "/Quillmoor");
    const UserStart start = StartAsUser(user, package, command, c.stopAtOnce);
    // The thread uses variables of this round and must finish before they go.
    if (opener.joinable()) opener.join();
    EXPECT_EQ(start.result, c.result) << start.reason;
    if (c.reason) {
      EXPECT_NE(start.reason.find(c.reason), std::string::npos) << start.reason;
    }
    // After authorisation the package must have run with the same arguments and bytes as in a
    // start by root. In the other cases the missing install folder shows that it did not run.
    if (c.result == 0) {
      EXPECT_EQ(start.packageExit, 0);
      const std::string log = ReadFileBytes(command.installFolder + "/package.log");
      EXPECT_EQ(LinesStarting(log, "arg="), PackageArguments(command));
      EXPECT_EQ(LinesStarting(log, "md5="), std::vector<std::string>{Md5Text(packageBytes_)});
    } else {
      EXPECT_FALSE(qmtest::FileExists(command.installFolder)) << "the package never ran";
    }
  }
}

}  // namespace
