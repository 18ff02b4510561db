/*
 * Helpers that give tests temporary directories, mounts, environment changes and child processes.
 * The classes undo their work in their destructors, so the order of declaration sets the order of
 * cleanup. Children start through SpawnTied, which has them killed when the test process dies.
 * Child keeps one running until it is killed, while RunProgram waits for the end and returns an
 * exit code.
 */
#include "tests/support/test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

extern char** environ;

namespace qmtest {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/qmtest-XXXXXX";
  // mkdtemp writes the final name over the X characters, so it needs a writable buffer with a
  // closing NUL.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

TempDir::~TempDir() {
  std::error_code ec;
  // A test may have taken rights away from its directories, and without them the content cannot be
  // listed or deleted. The error_code forms keep the destructor from throwing.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Rights are given back when a directory is visited, before the next increment tries to open
    // it.
    if (it->is_directory(ec)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    }
  }
  std::filesystem::remove_all(path_, ec);
}

// On failure error_ holds the reason and mounted_ stays false, which turns Remount and the
// destructor into no-ops.
Tmpfs::Tmpfs(uint64_t sizeBytes, bool readOnly) : size_(sizeBytes) {
  if (geteuid() != 0) {
    error_ = "mounting a tmpfs needs root";
    return;
  }
  const std::string options = "size=" + std::to_string(size_) + ",mode=0777";
  if (mount("tmpfs", dir_.path().c_str(), "tmpfs", readOnly ? MS_RDONLY : 0, options.c_str()) != 0) {
    error_ = std::string("mount tmpfs: ") + std::strerror(errno);
    return;
  }
  mounted_ = true;
}

Tmpfs::~Tmpfs() {
  // A detached unmount works even while a file there is still open. It comes before dir_ is
  // destroyed, which then removes the bare mount point.
  if (mounted_) umount2(dir_.path().c_str(), MNT_DETACH);
}

bool Tmpfs::Remount(bool readOnly) {
  if (!mounted_) return false;
  const std::string options = "size=" + std::to_string(size_) + ",mode=0777";
  return mount("tmpfs", dir_.path().c_str(), "tmpfs", MS_REMOUNT | (readOnly ? MS_RDONLY : 0), options.c_str()) == 0;
}

// had_ tells a variable that was unset from one that was empty. Objects for the same name must end
// in reverse order, or an older value is put back too early.
ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  if (const char* old = std::getenv(name)) {
    had_ = true;
    // Copied into a string, because the setenv below may invalidate the pointer from getenv.
    old_ = old;
  }
  if (value) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  if (had_) {
    setenv(name_.c_str(), old_.c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

// A file that cannot be opened gives an empty string, the same as an empty file; callers that poll
// rely on this.
std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool FileExists(const std::string& path) { return std::filesystem::exists(path); }

bool WaitUntil(const std::function<bool()>& done, int limitMs) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  // The condition is tested before the clock, so one that already holds succeeds even with a limit
  // of 0.
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::string BuiltProgram(const std::string& relative) { return std::string(QM_BUILD_DIR) + "/" + relative; }

pid_t SpawnTied(char* const argv[], char* const envp[], int stdoutFd) {
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid != 0) return pid;
  // The kernel sends this signal when the thread that forked ends, so that thread must outlive the
  // child. If the parent died before this call no signal comes, hence the check that follows.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(127);  // the parent is already gone
  // The copy made by dup2 stays open over exec, while the pipe's own descriptors close if they
  // were opened with O_CLOEXEC.
  if (stdoutFd >= 0 && dup2(stdoutFd, STDOUT_FILENO) < 0) _exit(127);
  if (envp) {
    // execve does not search PATH, so a caller that passes an environment must give a path in
    // argv[0].
    execve(argv[0], argv, envp);
  } else {
    execvp(argv[0], argv);
  }
  // _exit skips the exit handlers and buffered output that the child copied from the test process.
  _exit(127);
}

Child::Child(const std::vector<std::string>& argv, const std::string& marker) {
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (std::string& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return;
  const pid_t pid = SpawnTied(argp.data(), environ, out[1]);
  if (pid > 0) pid_ = pid;
  // With the parent's copy of the write end closed, read reports the end once the child's side is
  // closed.
  close(out[1]);
  out_ = out[0];
  char buffer[256];
  // At most 300 polls of 100 ms, about 30 seconds for a silent child. An empty marker is found at
  // once, so nothing is waited for.
  for (int i = 0; i < 300 && pid_ > 0 && output_.find(marker) == std::string::npos; ++i) {
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = read(out_, buffer, sizeof buffer);
    if (n <= 0) break;
    output_.append(buffer, static_cast<size_t>(n));
  }
}

Child::~Child() {
  Kill();
  if (out_ >= 0) close(out_);
}

void Child::Kill() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  // Makes a second call do nothing, so the destructor may follow an explicit Kill.
  pid_ = -1;
}

std::vector<std::string> EnvironmentWith(const std::vector<std::string>& changes) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    const char* eq = std::strchr(*e, '=');
    if (eq) vars[std::string(*e, static_cast<size_t>(eq - *e))] = eq + 1;
  }
  for (const std::string& e : changes) {
    const size_t eq = e.find('=');
    if (eq == std::string::npos) continue;
    // "NAME=" removes the variable, so a change cannot set one to empty. Only the first equals
    // sign splits: "A=b=c" sets A to "b=c".
    if (eq + 1 == e.size()) {
      vars.erase(e.substr(0, eq));
    } else {
      vars[e.substr(0, eq)] = e.substr(eq + 1);
    }
  }
  std::vector<std::string> entries;
  for (const auto& [k, v] : vars) entries.push_back(k + "=" + v);
  return entries;
}

int RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env, std::string* out,
               int timeoutSeconds) {
  std::vector<std::string> envStrings = EnvironmentWith(env);
  std::vector<char*> envp;
  for (std::string& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (std::string& s : args) argp.push_back(s.data());
  argp.push_back(nullptr);

  int pipefd[2] = {-1, -1};
  if (out && pipe2(pipefd, O_CLOEXEC) != 0) return -1;
  const pid_t pid = SpawnTied(argp.data(), envp.data(), pipefd[1]);
  // Left open here, this end would keep the reader from ever seeing the end of the output.
  if (out) close(pipefd[1]);
  if (pid < 0) {
    if (out) close(pipefd[0]);
    return -1;
  }
  std::thread reader;
  if (out) {
    // Read while the child runs: a full pipe would otherwise block it until the time limit.
    reader = std::thread([fd = pipefd[0], out] {
      char buf[4096];
      ssize_t n;
      while ((n = read(fd, buf, sizeof(buf))) > 0) out->append(buf, static_cast<size_t>(n));
      close(fd);
    });
  }
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  for (;;) {
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The thread appends to the caller's string, so it must finish before this returns.
  if (reader.joinable()) reader.join();
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // Follows the shell's convention: a child killed at the time limit by SIGKILL, signal 9, gives
  // 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace qmtest
