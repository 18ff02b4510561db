#include "setup/setup_window.h"

#include <atomic>

#include "skin/wnd_shadow.h"

namespace {

std::atomic<SetupDlg*> g_setupDlg{nullptr};

// Every message first makes sure the window has its shadow, then goes to the
// controller; while no controller is held it is answered with 0.
intptr_t SetupDialogProc(platform::Window* window, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  SetupDlg* dlg = g_setupDlg.load();
  if (!dlg) return 0;
  if (msg != platform::kMsgDestroy) EnsureWindowShadow(window);
  return dlg->DialogProc(window, msg, wParam, lParam);
}

}  // namespace

SetupDlg* CurrentSetupDlg() { return g_setupDlg.load(); }

void RunSetupDialog(SetupDlg& dlg) {
  g_setupDlg.store(&dlg);
  RunModalDialog(SetupDialogTemplate(), nullptr, SetupDialogProc);
  g_setupDlg.store(nullptr);
}

void RunSetupWindow(const SetupTiming& timing, const std::string& modulePath) {
  auto dlg = std::make_unique<SetupDlg>();
  dlg->timing = timing;
  dlg->modulePath = modulePath;
  RunSetupDialog(*dlg);
}
