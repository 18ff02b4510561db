/*
 * Starts programs with fork and execve and follows them through Process objects. StartProcess
 * prepares arguments, environment and pipes before the fork, the child applies them in ExecChild,
 * and a close-on-exec pipe tells the parent whether the exec worked. Process then owns the pid and
 * the channel descriptors, caches the exit code once waitpid has delivered it, and passes
 * ownership on only by moving. StartElevated puts pkexec in front of the same path unless the
 * caller is already root.
 */
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/process.h"
#include "platform/clock.h"
#include "platform/process_command_line.h"
#include "platform/test_settings.h"

extern char** environ;

namespace platform {
namespace {

constexpr char kPkexec[] = "/usr/bin/pkexec";

// An exit with 3 gives 3, while a death by SIGTERM (15) gives 143.
int ExitCodeFromStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

bool StartsWithName(const char* entry, std::string_view name) {
  // The '=' must follow at once, so dropping HOME does not drop a variable such as HOMEPAGE. The
  // index is in range because strncmp has just matched that many characters.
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
    // The account's own values are appended after the loop, so the inherited ones have to go: with
    // duplicates, a program might read the caller's entry.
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
  // The runtime folder is announced only when it exists and belongs to the account; otherwise the
  // program gets neither this variable nor the bus address.
  if (stat(runtime.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == user.uid) {
    env.push_back("XDG_RUNTIME_DIR=" + runtime);
    if (stat((runtime + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
      env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + runtime + "/bus");
    }
  }
  return env;
}

// The pointers lead into `texts`, which must outlive the result and stay unchanged until the exec.
// The closing null is what execve needs to find the end.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (std::string& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void ExecChild(int errorFd, const SessionUser* user, const char* directory, char* const* argv,
                            char* const* envp, bool ownGroup, int inFd, int outFd) {
  int err = 0;
  // The group is set before the exec, so once StartProcess has returned successfully, EndGroup can
  // already address it.
  if (ownGroup && setpgid(0, 0) != 0) err = errno;
  // Copies made by dup2 do not carry the close-on-exec flag, so they last into the program while
  // the original pipe ends close.
  if (!err && inFd >= 0 && (dup2(inFd, STDIN_FILENO) < 0 || dup2(outFd, STDOUT_FILENO) < 0)) err = errno;
  if (!err && user) {
    // The order matters: setuid comes last because it gives up the rights that setgroups and
    // setgid need.
    if (setgroups(user->groups.size(), user->groups.data()) != 0 || setgid(user->gid) != 0 || setuid(user->uid) != 0) {
      err = errno;
    }
  }
  // This runs under the new identity, so a home folder that the account cannot enter counts as a
  // failure. With a user the program then starts in / instead; without one the start fails.
  if (!err && directory && chdir(directory) != 0) {
    if (!user || chdir("/") != 0) err = errno;
  }
  if (!err) {
    // execve returns only when it fails, so the lines below run just for errors.
    execve(argv[0], argv, envp);
    err = errno;
  }
  (void)!write(errorFd, &err, sizeof(err));
  // _exit skips the exit handlers and buffered output that the child inherited from the caller.
  _exit(127);
}

}  // namespace

// The member defaults are set before the body runs, so the Reset inside the assignment finds
// nothing to release.
Process::Process(Process&& other) noexcept { *this = std::move(other); }

Process& Process::operator=(Process&& other) noexcept {
  // Without this test a self-move would reset the object and lose the program.
  if (this != &other) {
    Reset();
    pid_ = other.pid_;
    ended_ = other.ended_;
    exitCode_ = other.exitCode_;
    ownGroup_ = other.ownGroup_;
    cancelFd_ = other.cancelFd_;
    statusFd_ = other.statusFd_;
    other.pid_ = -1;
    other.ended_ = false;
    other.exitCode_ = -1;
    other.ownGroup_ = false;
    other.cancelFd_ = -1;
    other.statusFd_ = -1;
  }
  return *this;
}

Process::~Process() { Reset(); }

void Process::Reset() {
  // A program that already ended is reaped; a running one is left alone.
  if (pid_ > 0 && !ended_) {
    int status = 0;
    // WNOHANG keeps a destructor from blocking on a program that is still running.
    waitpid(pid_, &status, WNOHANG);
  }
  if (cancelFd_ >= 0) close(cancelFd_);
  if (statusFd_ >= 0) close(statusFd_);
  pid_ = -1;
  ended_ = false;
  exitCode_ = -1;
  ownGroup_ = false;
  cancelFd_ = -1;
  statusFd_ = -1;
}

int Process::Wait() {
  if (pid_ <= 0) return -1;
  if (!ended_) {
    int status = 0;
    pid_t r;
    do {
      r = waitpid(pid_, &status, 0);
    } while (r < 0 && errno == EINTR);
    // A failed waitpid also counts as ended, with code -1, so later calls return the cached result
    // and do not wait again.
    ended_ = true;
    exitCode_ = r == pid_ ? ExitCodeFromStatus(status) : -1;
  }
  return exitCode_;
}

bool Process::TryWait(int* exitCode) {
  // An object without a program answers false, so a caller polling for the end must check valid()
  // first.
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
  if (cancelFd_ >= 0) {
    // The program ends its group itself (it may run as root, out of the
    // caller's reach); while it is still pkexec at its prompt, the signal
    // ends it.
    const char cancel = 'c';
    (void)!write(cancelFd_, &cancel, 1);
    // Closing after the byte gives the program an end of input as well, so it can notice the
    // request either way.
    close(cancelFd_);
    cancelFd_ = -1;
    // Once reaped, the pid may belong to another process, so the signal is sent only while TryWait
    // reports the program as running.
    if (!TryWait(&code)) kill(pid_, SIGTERM);
    // There is no time limit on this path; `graceMs` applies only to the signals below.
    return Wait();
  }
  if (TryWait(&code)) {
    if (ownGroup_) kill(-pid_, SIGKILL);  // what the program left behind in its group
    return code;
  }
  auto signal = [this](int sig) {
    // A negative pid addresses the whole group; the program alone is signalled when it has no
    // group of its own or the group cannot be reached.
    if (!ownGroup_ || kill(-pid_, sig) != 0) kill(pid_, sig);
  };
  signal(SIGTERM);
  const uint32_t start = TickCount();
  while (!TryWait(&code) && TickCount() - start < static_cast<uint32_t>(graceMs)) SleepMs(10);
  signal(SIGKILL);
  // When the loop above already saw the end, this returns the cached code without another waitpid.
  code = Wait();
  if (ownGroup_) kill(-pid_, SIGKILL);  // whatever is left of the group
  return code;
}

int StartProcess(const LaunchSpec& spec, Process* out) {
  // Clears `out` first, so after a failed or detached start it holds no earlier program.
  if (out) *out = Process();
  if (spec.program.empty()) return ENOENT;
  // Refuses before any pipe or process exists when a caller other than root asks for another
  // account.
  if (spec.user && geteuid() != 0 && spec.user->uid != geteuid()) return EPERM;

  // Everything the child needs is built here, because memory allocation is not allowed in the
  // child of a threaded process before its exec.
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
  // The exec closes the write end in the child, so success reaches the parent as end of file and
  // failure as an errno value.
  if (pipe2(fds, O_CLOEXEC) != 0) return errno;
  // Control channel: input[0] and output[1] become the child's standard
  // input and output; the caller keeps input[1] and output[0].
  int input[2] = {-1, -1}, output[2] = {-1, -1};
  auto closeAll = [&] {
    for (int fd : {fds[0], fds[1], input[0], input[1], output[0], output[1]})
      if (fd >= 0) close(fd);
  };
  if (spec.controlChannel && !spec.detached && (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0)) {
    // errno is saved first because the close calls may change it.
    const int err = errno;
    closeAll();
    return err;
  }
  const pid_t pid = fork();
  if (pid < 0) {
    const int err = errno;
    closeAll();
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
    // A detached program asks for no group here, since setsid has already moved it out of the
    // caller's session and group.
    ExecChild(fds[1], spec.user, dir, argv.data(), envp.data(), spec.ownGroup && !spec.detached, input[0], output[1]);
  }
  // The parent must drop its own write end, or the read below would never see end of file.
  close(fds[1]);
  if (input[0] >= 0) close(input[0]);
  if (output[1] >= 0) close(output[1]);
  // A cancel byte written after the program ended must not end the caller.
  if (input[1] >= 0) signal(SIGPIPE, SIG_IGN);
  int err = 0;
  ssize_t n;
  do {
    n = read(fds[0], &err, sizeof(err));
  } while (n < 0 && errno == EINTR);
  close(fds[0]);
  // Zero bytes mean that the exec closed the pipe; only a complete int is a reported error.
  if (n != static_cast<ssize_t>(sizeof(err))) err = 0;
  Process process(pid);
  process.ownGroup_ = spec.ownGroup && !spec.detached;
  process.cancelFd_ = input[1];
  process.statusFd_ = output[0];
  // Neither case can wait long: the intermediate child exits right after its fork, and a failed
  // child exits after writing its error.
  if (spec.detached || err) process.Wait();  // the intermediate child, or a failed start
  if (err) return err;
  // Without `out`, the local object closes its descriptors on return and leaves the program
  // running.
  if (out && !spec.detached) *out = std::move(process);
  return 0;
}

int ElevationResultFromPkexecExit(int exitCode, std::string* reason) {
  if (exitCode == 126) return kElevationCancelled;
  if (reason) {
    *reason = exitCode == 127 ? "pkexec could not authorise (no authentication agent, or not authorised)"
                              : "pkexec ended with code " + std::to_string(exitCode) + " before the program started";
  }
  return kElevationUnavailable;
}

// `spec` is taken by value because it is rewritten here for pkexec.
int StartElevated(LaunchSpec spec, Process* out, std::string* reason) {
  if (out) *out = Process();
  if (IsRoot()) return StartProcess(spec, out);
  const std::string pkexec = TestSetting("QM_PKEXEC").value_or(kPkexec);
  if (access(pkexec.c_str(), X_OK) != 0) {
    if (reason) *reason = "no pkexec at " + pkexec + " (" + std::strerror(errno) + ")";
    return kElevationUnavailable;
  }
  // The program becomes pkexec's first argument: /opt/tool with -x turns into pkexec /opt/tool -x.
  // This must come before the next line overwrites the name.
  spec.args.insert(spec.args.begin(), spec.program);
  spec.program = pkexec;
  return StartProcess(spec, out);
}

}  // namespace platform
