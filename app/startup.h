#pragma once
// The installer's outer life: prepare the log, write the start lines, run the
// main window until it closes, tear down. The window, the information view
// and the shadow support are handed in, so the sequence runs the same with
// the real window, an offscreen host or none at all.

#include "log/log.h"

struct StartupHooks {
  // Creates and shows the information view when the debug settings ask for it.
  void (*openInfoView)() = nullptr;
  // Closes the information view; harmless when there is none.
  void (*closeInfoView)() = nullptr;
  // Receives every log text (registered as the log callback).
  LogCallback addInfoViewLine = nullptr;
  // Prepares the window shadow support.
  void (*initShadowSupport)() = nullptr;
  // Creates the setup controller, runs its window as a modal loop and
  // returns when the window has ended; destroys the controller.
  void (*runMainWindow)() = nullptr;
};

// The entry sequence. Always returns 0, whatever became of the installation.
int RunInstaller(const StartupHooks& hooks);

// Path of install.log: Documents/<company>/<product>/Log/install.log, its
// folders created. Empty when there is no Documents folder.
std::string PrepareLogPath();

// "setup_test_mode" of the debug settings is 1. Once it has been read as 1,
// the answer stays true without reading the file again.
bool IsTestMode();

inline constexpr const char kInstallerVersion[] = "1.0.6.0";
