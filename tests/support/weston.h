#pragma once
// A Wayland compositor for tests: a headless Weston with a runtime folder
// and socket of its own, stopped with the object.

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace qmtest {

class Weston {
 public:
  // `runtime` is a fresh folder for the compositor's socket; its output goes
  // to `log`.
  Weston(const std::string& runtime, const std::string& log) {
    mkdir(runtime.c_str(), 0700);
    chmod(runtime.c_str(), 0700);
    const std::string socketName = "qm-wayland-test";
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlive the test
      setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
      unsetenv("WAYLAND_DISPLAY");
      unsetenv("DISPLAY");
      const std::string logArg = "--log=" + log, socketArg = "--socket=" + socketName;
      execlp("weston", "weston", "--backend=headless-backend.so", "--shell=kiosk-shell.so", "--idle-time=0",
             socketArg.c_str(), logArg.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // The socket is there once the compositor listens; a client that comes
    // before its first turn of the event loop waits in the queue.
    const std::string path = runtime + "/" + socketName;
    for (int i = 0; i < 600 && pid_ > 0; ++i) {
      struct stat st {};
      if (stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
        socket_ = path;
        break;
      }
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~Weston() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  Weston(const Weston&) = delete;
  Weston& operator=(const Weston&) = delete;
  // The compositor's socket as an absolute path (a WAYLAND_DISPLAY value),
  // or empty when it did not start.
  const std::string& socket() const { return socket_; }

 private:
  pid_t pid_ = -1;
  std::string socket_;
};

}  // namespace qmtest
