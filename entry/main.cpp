// quillmoor-setup: the online installer of Quillmoor. Its file name, its
// embedded resources and the debug settings file are its only parameters;
// the one command line it reads is that of its hand-over run mode
// (--handover, setup/package_handover.h), in which the installer, started as
// root by itself, verifies and runs the downloaded package.

#include <cstdio>
#include <filesystem>
#include <string>

#include "app/language.h"
#include "app/product_config.h"
#include "entry/startup.h"
#include "log/log.h"
#include "platform/window/window.h"
#include "setup/package_handover.h"
#include "setup/setup_window.h"
#include "system/process.h"
#include "skin/info_view.h"
#include "skin/skin_message_box.h"
#include "skin/wnd_shadow.h"

namespace {

// Opens the display once, on the thread that runs the windows. Without one
// nothing is shown and nothing is installed: the program says so and ends
// the way a window that cannot be created ends.
bool HaveDisplay() {
  static int state = -1;
  if (state < 0) {
    std::string error;
    state = platform::InitWindowHost(&error) ? 1 : 0;
    if (!state) {
      std::fprintf(stderr, "quillmoor-setup: cannot open a display: %s\n", error.c_str());
      LogMessage("Setup window not created: cannot open a display: %s", error.c_str());
    }
  }
  return state == 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (IsHandoverRun(argc, argv)) return RunPackageHandover(argc, argv);
  // The package is run by this very executable in its hand-over mode.
  std::error_code ec;
  SetHandoverProgram(std::filesystem::read_symlink("/proc/self/exe", ec).string());
  StartupHooks hooks;
  hooks.openInfoView = [] {
    if (HaveDisplay()) OpenInfoView();
  };
  hooks.closeInfoView = [] {
    if (HaveDisplay()) CloseInfoView();
  };
  hooks.addInfoViewLine = AddInfoViewLine;
  hooks.initShadowSupport = [] {
    if (HaveDisplay()) InitShadowSupportHook();
  };
  hooks.runMainWindow = [] {
    if (HaveDisplay()) RunSetupWindow();
  };
  hooks.showAlreadyRunning = [] {
    std::fprintf(stderr, "quillmoor-setup: the installer is already running\n");
    std::string error;
    if (!platform::InitWindowHost(&error)) {
      LogMessage("Already-running message not shown: cannot open a display: %s", error.c_str());
      return;
    }
    InitLanguage(GetProductName().c_str(), 0);
    MessageBoxOk(nullptr, GetProductName(), GetLangText(108), GetLangText(11));
  };
  return RunInstaller(hooks);
}
