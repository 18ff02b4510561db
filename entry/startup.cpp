/*
 * Runs one installer session in a fixed order: the log is set up first, then the single-installer
 * lock is tried, then the hooks run around the main window. The lock object is a local of
 * RunInstaller, so it covers the whole modal loop and is released on return. IsTestMode keeps a
 * flag that lives as long as the process.
 */
#include "entry/startup.h"

#include <atomic>

#include "app/product_config.h"
#include "platform/debug_settings.h"
#include "platform/instance_lock.h"
#include "system/files.h"
#include "system/os_info.h"

std::string PrepareLogPath() {
  std::string docs;
  // An empty path still goes to InitLog: ILog::Append then writes nothing, while the callback
  // keeps receiving the messages.
  if (!GetDocumentsFolder(&docs)) return {};
  const std::string folder = JoinPath(JoinPath(docs, FolderPairOf(GetCompanyName(), GetProductName())), "Log");
  CreateDirectories(folder);
  return JoinPath(folder, "install.log");
}

bool IsTestMode() {
  // Only a value of 1 is remembered, so until then each call reads the settings again.
  static std::atomic<bool> on{false};
  if (on.load()) return true;
  if (platform::ReadDebugSetting("setup_test_mode", 0) == 1) on.store(true);
  return on.load();
}

std::string InstallerLockName() { return "setup-" + GetProductName(); }

int RunInstaller(const StartupHooks& hooks) {
  InitLog(PrepareLogPath());
  // Set before the version line, so the callback gets that line and all later ones.
  SetLogCallback(hooks.addInfoViewLine);
  LogMessage("Setup Init. Version %s", kInstallerVersion);
  LogMessage(Is64BitSystem() ? "System Mode : x64" : "System Mode : x86");
  if (IsTestMode()) LogMessage("Test Mode : true\n");
  // Held until the installer ends: two copies of one user's installer would
  // download, run the package and start the product twice.
  platform::InstanceLock instance(InstallerLockName());
  switch (instance.state()) {
    case platform::InstanceLock::State::kHeld:
      break;
    case platform::InstanceLock::State::kHeldByOther:
      LogMessage("Another installer is already running (lock %s): this one ends.", instance.path().c_str());
      if (hooks.showAlreadyRunning) hooks.showAlreadyRunning();
      return 0;
    case platform::InstanceLock::State::kUnavailable:
      LogMessage("Single-installer lock not available (%s): a second installer would not be noticed.",
                 instance.error().c_str());
      break;
  }
  if (hooks.openInfoView) hooks.openInfoView();
  if (hooks.initShadowSupport) hooks.initShadowSupport();
  if (hooks.runMainWindow) hooks.runMainWindow();
  if (hooks.closeInfoView) hooks.closeInfoView();
  return 0;
}
