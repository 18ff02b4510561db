/*
 * Keeps the process's single window host and its display-lost handler, each in a slot behind its
 * own mutex. InitWindowHost fills an empty host slot through CreateGtkHost, while SetWindowHost
 * replaces whatever is there. Either must leave a host in place before GetWindowHost runs.
 */
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/window/window.h"

namespace platform {

namespace {
std::mutex g_hostLock;
std::mutex g_lostLock;
// The function object is never deleted, so code still running during process exit finds it intact.
std::function<void()>& LostSlot() {
  static auto* slot = new std::function<void()>();
  return *slot;
}
std::unique_ptr<WindowHost>& HostSlot() {
  static auto* slot = new std::unique_ptr<WindowHost>();
  return *slot;
}
}  // namespace

void SetDisplayLostHandler(std::function<void()> handler) {
  std::lock_guard<std::mutex> hold(g_lostLock);
  LostSlot() = std::move(handler);
}

// Returns a copy, so the caller runs the handler without g_lostLock held.
std::function<void()> DisplayLostHandler() {
  std::lock_guard<std::mutex> hold(g_lostLock);
  return LostSlot();
}

bool InitWindowHost(std::string* error) {
  std::lock_guard<std::mutex> hold(g_hostLock);
  auto& slot = HostSlot();
  // A host already in place counts as success, so repeated calls are harmless.
  if (slot) return true;
  std::string reason;
  slot = CreateGtkHost(&reason);
  if (!slot && error) *error = reason;
  return slot != nullptr;
}

WindowHost& GetWindowHost() {
  std::lock_guard<std::mutex> hold(g_hostLock);
  auto& slot = HostSlot();
  if (!slot) {
    // A window made here would be one nobody sees, or one on a display the
    // program never checked: both are faults of the caller.
    std::fputs("window layer: no window host; InitWindowHost must succeed before windows are used\n", stderr);
    std::abort();
  }
  return *slot;
}

void SetWindowHost(std::unique_ptr<WindowHost> host) {
  std::lock_guard<std::mutex> hold(g_hostLock);
  HostSlot() = std::move(host);
}

#ifndef QM_HAVE_GTK
std::unique_ptr<WindowHost> CreateGtkHost(std::string* error) {
  if (error) *error = "this build has no GTK window host (QM_GUI off)";
  return nullptr;
}
#endif

}  // namespace platform
