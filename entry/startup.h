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
  // Tells the user that the installer is already running (a second copy of
  // this user's installer ends after it; nothing else of it runs).
  void (*showAlreadyRunning)() = nullptr;
};

// The entry sequence. Always returns 0, whatever became of the installation.
// One installer per user runs at a time: the lock InstallerLockName() names
// is held from the start lines to the end. A second copy logs
// "Another installer is already running (lock PATH): this one ends.", calls
// showAlreadyRunning and returns 0 without the information view, the shadow
// support or the main window; it downloads, deletes and runs nothing. When
// the lock cannot be used at all the run goes on, with the reason logged.
int RunInstaller(const StartupHooks& hooks);

// "setup-" and the product name: the name of the one-installer-per-user lock.
std::string InstallerLockName();

// Path of install.log: Documents/<company>/<product>/Log/install.log, its
// folders created. Empty when there is no Documents folder.
std::string PrepareLogPath();

// "setup_test_mode" of the debug settings is 1. Once it has been read as 1,
// the answer stays true without reading the file again.
bool IsTestMode();

inline constexpr const char kInstallerVersion[] = "1.0.6.0";
