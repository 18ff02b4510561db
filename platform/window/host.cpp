#include <mutex>

#include "platform/debug_output.h"

#include "platform/window/offscreen_host.h"
#include "platform/window/window.h"

namespace platform {

namespace {
std::mutex g_hostLock;
std::unique_ptr<WindowHost>& HostSlot() {
  static auto* slot = new std::unique_ptr<WindowHost>();
  return *slot;
}
}  // namespace

WindowHost& GetWindowHost() {
  std::lock_guard<std::mutex> hold(g_hostLock);
  auto& slot = HostSlot();
  if (!slot) {
    slot = CreateGtkHost();
    if (!slot) {
      DebugOutput("window layer: no display could be opened; windows are kept offscreen\n");
      slot = std::make_unique<OffscreenHost>();
    }
  }
  return *slot;
}

void SetWindowHost(std::unique_ptr<WindowHost> host) {
  std::lock_guard<std::mutex> hold(g_hostLock);
  HostSlot() = std::move(host);
}

#ifndef QM_HAVE_GTK
// Built without the GTK host (QM_GUI off): windows live offscreen only.
std::unique_ptr<WindowHost> CreateGtkHost() { return nullptr; }
#endif

}  // namespace platform
