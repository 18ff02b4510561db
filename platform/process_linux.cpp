#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/process.h"
#include "platform/process_command_line.h"

extern char** environ;

namespace platform {
namespace {

constexpr char kPkexec[] = "/usr/bin/pkexec";

int ExitCodeFromStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

bool StartsWithName(const char* entry, std::string_view name) {
  return std::strncmp(entry, name.data(), name.size()) == 0 && entry[name.size()] == '=';
}

// The environment of a program started for `user`.
std::vector<std::string> EnvironmentFor(const SessionUser& user) {
  static const std::string_view kDropped[] = {"HOME",
                                              "USER",
                                              "LOGNAME",
                                              "SHELL",
                                              "MAIL",
                                              "XDG_RUNTIME_DIR",
                                              "DBUS_SESSION_BUS_ADDRESS",
                                              "XDG_CONFIG_HOME",
                                              "XDG_DATA_HOME",
                                              "XDG_CACHE_HOME",
                                              "XDG_STATE_HOME",
                                              "PKEXEC_UID",
                                              "SUDO_UID",
                                              "SUDO_GID",
                                              "SUDO_USER",
                                              "SUDO_COMMAND",
                                              "LD_PRELOAD",
                                              "LD_LIBRARY_PATH"};
  std::vector<std::string> env;
  bool hasPath = false;
  for (char** e = environ; e && *e; ++e) {
    bool drop = false;
    for (std::string_view name : kDropped) drop = drop || StartsWithName(*e, name);
    if (drop) continue;
    hasPath = hasPath || StartsWithName(*e, "PATH");
    env.emplace_back(*e);
  }
  env.push_back("HOME=" + user.home);
  env.push_back("USER=" + user.name);
  env.push_back("LOGNAME=" + user.name);
  env.push_back("SHELL=" + (user.shell.empty() ? std::string("/bin/sh") : user.shell));
  if (!hasPath) env.emplace_back("PATH=/usr/local/bin:/usr/bin:/bin");
  const std::string runtime = "/run/user/" + std::to_string(user.uid);
  struct stat st {};
  if (stat(runtime.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == user.uid) {
    env.push_back("XDG_RUNTIME_DIR=" + runtime);
    if (stat((runtime + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
      env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + runtime + "/bus");
    }
  }
  return env;
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (std::string& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void ExecChild(int errorFd, const SessionUser* user, const char* directory, char* const* argv,
                            char* const* envp, bool ownGroup) {
  int err = 0;
  if (ownGroup && setpgid(0, 0) != 0) err = errno;
  if (user) {
    if (setgroups(user->groups.size(), user->groups.data()) != 0 || setgid(user->gid) != 0 || setuid(user->uid) != 0) {
      err = errno;
    }
  }
  if (!err && directory && chdir(directory) != 0) {
    if (!user || chdir("/") != 0) err = errno;
  }
  if (!err) {
    execve(argv[0], argv, envp);
    err = errno;
  }
  (void)!write(errorFd, &err, sizeof(err));
  _exit(127);
}

// The name of the program a process runs (its "comm"); a process that has
// ended but was not reaped still shows the name it last ran.
std::string ProcessName(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string stat = ss.str();
  const size_t open = stat.find('(');
  const size_t close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return {};
  return stat.substr(open + 1, close - open - 1);
}

}  // namespace

Process::Process(Process&& other) noexcept { *this = std::move(other); }

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    Reset();
    pid_ = other.pid_;
    ended_ = other.ended_;
    exitCode_ = other.exitCode_;
    other.pid_ = -1;
    other.ended_ = false;
    other.exitCode_ = -1;
  }
  return *this;
}

Process::~Process() { Reset(); }

void Process::Reset() {
  // A program that already ended is reaped; a running one is left alone.
  if (pid_ > 0 && !ended_) {
    int status = 0;
    waitpid(pid_, &status, WNOHANG);
  }
  pid_ = -1;
  ended_ = false;
  exitCode_ = -1;
}

int Process::Wait() {
  if (pid_ <= 0) return -1;
  if (!ended_) {
    int status = 0;
    pid_t r;
    do {
      r = waitpid(pid_, &status, 0);
    } while (r < 0 && errno == EINTR);
    ended_ = true;
    exitCode_ = r == pid_ ? ExitCodeFromStatus(status) : -1;
  }
  return exitCode_;
}

bool Process::TryWait(int* exitCode) {
  if (pid_ <= 0) return false;
  if (!ended_) {
    int status = 0;
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == 0) return false;
    ended_ = true;
    exitCode_ = r == pid_ ? ExitCodeFromStatus(status) : -1;
  }
  if (exitCode) *exitCode = exitCode_;
  return true;
}

int Process::EndGroup(int graceMs) {
  if (pid_ <= 0) return -1;
  int code = -1;
  if (TryWait(&code)) {
    kill(-pid_, SIGKILL);  // what the program left behind in its group
    return code;
  }
  auto signal = [this](int sig) {
    if (kill(-pid_, sig) != 0) kill(pid_, sig);
  };
  signal(SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMs);
  while (!TryWait(&code) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  signal(SIGKILL);
  code = Wait();
  kill(-pid_, SIGKILL);
  return code;
}

int StartProcess(const LaunchSpec& spec, Process* out) {
  if (out) *out = Process();
  if (spec.program.empty()) return ENOENT;
  if (spec.user && geteuid() != 0 && spec.user->uid != geteuid()) return EPERM;

  std::vector<std::string> argvText;
  argvText.push_back(spec.program);
  argvText.insert(argvText.end(), spec.args.begin(), spec.args.end());
  std::vector<char*> argv = Pointers(argvText);
  std::vector<std::string> envText;
  if (spec.user) {
    envText = EnvironmentFor(*spec.user);
  } else {
    for (char** e = environ; e && *e; ++e) envText.emplace_back(*e);
  }
  std::vector<char*> envp = Pointers(envText);
  std::string directory = spec.directory;
  if (directory.empty() && spec.user) directory = spec.user->home.empty() ? "/" : spec.user->home;
  const char* dir = directory.empty() ? nullptr : directory.c_str();

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return errno;
  const pid_t pid = fork();
  if (pid < 0) {
    const int err = errno;
    close(fds[0]);
    close(fds[1]);
    return err;
  }
  if (pid == 0) {
    close(fds[0]);
    if (spec.detached) {
      // The program becomes a child of init, so nobody has to wait for it.
      setsid();
      const pid_t grandchild = fork();
      if (grandchild < 0) {
        const int err = errno;
        (void)!write(fds[1], &err, sizeof(err));
        _exit(127);
      }
      if (grandchild > 0) _exit(0);
    }
    ExecChild(fds[1], spec.user, dir, argv.data(), envp.data(), spec.ownGroup && !spec.detached);
  }
  close(fds[1]);
  int err = 0;
  ssize_t n;
  do {
    n = read(fds[0], &err, sizeof(err));
  } while (n < 0 && errno == EINTR);
  close(fds[0]);
  if (n != static_cast<ssize_t>(sizeof(err))) err = 0;
  Process process(pid);
  if (spec.detached || err) process.Wait();  // the intermediate child, or a failed start
  if (err) return err;
  if (out && !spec.detached) *out = std::move(process);
  return 0;
}

int ElevationResultFromPkexecExit(int exitCode) { return exitCode == 126 || exitCode == 127 ? kElevationCancelled : 0; }

int RunElevated(const std::string& program, std::string_view parameters, Process* out,
                const std::function<bool()>& abandon) {
  if (out) *out = Process();
  std::error_code ec;
  const std::string path = std::filesystem::absolute(program, ec).string();
  struct stat st {};
  if (ec || stat(path.c_str(), &st) != 0) return ENOENT;
  if (!S_ISREG(st.st_mode)) return EACCES;
  // Execute for everyone who may read it, as a downloaded file has no such bit.
  mode_t mode = st.st_mode | S_IXUSR;
  if (st.st_mode & S_IRGRP) mode |= S_IXGRP;
  if (st.st_mode & S_IROTH) mode |= S_IXOTH;
  if (mode != st.st_mode) chmod(path.c_str(), mode & 07777);

  LaunchSpec spec;
  spec.args = SplitCommandLine(parameters, false);
  spec.ownGroup = true;
  if (IsRoot()) {
    spec.program = path;
    return StartProcess(spec, out);
  }
  spec.program = kPkexec;
  spec.args.insert(spec.args.begin(), path);
  Process process;
  if (int rc = StartProcess(spec, &process); rc != 0) return rc;
  // pkexec runs the program in its own process once the user is authorised:
  // the process's name changes from pkexec to the program's.
  const std::string ownName = ProcessName(getpid());
  for (;;) {
    siginfo_t info{};
    const bool ended =
        waitid(P_PID, static_cast<id_t>(process.pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
    const std::string name = ProcessName(process.pid());
    const bool started = !name.empty() && name != "pkexec" && name != ownName;
    if (ended) {
      const int code = process.Wait();
      if (!started && ElevationResultFromPkexecExit(code) == kElevationCancelled) return kElevationCancelled;
      break;
    }
    if (started) break;
    if (abandon && abandon()) {
      // The prompt belongs to pkexec, which still runs as the user: it can
      // be ended, and with it the prompt.
      process.EndGroup(2000);
      return kElevationAbandoned;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (out) *out = std::move(process);
  return 0;
}

}  // namespace platform
