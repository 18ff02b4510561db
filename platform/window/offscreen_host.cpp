/*
 * Runs windows entirely in memory, turning calls such as Move and Show into the messages a window
 * procedure expects. The host's loop is RunOnce, which serves one due timer or one queued task per
 * call; RunModal and Pump repeat it until their condition holds. Other threads hand in work
 * through PostTask, which wakes the loop. Windows keep their timers in the host's map, keyed by
 * window id and timer id, and Destroy removes them. CaptureScreen composes a picture from the
 * windows' shown images.
 */
#include "platform/window/offscreen_host.h"

#include <algorithm>

#include "platform/folders.h"
#include "platform/window/memory_widget.h"

namespace platform {

using detail::MemoryWidget;

OffscreenWindow::OffscreenWindow(OffscreenHost* host, const WindowOptions& options, MessageProc proc)
    : WindowBase(host, options, std::move(proc)),
      offscreen_(host),
      rect_{0, 0, std::max(options.width, 1), std::max(options.height, 1)},
      title_(options.title) {
  SetInitialScale(host->scale());
}

Rect OffscreenWindow::GetWindowRect() const { return rect_; }

// Position and size are stored before any message goes out, so a procedure that asks for the
// rectangle already sees the new one. A move without a size change sends no size or paint message.
void OffscreenWindow::Move(int x, int y, int width, int height) {
  const bool moved = x != rect_.left || y != rect_.top;
  const bool sized = width != rect_.Width() || height != rect_.Height();
  rect_ = Rect{x, y, x + width, y + height};
  ResizeShown(width, height);
  if (moved) Dispatch(kMsgMove, 0, PackPoint(x, y));
  if (sized) {
    Dispatch(kMsgSize, minimized_ ? kSizeMinimized : kSizeRestored, PackPoint(width, height));
    if (visible_) Dispatch(kMsgPaint, 0, 0);  // a resized window is painted again
  }
}

void OffscreenWindow::Show() {
  if (visible_) return;
  visible_ = true;
  Dispatch(kMsgShowWindow, 1, 0);
  Dispatch(kMsgPaint, 0, 0);
  offscreen_->NotifyWindowsChanged();
}

void OffscreenWindow::Hide() {
  if (!visible_) return;
  visible_ = false;
  Dispatch(kMsgShowWindow, 0, 0);
  offscreen_->NotifyWindowsChanged();
}

void OffscreenWindow::Minimize() {
  if (minimized_) return;
  minimized_ = true;
  Dispatch(kMsgSize, kSizeMinimized, 0);
}

void OffscreenWindow::Restore() {
  if (!minimized_) return;
  minimized_ = false;
  // Minimizing left rect_ untouched, so the size from before can be reported again.
  Dispatch(kMsgSize, kSizeRestored, PackPoint(rect_.Width(), rect_.Height()));
}

void OffscreenWindow::SetTimer(int id, int intervalMs) {
  // Setting a timer that already exists replaces it and restarts its interval.
  offscreen_->timers_[{this->id(), id}] =
      OffscreenHost::Timer{OffscreenHost::Clock::now() + std::chrono::milliseconds(intervalMs), intervalMs};
}

void OffscreenWindow::KillTimer(int id) { offscreen_->timers_.erase({this->id(), id}); }

void OffscreenWindow::BeginMoveDrag(int screenX, int screenY) {
  ++dragCount_;
  lastDragX_ = screenX;
  lastDragY_ = screenY;
}

// The window keeps ownership. Each widget is allocated on its own, so the returned pointer
// survives growth of the list.
Widget* OffscreenWindow::CreateWidget(Widget::Kind kind, const Rect& rect, const std::string& text, int commandId) {
  widgets_.push_back(std::make_unique<MemoryWidget>(kind, rect, text));
  commandIds_[widgets_.back().get()] = commandId;
  return widgets_.back().get();
}

void OffscreenWindow::ClickWidget(Widget* widget) {
  // Hidden, disabled or unknown widgets give no command, and a null pointer is simply not found.
  auto it = commandIds_.find(widget);
  if (it != commandIds_.end() && widget->IsVisible() && widget->IsEnabled()) Post(kMsgCommand, it->second, 0);
}

// The timers go after the destroy message, so one set while handling it is removed as well. The
// object is gone on return and must not be used again.
void OffscreenWindow::Destroy() {
  Dispatch(kMsgDestroy, 0, 0);
  for (auto it = offscreen_->timers_.begin(); it != offscreen_->timers_.end();) {
    it = it->first.first == id() ? offscreen_->timers_.erase(it) : std::next(it);
  }
  delete this;
}

OffscreenHost::OffscreenHost(int screenWidth, int screenHeight, bool composited)
    : screenWidth_(screenWidth), screenHeight_(screenHeight), composited_(composited) {}

Window* OffscreenHost::CreateWindow(const WindowOptions& options, MessageProc proc) {
  auto* w = new OffscreenWindow(this, options, std::move(proc));
  w->Attach();
  w->Dispatch(kMsgCreate, 0, 0);
  return w;
}

intptr_t OffscreenHost::RunModal(Window* window) {
  if (!IsWindowThread()) {
    intptr_t r = 0;
    // The result is written through a reference to this stack frame, so the call relies on the
    // task finishing before it returns.
    RunOnWindowThread([&] { r = RunModal(window); });
    return r;
  }
  auto* w = static_cast<OffscreenWindow*>(window);
  // Clears the end mark of an earlier run, which would otherwise stop the loop at once. The window
  // has to outlive the loop, since ended() and result() are read from it.
  w->ResetEnded();
  w->Show();
  while (!w->ended()) RunOnce(Clock::now() + std::chrono::hours(1));
  return w->result();
}

void OffscreenHost::PostTask(std::function<void()> task) {
  std::lock_guard<std::mutex> hold(queueLock_);
  tasks_.push_back(std::move(task));
  queueChanged_.notify_all();
}

void OffscreenHost::RunOnce(Clock::time_point until) {
  auto now = Clock::now();
  // Looks for a due timer and meanwhile shortens the wait to the earliest one still pending. When
  // that wait runs out the call returns, and the timer fires on the next call.
  for (auto& [key, timer] : timers_) {
    if (timer.due <= now) {
      // Counted from now, so missed ticks do not pile up: a 100 ms timer served 350 ms late sends
      // one message and is next due in 100 ms.
      timer.due = now + std::chrono::milliseconds(timer.intervalMs);
      const uint64_t windowId = key.first;
      const int timerId = key.second;
      // Looked up by id, so a timer whose window is no longer found sends nothing.
      if (auto* w = static_cast<OffscreenWindow*>(Find(windowId))) w->Dispatch(kMsgTimer, timerId, 0);
      return;  // the timer may have changed the timer map
    }
    until = std::min(until, timer.due);
  }
  std::function<void()> task;
  {
    std::unique_lock<std::mutex> hold(queueLock_);
    queueChanged_.wait_until(hold, until, [this] { return !tasks_.empty(); });
    if (tasks_.empty()) return;
    task = std::move(tasks_.front());
    tasks_.pop_front();
  }
  // Runs with the queue unlocked, so a task may itself call PostTask without deadlock.
  task();
}

bool OffscreenHost::Pump(const std::function<bool()>& done, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (Clock::now() >= deadline) return done();
    // Waits in slices of at most 50 ms, so a condition changed without a queued task is still
    // noticed.
    RunOnce(std::min(deadline, Clock::now() + std::chrono::milliseconds(50)));
  }
  return true;
}

// The predicate runs with windowsLock_ held and must not take that lock itself. This only waits
// and runs no tasks or timers; null means no match came in time.
Window* OffscreenHost::WaitForWindow(const std::function<bool(Window*)>& match, int timeoutMs) {
  std::unique_lock<std::mutex> hold(windowsLock_);
  Window* found = nullptr;
  windowsChanged_.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] {
    for (auto& [id, w] : windows_) {
      if (match(w)) {
        found = w;
        return true;
      }
    }
    return false;
  });
  return found;
}

// Shows nothing: it records the request, with defaults for empty button texts, and returns the
// preset folderAnswer_ at once.
std::optional<std::string> OffscreenHost::ChooseFolder(Window*, const std::string& title,
                                                      const std::string& initialFolder, const std::string& acceptText,
                                                      const std::string& cancelText) {
  folderRequest_.count++;
  folderRequest_.title = title;
  folderRequest_.startFolder = NearestExistingFolder(initialFolder).value_or("");
  folderRequest_.acceptText = acceptText.empty() ? "OK" : acceptText;
  folderRequest_.cancelText = cancelText.empty() ? "Cancel" : cancelText;
  return folderAnswer_;
}

void OffscreenHost::SetScale(int scale) {
  if (scale < 1) return;
  scale_ = scale;
  // A procedure may close windows on the way: each is looked up again.
  std::vector<uint64_t> ids;
  // Ids are collected first because the pointers could dangle once a procedure closes a window.
  for (Window* w : Windows()) ids.push_back(static_cast<OffscreenWindow*>(w)->id());
  for (uint64_t id : ids) {
    if (auto* w = static_cast<OffscreenWindow*>(Find(id))) w->TakeScale(scale);
  }
}

// Windows are copied in the order Windows() gives, so later ones cover earlier ones. A window at x
// = 100 lands at 60 when the captured rectangle starts at 40, and uncovered areas stay zero.
Image OffscreenHost::CaptureScreen(const Rect& rect) {
  Image out(rect.Width(), rect.Height(), Image::Format::kRgb24, scale_);
  for (Window* w : Windows()) {
    if (!w->IsVisible() || w->IsMinimized() || w->kind() == WindowKind::kShadow) continue;
    const Rect r = w->GetWindowRect();
    Image shown = w->Shown();
    CopyPixels(out, r.left - rect.left, r.top - rect.top, shown, 0, 0, shown.Width(), shown.Height());
  }
  return out;
}

}  // namespace platform
