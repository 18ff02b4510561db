/*
 * Moves work from other threads onto the window thread and keeps the frame, picture and accessible
 * items a window last showed. Send, Post and PressKey carry a window's id instead of its pointer;
 * the task looks it up with Find, so a message whose window has gone is dropped. Messages reach
 * the procedure through Dispatch, which can be entered again from inside itself. Attach has to
 * come before the first message, because until then id_ is 0, a value Register never hands out.
 */
#include "platform/window/window_base.h"

#include <algorithm>
#include <memory>

namespace platform::detail {

void HostBase::RunOnWindowThread(const std::function<void()>& task) {
  // A call already on the window thread runs the task in place; posting it and waiting would block
  // the very thread that has to run it.
  if (IsWindowThread()) {
    task();
    return;
  }
  // The completion state is shared with the task, so the waiter may go as
  // soon as it sees `done` while the window thread still holds the state.
  struct Completion {
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
  };
  auto completion = std::make_shared<Completion>();
  // The task is captured by reference because this call does not return until it has run; the
  // completion is captured by value to outlive the wait.
  PostTask([&task, completion] {
    task();
    std::lock_guard<std::mutex> hold(completion->lock);
    completion->done = true;
    completion->changed.notify_all();
  });
  std::unique_lock<std::mutex> hold(completion->lock);
  completion->changed.wait(hold, [&] { return completion->done; });
}

std::vector<Window*> HostBase::Windows() const {
  std::lock_guard<std::mutex> hold(windowsLock_);
  std::vector<Window*> out;
  for (auto& [id, w] : windows_) out.push_back(w);
  return out;
}

uint64_t HostBase::Register(WindowBase* window) {
  std::lock_guard<std::mutex> hold(windowsLock_);
  const uint64_t id = nextId_++;
  windows_[id] = window;
  windowsChanged_.notify_all();
  return id;
}

void HostBase::Unregister(uint64_t id) {
  std::lock_guard<std::mutex> hold(windowsLock_);
  // Erasing an id that is not there does nothing, which covers a window destroyed before Attach,
  // whose id_ is still 0.
  windows_.erase(id);
  windowsChanged_.notify_all();
}

void HostBase::NotifyWindowsChanged() {
  std::lock_guard<std::mutex> hold(windowsLock_);
  windowsChanged_.notify_all();
}

WindowBase* HostBase::Find(uint64_t id) const {
  std::lock_guard<std::mutex> hold(windowsLock_);
  auto it = windows_.find(id);
  return it == windows_.end() ? nullptr : it->second;
}

WindowBase::WindowBase(HostBase* host, const WindowOptions& options, MessageProc proc)
    : host_(host), options_(options), proc_(std::move(proc)) {
  shown_ = Image(std::max(options.width, 1), std::max(options.height, 1));
}

void WindowBase::Attach() { id_ = host_->Register(this); }

WindowBase::~WindowBase() { host_->Unregister(id_); }

intptr_t WindowBase::Dispatch(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  // The procedure may destroy this window: what is needed afterwards is
  // copied first, and the window is looked up again before it is touched.
  const uint64_t self = id_;
  HostBase* host = host_;
  // The copy keeps the running procedure alive when it calls Subclass and proc_ is replaced under
  // it.
  MessageProc proc = proc_;
  intptr_t r = proc ? proc(this, msg, wParam, lParam) : 0;
  // The order of the tests matters: options_ belongs to the window, so it is read after Find has
  // confirmed that the window is still there.
  if (msg == kMsgClose && r == 0 && host->Find(self) == this && options_.kind != WindowKind::kShadow) {
    Dispatch(kMsgCommand, kCommandCancel, 0);
  }
  return r;
}

intptr_t WindowBase::Send(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  intptr_t r = 0;
  const uint64_t self = id_;
  HostBase* host = host_;
  host->RunOnWindowThread([&] {
    // r keeps its 0 when the window has gone. Capturing it by reference works because
    // RunOnWindowThread waits for the task.
    if (WindowBase* w = host->Find(self)) r = w->Dispatch(msg, wParam, lParam);
  });
  return r;
}

void WindowBase::Post(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  const uint64_t self = id_;
  HostBase* host = host_;
  host->PostTask([host, self, msg, wParam, lParam] {
    if (WindowBase* w = host->Find(self)) w->Dispatch(msg, wParam, lParam);
  });
}

MessageProc WindowBase::Subclass(MessageProc proc) {
  // Dispatch calls proc_ alone, so the new procedure has to call the returned one itself to keep
  // the earlier handling.
  MessageProc old = std::move(proc_);
  proc_ = std::move(proc);
  return old;
}

// Only what changed is copied and shown again.
void WindowBase::Present(const Image& frame, int sx, int sy, int w, int h, int dx, int dy) {
  Rect changed;
  {
    std::lock_guard<std::mutex> hold(shownLock_);
    changed = CopyChangedPixels(shown_, dx, dy, frame, sx, sy, w, h);
  }
  if (changed.Width() > 0 && changed.Height() > 0) RequestRedraw(changed);
}

// The changed areas are shown again while shownLock_ is held, as they are
// gathered under it; the host's redraw request takes only its own lock.
void WindowBase::PresentAreas(const Image& frame, const std::vector<Rect>& areas) {
  std::lock_guard<std::mutex> hold(shownLock_);
  changedAreas_.clear();
  for (const Rect& a : areas) {
    const Rect changed = CopyChangedPixels(shown_, a.left, a.top, frame, a.left, a.top, a.Width(), a.Height());
    if (changed.Width() > 0 && changed.Height() > 0) changedAreas_.push_back(changed);
  }
  if (!changedAreas_.empty()) RequestRedraw(changedAreas_);
}

void WindowBase::RequestRedraw(const std::vector<Rect>& areas) {
  if (areas.empty()) return;
  // The union starts from the first area, not from an empty rectangle, which would pull in the
  // origin. Areas spanning 10..20 and 50..60 across give 10..60, including the unchanged gap.
  Rect all = areas.front();
  for (const Rect& a : areas) {
    all = {std::min(all.left, a.left), std::min(all.top, a.top), std::max(all.right, a.right),
           std::max(all.bottom, a.bottom)};
  }
  RequestRedraw(all);
}

Image WindowBase::Shown() const {
  std::lock_guard<std::mutex> hold(shownLock_);
  return shown_.Clone();
}

void WindowBase::SetTranslucentPicture(Image picture) {
  {
    std::lock_guard<std::mutex> hold(shownLock_);
    translucent_ = std::move(picture);
  }
  // The lock is released first, so an override that reads the picture through TranslucentPicture
  // does not lock shownLock_ twice on one thread.
  RequestRedraw();
}

Image WindowBase::TranslucentPicture() const {
  std::lock_guard<std::mutex> hold(shownLock_);
  return translucent_.Clone();
}

bool WindowBase::DispatchKey(Key key, bool shift) {
  const uint64_t self = id_;
  HostBase* host = host_;
  if (Dispatch(kMsgKeyDown, key, shift ? kKeyShift : 0) != 0) return true;
  // A procedure that destroyed the window has used the key, and no command may be sent to it any
  // more.
  if (host->Find(self) != this) return true;
  if (key == kKeyEscape) {
    Dispatch(kMsgCommand, kCommandCancel, 0);
    return true;
  }
  if (key == kKeyEnter) {
    Dispatch(kMsgCommand, kCommandOk, 0);
    return true;
  }
  return false;
}

void WindowBase::PressKey(Key key, bool shift) {
  const uint64_t self = id_;
  HostBase* host = host_;
  host->PostTask([host, self, key, shift] {
    if (WindowBase* w = host->Find(self)) w->DispatchKey(key, shift);
  });
}

void WindowBase::SetAccessibleItems(std::vector<AccessibleItem> items) {
  {
    std::lock_guard<std::mutex> hold(accessibleLock_);
    if (items == accessible_) return;
    accessible_ = std::move(items);
  }
  AccessibleItemsChanged();
}

std::vector<AccessibleItem> WindowBase::AccessibleItems() const {
  std::lock_guard<std::mutex> hold(accessibleLock_);
  return accessible_;
}

void WindowBase::EndDialog(intptr_t result) {
  // The result is stored before the atomic flag, so a thread that sees ended_ set also sees this
  // result.
  result_ = result;
  ended_ = true;
}

void WindowBase::ResizeShown(int width, int height) {
  std::lock_guard<std::mutex> hold(shownLock_);
  if (width == shown_.Width() && height == shown_.Height()) return;
  Image next(std::max(width, 1), std::max(height, 1), Image::Format::kRgb24, scale_.load());
  CopyPixels(next, 0, 0, shown_, 0, 0, shown_.Width(), shown_.Height());
  shown_ = std::move(next);
}

void WindowBase::ChangeScale(int scale) {
  if (scale < 1 || scale == scale_.load()) return;
  {
    std::lock_guard<std::mutex> hold(shownLock_);
    // The scale changes under the same lock as the frame, so ResizeShown cannot build a frame at
    // the old scale in between.
    scale_ = scale;
    Image next(shown_.Width(), shown_.Height(), Image::Format::kRgb24, scale);
    CopyPixels(next, 0, 0, shown_, 0, 0, shown_.Width(), shown_.Height());
    shown_ = std::move(next);
  }
  RequestRedraw();
  const uint64_t self = id_;
  HostBase* host = host_;
  Dispatch(kMsgScaleChanged, uintptr_t(scale), 0);
  if (host->Find(self) == this && IsVisible()) Dispatch(kMsgPaint, 0, 0);
}

void WindowBase::SetInitialScale(int scale) {
  if (scale < 1) return;
  std::lock_guard<std::mutex> hold(shownLock_);
  scale_ = scale;
  // The frame is replaced by a new one without copying pixels, and no message or redraw follows,
  // unlike in ChangeScale.
  shown_ = Image(shown_.Width(), shown_.Height(), Image::Format::kRgb24, scale);
}

}  // namespace platform::detail
