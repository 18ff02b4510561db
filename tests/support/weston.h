#pragma once
// A Wayland compositor for tests, with a runtime folder and socket of its
// own, stopped with the object: a headless Weston, or a Weston desktop in a
// window of an X server (Xvfb) of the test's.
//
// The desktop form is the one that can be used and photographed: Weston's
// X11 back end has a seat (the X server's keyboard and pointer, driven with
// xdotool), and its screenshot protocol shows what the output shows. The
// headless back end of Weston 10 has no seat (GTK then warns that it has no
// keyboard) and its screenshots came out black even for Weston's own
// sample clients.

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"

namespace qmtest {

class Weston {
 public:
  // The desktop's colour where no window is: the shadow darkens it.
  static constexpr uint32_t kDesktopColour = 0xB8C4D0;

  // A headless compositor. `runtime` is a fresh folder for the compositor's
  // socket; its output goes to `log`.
  Weston(const std::string& runtime, const std::string& log) : runtime_(runtime) {
    Start(log, {"--backend=headless-backend.so", "--shell=kiosk-shell.so"}, "");
  }
  // A desktop (Weston's desktop shell on a plain background, no panel, no
  // animations) of `width` x `height` in a window at the top left of the X
  // server `xDisplay`, whose screenshots a test may take.
  Weston(const std::string& runtime, const std::string& log, const std::string& xDisplay, int width, int height)
      : runtime_(runtime) {
    mkdir(runtime.c_str(), 0700);
    const std::string config = runtime + "/weston.ini";
    char colour[16];
    std::snprintf(colour, sizeof colour, "0xff%06x", kDesktopColour);
    WriteFileBytes(config, std::string("[shell]\nbackground-color=") + colour +
                               "\npanel-position=none\nlocking=false\nanimation=none\nclose-animation=none\n"
                               "startup-animation=none\nfocus-animation=none\n");
    // Pixman draws exactly what the clients drew; --debug allows the
    // screenshot protocol.
    Start(log,
          {"--backend=x11-backend.so", "--use-pixman", "--debug", "--config=" + config,
           "--width=" + std::to_string(width), "--height=" + std::to_string(height)},
          xDisplay);
  }
  // Takes a picture of the whole output through the compositor
  // (weston-screenshooter) and saves it as the PNG file `path`. False when
  // none was taken.
  bool Screenshot(const std::string& path) const {
    // The tool names its file by the second it took it, in the folder it
    // runs in: a fresh folder per picture.
    const std::string folder = path + ".taking";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const int status = RunProgram({"/bin/sh", "-c", "cd \"$0\" && exec weston-screenshooter 2>/dev/null", folder},
                                  {"WAYLAND_DISPLAY=" + socket_, "XDG_RUNTIME_DIR=" + runtime_}, nullptr, 30);
    bool taken = false;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
      if (status == 0 && entry.path().extension() == ".png") {
        std::filesystem::rename(entry.path(), path, ec);
        taken = !ec;
      }
    }
    std::filesystem::remove_all(folder, ec);
    return taken;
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
  void Start(const std::string& log, std::vector<std::string> args, const std::string& xDisplay) {
    mkdir(runtime_.c_str(), 0700);
    chmod(runtime_.c_str(), 0700);
    const std::string socketName = "qm-wayland-test";
    args.insert(args.begin(), "weston");
    args.insert(args.end(), {"--idle-time=0", "--socket=" + socketName, "--log=" + log});
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The compositor's environment is made here: the test's other threads
    // may hold the allocator's or the environment's lock at the fork, so
    // the child only execs.
    std::vector<std::string> env =
        EnvironmentWith({"XDG_RUNTIME_DIR=" + runtime_, "WAYLAND_DISPLAY=", "DISPLAY=" + xDisplay});
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlive the test
      execvpe("weston", argv.data(), envp.data());
      _exit(127);
    }
    // The socket is there once the compositor listens; a client that comes
    // before its first turn of the event loop waits in the queue.
    const std::string path = runtime_ + "/" + socketName;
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
  std::string runtime_;
  pid_t pid_ = -1;
  std::string socket_;
};

}  // namespace qmtest
