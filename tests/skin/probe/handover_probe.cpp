// qm-handover-probe: a program for ThreadSanitizer builds that hands a value
// between a std::thread and the GTK host's window thread.
//
//   qm-handover-probe race       an idle callback writes a value that a
//                                thread reads with nothing ordering the two
//                                (a relaxed flag only): a data race
//   qm-handover-probe handover   a thread writes a value and posts a task that
//                                reads it on the window thread (PostTask)
//
// Needs DISPLAY. Exits 0 when the run ended, 2 on bad arguments, 3 without a
// display; a sanitizer report ends it with the sanitizer's exit code.

#include <glib.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "platform/window/window.h"

namespace {

struct Progress {
  int percent = 0;
  char stage[16] = {};
};

Progress g_progress;
std::atomic<bool> g_written{false};
bool g_done = false;  // window thread only

void RunUntilDone() {
  while (!g_done) g_main_context_iteration(nullptr, TRUE);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc == 2 ? argv[1] : "";
  if (mode != "race" && mode != "handover") {
    std::fprintf(stderr, "usage: qm-handover-probe race|handover\n");
    return 2;
  }
  std::string error;
  std::unique_ptr<platform::WindowHost> host = platform::CreateGtkHost(&error);
  if (!host) {
    std::fprintf(stderr, "qm-handover-probe: %s\n", error.c_str());
    return 3;
  }
  platform::SetWindowHost(std::move(host));
  platform::WindowHost& windows = platform::GetWindowHost();

  int seen = -1;
  std::thread worker;
  if (mode == "race") {
    windows.PostTask([] {
      g_progress.percent = 42;
      std::strcpy(g_progress.stage, "download");
      g_written.store(true, std::memory_order_relaxed);
      g_done = true;
    });
    worker = std::thread([&seen] {
      while (!g_written.load(std::memory_order_relaxed)) std::this_thread::yield();
      seen = g_progress.percent;
    });
  } else {
    worker = std::thread([&windows, &seen] {
      g_progress.percent = 42;
      std::strcpy(g_progress.stage, "download");
      windows.PostTask([&seen] {
        seen = g_progress.percent;
        g_done = true;
      });
    });
  }
  RunUntilDone();
  worker.join();
  std::printf("seen %d\n", seen);
  return 0;
}
