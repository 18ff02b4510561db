#pragma once
// What both hosts share: the message procedure chain, Send and Post over the
// host's task queue, the shown frame, and the liveness registry that lets a
// queued message find out that its window has gone.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "platform/window/window.h"

namespace platform::detail {

class WindowBase;

class HostBase : public WindowHost {
 public:
  HostBase() : thread_(std::this_thread::get_id()) {}
  void RunOnWindowThread(const std::function<void()>& task) override;
  bool IsWindowThread() const override { return std::this_thread::get_id() == thread_; }
  std::vector<Window*> Windows() const override;

  // Registry of live windows; the id of a window never comes back.
  uint64_t Register(WindowBase* window);
  void Unregister(uint64_t id);
  WindowBase* Find(uint64_t id) const;
  // Wakes those waiting for a window to appear or change visibility.
  void NotifyWindowsChanged();

 protected:
  std::thread::id thread_;
  mutable std::mutex windowsLock_;
  std::condition_variable_any windowsChanged_;
  std::map<uint64_t, WindowBase*> windows_;
  uint64_t nextId_ = 1;
};

class WindowBase : public Window {
 public:
  WindowBase(HostBase* host, const WindowOptions& options, MessageProc proc);
  ~WindowBase() override;

  intptr_t Send(uint32_t msg, uintptr_t wParam, intptr_t lParam) override;
  void Post(uint32_t msg, uintptr_t wParam, intptr_t lParam) override;
  MessageProc Subclass(MessageProc proc) override;
  WindowKind kind() const override { return options_.kind; }
  Window* owner() const override { return options_.owner; }

  int Scale() const override { return scale_.load(); }
  void Present(const Image& frame, int sx, int sy, int w, int h, int dx, int dy) override;
  void PresentAreas(const Image& frame, const std::vector<Rect>& areas) override;
  Image Shown() const override;
  void SetTranslucentPicture(Image picture) override;
  Image TranslucentPicture() const override;

  void SetAccessibleItems(std::vector<AccessibleItem> items) override;
  std::vector<AccessibleItem> AccessibleItems() const override;
  void PressKey(Key key, bool shift) override;

  void EndDialog(intptr_t result) override;
  bool ended() const { return ended_; }
  intptr_t result() const { return result_; }
  void ResetEnded() { ended_ = false; }

  uint64_t id() const { return id_; }
  // Makes the fully built window known to the host (and to other threads).
  void Attach();
  // Runs the message through the procedure chain; window thread only. A
  // close request left to the default handling becomes kCommandCancel.
  intptr_t Dispatch(uint32_t msg, uintptr_t wParam, intptr_t lParam);
  // Offers a key to the procedure and, when it leaves the key, turns Enter
  // and Esc into their commands. True when the key was used. Window thread.
  bool DispatchKey(Key key, bool shift);

 protected:
  // Resizes the shown frame, keeping what fits.
  void ResizeShown(int width, int height);
  // Takes a new scale: what is shown is resampled to it until the next
  // frame, and the procedure gets kMsgScaleChanged and kMsgPaint. Window
  // thread; nothing happens when the scale is already this one.
  void ChangeScale(int scale);
  // The scale a window starts with, before its first message.
  void SetInitialScale(int scale);
  // Called after the shown frame or picture changed; any thread.
  virtual void RequestRedraw() {}
  // Called after the pixels of `area` (window pixels) of the shown frame
  // changed; any thread. By default the whole window is shown again.
  virtual void RequestRedraw(const Rect&) { RequestRedraw(); }
  // The same for several areas at once; by default the rectangle holding
  // them all.
  virtual void RequestRedraw(const std::vector<Rect>& areas);
  // Called after the accessible items changed; any thread.
  virtual void AccessibleItemsChanged() {}

  HostBase* host_;
  WindowOptions options_;
  uint64_t id_ = 0;
  MessageProc proc_;
  mutable std::mutex shownLock_;
  Image shown_;
  std::vector<Rect> changedAreas_;  // PresentAreas' scratch, under shownLock_
  Image translucent_;
  std::atomic<int> scale_{1};
  mutable std::mutex accessibleLock_;
  std::vector<AccessibleItem> accessible_;
  std::atomic<bool> ended_{false};
  intptr_t result_ = 0;
};

}  // namespace platform::detail
