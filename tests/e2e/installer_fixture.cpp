/*
 * Builds a private world around an installer process and drives that process from outside.
 * ServePackage must run before StartInstaller, because it sets the path of the stamped installer
 * that InstallerCommand puts on the command line. GroupProcess then owns the running program, and
 * its pid is the key by which Windows finds what is on screen. Input goes out through xdotool, and
 * results come back by polling the window list, the log under home_, the exit status and the
 * product's launch record. home_ is shared state: starting as a given user redirects it, and the
 * log lookup follows.
 */
#include "tests/e2e/installer_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

namespace qmtest {

namespace fs = std::filesystem;

GroupProcess::GroupProcess(const std::vector<std::string>& argv, const std::vector<std::string>& envChanges,
                           const std::string& outputPath) {
  // setsid makes the program the leader of a new session and process group
  // (it does not fork: a freshly forked child leads no group yet).
  std::vector<std::string> args = {"/usr/bin/setsid"};
  args.insert(args.end(), argv.begin(), argv.end());
  std::vector<std::string> env = EnvironmentWith(envChanges);
  // These arrays hold pointers into the strings of args and env, so neither vector may change
  // before the spawn. Each array ends in the null pointer that exec-style calls need to find its
  // end.
  std::vector<char*> argp, envp;
  for (std::string& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const int out = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  // A failed open leaves pid_ at -1, so started() is false, and Wait and the destructor do
  // nothing.
  if (out < 0) return;
  pid_ = SpawnTied(argp.data(), envp.data(), out);
  close(out);
}

GroupProcess::~GroupProcess() {
  if (pid_ <= 0) return;
  // A group id stays taken while any member lives, so this reaches only the
  // program's own group, also after the program itself has ended.
  kill(-pid_, SIGKILL);
  // Once ended_ is set, Wait has already reaped the program and its pid must not be waited for
  // again. Otherwise this collects it after the kill, so no zombie is left behind.
  if (!ended_) waitpid(pid_, nullptr, 0);
}

// Polls without blocking so that the time limit can apply. On a timeout `code` is left untouched
// and the program keeps running.
bool GroupProcess::Wait(int seconds, int* code) {
  if (pid_ <= 0) return false;
  int status = 0;
  const bool done = WaitUntil(
      [&] {
        if (ended_) return true;
        // With WNOHANG, waitpid returns 0 while the program still runs, so only a return equal to
        // pid_ counts as the end.
        ended_ = waitpid(pid_, &status, WNOHANG) == pid_;
        return ended_;
      },
      seconds * 1000);
  // A program killed by SIGKILL (9) reports 128 + 9 = 137, as a shell would.
  if (done && code) *code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return done;
}

InstallerTest::InstallerTest() {
  // The web services first: their test CA is made once per process.
  services_ = std::make_unique<WebServices>();
  // Everything the installer touches lives in the test's own folder, open to
  // an ordinary user: the desktop user the product runs as, or the user the
  // installer runs as.
  chmod(dir_.path().c_str(), 0755);
  for (const char* sub : {"home", "programs", "registry", "record", "runtime", "pkg"}) {
    fs::create_directories(dir_.Sub(sub));
  }
  // An explicit chmod gives exactly this mode whatever the umask. The folder must be writable for
  // others because the product, which may run as another account than the test, records its
  // launches here.
  chmod(dir_.Sub("record").c_str(), 0777);
  // XDG_RUNTIME_DIR is required to be accessible to its owner alone.
  chmod(dir_.Sub("runtime").c_str(), 0700);
  home_ = dir_.Sub("home");
  caBundle_ = dir_.Sub("ca.pem");
  // The bundle is copied into the test's folder, and InstallerCommand passes the copy's path, not
  // the one from the test's own environment.
  if (const char* ca = std::getenv("QM_CA_BUNDLE")) WriteFileBytes(caBundle_, ReadFileBytes(ca));
  sessionUid_ = std::to_string(getuid());
  if (geteuid() == 0) {
    desktopUser_ = std::make_unique<TestUser>(dir_.Sub("desktop-user"));
    if (desktopUser_->ok()) {
      sessionUid_ = std::to_string(desktopUser_->uid());
    } else {
      // ASSERT macros return from the function and cannot be used in a constructor, so this
      // records the failure and construction goes on with the test's own uid in sessionUid_.
      ADD_FAILURE() << "no account could be made for the desktop user";
    }
  }
}

// Ends the installer's whole group while the display, mirrors, services and folder it uses still
// exist.
InstallerTest::~InstallerTest() { installerProcess_.reset(); }

void InstallerTest::ServePackage(int count, const std::vector<std::string>& faults) {
  package_ = dir_.Sub("pkg/quillmoor_1031.exe");
  fs::copy_file(BuiltProgram("tools/package_installer/qm-package-installer"), package_,
                fs::copy_options::overwrite_existing);
  std::vector<std::string> bases;
  for (int i = 0; i < count; ++i) {
    // The mirrors are kept in the fixture, so they go on serving after this method returns. Each
    // gets its own address by index, and its base goes into the manifest in the same order.
    mirrors_.push_back(std::make_unique<Mirror>(MirrorAddress(i), package_, faults));
    bases.push_back(mirrors_.back()->base());
  }
  const std::string manifest = dir_.Sub("manifest.xml");
  // The manifest is made from the bytes of the same copy the mirrors were given, so the two must
  // not drift apart: change package_ only before this point.
  WriteFileBytes(manifest, ManifestFor({package_, ReadFileBytes(package_)}, bases));
  // The file name carries the option "web_setup" and the source "e2e".
  installer_ = dir_.Sub("quillmoor_web_setup_1031_e2e.exe");
  ASSERT_EQ(RunProgram({BuiltProgram("tools/qm-stamp"), BuiltProgram("entry/quillmoor-setup"), installer_, "XML", "501",
                        manifest, "XML", "502", manifest}),
            0)
      << "stamping the manifest into the installer failed";
}

void InstallerTest::InstallerCommand(const TestUser* user, std::vector<std::string>* argvOut,
                                     std::vector<std::string>* envOut) {
  std::vector<std::string> env = {
      "DISPLAY=" + x_.display(),
      "QM_PROGRAM_FILES=" + dir_.Sub("programs"),
      "QM_REGISTRY_ROOT=" + dir_.Sub("registry"),
      "QM_PACKAGE_CACHE=" + dir_.Sub("package-cache"),
      "QM_PRODUCT_RECORD=" + dir_.Sub("record/launches.log"),
      "QM_URL_HANDLER=" + BuiltProgram("tools/product/qm-product"),
      "QM_CA_BUNDLE=" + caBundle_,
      "QM_PACKAGE_STEP_MS=" + std::to_string(packageStepMs_),
      "LANG=en_US.UTF-8",
      // No accessibility bus and no desktop settings service here: GTK's
      // bridge would only wait for one, and the folder chooser's settings
      // stay in memory instead of asking for a session bus.
      "NO_AT_BRIDGE=1",
      "GSETTINGS_BACKEND=memory",
  };
  // The test's display alone, in English, at scale 1, outside any desktop
  // session; an installer run as root starts the product as the session's user.
  for (const char* name :
       {"WAYLAND_DISPLAY", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME", "XDG_CURRENT_DESKTOP",
        "DESKTOP_SESSION", "DBUS_SESSION_BUS_ADDRESS", "LC_ALL", "LC_MESSAGES", "GDK_SCALE", "GDK_DPI_SCALE",
        "GTK_MODULES", "SUDO_UID", "PKEXEC_UID", "QM_WINDOWS_VERSION"}) {
    // An entry with nothing after "=" removes the variable. PKEXEC_UID is removed here and may be
    // added again below, so that later entry has to follow this loop.
    env.push_back(std::string(name) + "=");
  }
  // A test's own changes come after the fixed entries above but before HOME, TMPDIR and
  // XDG_RUNTIME_DIR, which are appended last.
  env.insert(env.end(), extraEnv_.begin(), extraEnv_.end());
  std::vector<std::string> argv;
  if (user) {
    // From here on InstallLog and TargetPath look in this user's home.
    home_ = user->home();
    const std::string temp = home_ + "/temp", runtime = home_ + "/runtime";
    fs::create_directories(temp);
    fs::create_directories(runtime);
    chmod(runtime.c_str(), 0700);
    // The folders were just created by the account running the test, so they are handed over;
    // otherwise the user could not write to them.
    for (const std::string& folder : {temp, runtime}) {
      ASSERT_EQ(chown(folder.c_str(), user->uid(), user->gid()), 0) << folder;
    }
    env.insert(env.end(), {"HOME=" + home_, "TMPDIR=" + temp, "XDG_RUNTIME_DIR=" + runtime, "USER=" + user->name(),
                           "LOGNAME=" + user->name()});
    // setsid, setpriv and the shell below each replace themselves by exec instead of forking. The
    // pid that GroupProcess holds is therefore the installer's own, which the window search and
    // the exit code depend on.
    argv = {"/usr/bin/setpriv", "--reuid=" + std::to_string(user->uid()), "--regid=" + std::to_string(user->gid()),
            "--clear-groups"};
  } else {
    fs::create_directories(dir_.Sub("temp"));
    env.insert(env.end(), {"HOME=" + home_, "TMPDIR=" + dir_.Sub("temp"), "XDG_RUNTIME_DIR=" + dir_.Sub("runtime")});
    if (geteuid() == 0) env.push_back("PKEXEC_UID=" + sessionUid_);
  }
  // Both output streams go to one file.
  argv.insert(argv.end(), {"/bin/sh", "-c", "exec \"$0\" 2>&1", installer_});
  *argvOut = std::move(argv);
  *envOut = std::move(env);
}

void InstallerTest::StartInstaller(const TestUser* user) {
  ASSERT_FALSE(x_.display().empty()) << "Xvfb did not start";
  ASSERT_FALSE(installer_.empty()) << "no package served";
  std::vector<std::string> argv, env;
  InstallerCommand(user, &argv, &env);
  // On a second start the new process is launched first, and the assignment then kills the earlier
  // one with its group.
  installerProcess_ = std::make_unique<GroupProcess>(argv, env, dir_.Sub("installer.out"));
  ASSERT_TRUE(installerProcess_->started()) << "the installer did not start";
}

std::unique_ptr<GroupProcess> InstallerTest::StartAnotherCopy(const std::string& outputPath) {
  std::vector<std::string> argv, env;
  InstallerCommand(nullptr, &argv, &env);
  // The caller owns the copy; dropping the returned object kills it.
  return std::make_unique<GroupProcess>(argv, env, outputPath);
}

int InstallerTest::WaitForExit(int seconds) {
  int code = -1;
  // -1 stands for both "never started" and "still running at the limit". It cannot be mistaken for
  // a real exit code, since those are not negative.
  if (!installerProcess_ || !installerProcess_->Wait(seconds, &code)) return -1;
  return code;
}

int InstallerTest::Xdotool(const std::vector<std::string>& args, std::string* out) const {
  // Its complaints (a window that went while it looked) go to a file of their own.
  std::vector<std::string> argv = {"/bin/sh", "-c", "exec /usr/bin/xdotool \"$@\" 2>>\"$0\"", dir_.Sub("xdotool.err")};
  // The shell takes the error file as $0 and these as "$@", so each argument reaches xdotool
  // whole, with spaces and quotes untouched.
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv, {"DISPLAY=" + x_.display()}, out, 30);
}

std::vector<ScreenWindow> InstallerTest::Windows() const {
  return installerProcess_ ? WindowsOf(installerProcess_->pid()) : std::vector<ScreenWindow>{};
}

std::vector<ScreenWindow> InstallerTest::WindowsOf(pid_t pid) const {
  std::vector<ScreenWindow> windows;
  std::string ids;
  // The exit code is not checked: when nothing is printed, the list simply comes out empty.
  Xdotool({"search", "--onlyvisible", "--pid", std::to_string(pid)}, &ids);
  std::istringstream lines(ids);
  for (std::string id; std::getline(lines, id);) {
    if (id.empty()) continue;
    std::string shell, name;
    if (Xdotool({"getwindowgeometry", "--shell", id}, &shell) != 0) continue;  // gone meanwhile
    Xdotool({"getwindowname", id}, &name);
    // The leading newline ties the key to the start of a line. For "\nWIDTH=622" the number begins
    // 5 + 2 = 7 characters on, past the newline, the key and "=", and atoi stops at the line's
    // end. A missing key gives 0.
    auto value = [&](const std::string& key) {
      const size_t at = shell.find("\n" + key + "=");
      return at == std::string::npos ? 0 : std::atoi(shell.c_str() + at + key.size() + 2);
    };
    ScreenWindow w;
    w.id = id;
    w.name = name.substr(0, name.find('\n'));
    w.x = value("X");
    w.y = value("Y");
    w.width = value("WIDTH");
    w.height = value("HEIGHT");
    windows.push_back(w);
  }
  return windows;
}

ScreenWindow InstallerTest::WaitForWindow(int width, int height, int seconds, const std::string& name) const {
  ScreenWindow found;
  WaitUntil(
      [&] {
        for (const ScreenWindow& w : Windows()) {
          // With a width given, both sizes must match exactly and the name is ignored. With width
          // 0 an empty name fits every window.
          const bool fits = width ? w.width == width && w.height == height : w.name.find(name) != std::string::npos;
          // If several windows fit, the last one listed is returned.
          if (fits) found = w;
        }
        if (found.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return !found.empty();
      },
      seconds * 1000);
  return found;
}

bool InstallerTest::WaitUntilGone(const ScreenWindow& window, int seconds) const {
  return WaitUntil(
      [&] {
        for (const ScreenWindow& w : Windows()) {
          // Compared by id, so a window that was only resized or renamed still counts as shown. An
          // installer that has ended has no windows, which counts as gone.
          if (w.id == window.id) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return false;
          }
        }
        return true;
      },
      seconds * 1000);
}

void InstallerTest::DestroyFromOutside(const ScreenWindow& window) const {
  EXPECT_EQ(Xdotool({"windowclose", window.id}), 0) << "xdotool could not destroy " << window.name;
}

void InstallerTest::Click(const ScreenWindow& window, WindowPoint at) const {
  EXPECT_EQ(
      Xdotool({"mousemove", "--sync", std::to_string(window.x + at.x), std::to_string(window.y + at.y), "click", "1"}),
      0)
      << "xdotool could not click at " << at.x << "," << at.y << " in " << window.name;
}

void InstallerTest::Keys(const ScreenWindow& window, const std::vector<std::string>& keys) const {
  // There is no window manager: the window gets the keyboard focus directly.
  EXPECT_EQ(Xdotool({"windowfocus", "--sync", window.id}), 0) << "no focus for " << window.name;
  std::vector<std::string> args = {"key", "--clearmodifiers", "--delay", "50"};
  args.insert(args.end(), keys.begin(), keys.end());
  EXPECT_EQ(Xdotool(args), 0) << "xdotool could not press the keys";
}

// Text goes in wherever the focused control has its cursor and replaces nothing by itself; select
// the old content first, for instance with Keys and "ctrl+a".
void InstallerTest::Type(const ScreenWindow& window, const std::string& text) const {
  EXPECT_EQ(Xdotool({"windowfocus", "--sync", window.id}), 0) << "no focus for " << window.name;
  EXPECT_EQ(Xdotool({"type", "--delay", "20", text}), 0) << "xdotool could not type";
}

std::string InstallerTest::InstallLog() const {
  return ReadFileBytes(home_ + "/Documents/Tallowcrest/Quillmoor/Log/install.log");
}

bool InstallerTest::WaitForLog(const std::string& text, int seconds) const {
  return WaitUntil(
      [&] {
        // The whole log is searched on each try, so a text already written before the call
        // succeeds at once.
        if (InstallLog().find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return false;
      },
      seconds * 1000);
}

std::vector<std::string> InstallerTest::PageChanges() const {
  const std::string log = InstallLog();
  const std::string marker = "Setup page ";
  std::vector<std::string> changes;
  for (size_t at = log.find(marker); at != std::string::npos; at = log.find(marker, at + 1)) {
    const size_t from = at + marker.size();
    // "Setup page PageStart => PageProgress" yields "PageStart => PageProgress". On a last line
    // without a line end, the search gives npos, the length becomes huge and substr stops at the
    // end of the log.
    changes.push_back(log.substr(from, log.find_first_of("\r\n", from) - from));
  }
  return changes;
}

// Streamed into an assertion, this runs only when the assertion fails, so it shows the log, output
// and windows as they are at that moment.
std::string InstallerTest::Story() const {
  std::string log = InstallLog();
  // The last lines say where it stood.
  size_t from = log.size();
  for (int lines = 0; lines < 60 && from > 0; ++lines) from = log.rfind('\n', from - 1);
  if (from == std::string::npos) from = 0;
  std::string story = "install.log (end):\n" + log.substr(from) + "\ninstaller output:\n" + Output();
  std::string windows;
  for (const ScreenWindow& w : Windows()) {
    windows += "  " + w.name + " " + std::to_string(w.width) + "x" + std::to_string(w.height) + "\n";
  }
  return story + "\nwindows shown:\n" + windows;
}

std::vector<ProductLaunch> InstallerTest::Launches(size_t atLeast) const {
  // This must stay the same path that InstallerCommand passes as QM_PRODUCT_RECORD.
  return WaitForLaunches(dir_.Sub("record/launches.log"), atLeast);
}

}  // namespace qmtest
