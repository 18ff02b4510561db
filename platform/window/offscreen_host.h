#pragma once
// The window layer without a display: windows, messages, timers, widgets and
// frames live in memory. Tests inject input through the windows' messages
// and read what a window shows as pixels.

#include <chrono>
#include <functional>
#include <map>

#include "platform/window/window_base.h"

namespace platform {

class OffscreenHost;

// A window of the offscreen host, with what a test wants to see of it.
class OffscreenWindow : public detail::WindowBase {
 public:
  OffscreenWindow(OffscreenHost* host, const WindowOptions& options, MessageProc proc);

  Rect GetWindowRect() const override;
  void Move(int x, int y, int width, int height) override;
  void Show() override;
  void Hide() override;
  void Minimize() override;
  void Restore() override;
  bool IsVisible() const override { return visible_; }
  bool IsMinimized() const override { return minimized_; }
  void SetTitle(const std::string& title) override { title_ = title; }
  const std::string& title() const { return title_; }
  void SetTimer(int id, int intervalMs) override;
  void KillTimer(int id) override;
  void Invalidate() override {}
  void BeginMoveDrag(int screenX, int screenY) override;
  void SetCapture() override { capture_ = true; }
  void ReleaseCapture() override { capture_ = false; }
  bool HasCapture() const override { return capture_; }
  Widget* CreateWidget(Widget::Kind kind, const Rect& rect, const std::string& text, int commandId) override;
  void Destroy() override;
  // Takes the host's scale (see OffscreenHost::SetScale).
  void TakeScale(int scale) { ChangeScale(scale); }

  // Drags started on this window, and the screen point of the last one.
  int dragCount() const { return dragCount_; }
  int lastDragX() const { return lastDragX_; }
  int lastDragY() const { return lastDragY_; }
  const std::vector<std::unique_ptr<Widget>>& widgets() const { return widgets_; }
  // Clicks a push button widget: its command reaches the window.
  void ClickWidget(Widget* widget);

 private:
  OffscreenHost* offscreen_;
  Rect rect_;
  std::string title_;
  std::atomic<bool> visible_{false};
  std::atomic<bool> minimized_{false};
  bool capture_ = false;
  int dragCount_ = 0;
  int lastDragX_ = 0;
  int lastDragY_ = 0;
  std::vector<std::unique_ptr<Widget>> widgets_;
  std::map<Widget*, int> commandIds_;
};

class OffscreenHost : public detail::HostBase {
 public:
  explicit OffscreenHost(int screenWidth = 1280, int screenHeight = 1024, bool composited = true);
  const char* Name() const override { return "offscreen"; }

  Window* CreateWindow(const WindowOptions& options, MessageProc proc) override;
  intptr_t RunModal(Window* window) override;
  void PostTask(std::function<void()> task) override;
  int ScreenWidth() const override { return screenWidth_; }
  int ScreenHeight() const override { return screenHeight_; }
  bool IsComposited() const override { return composited_; }
  void SetComposited(bool on) { composited_ = on; }
  // Device pixels per window pixel of the windows (a high-density screen
  // when 2): new windows start at it, and the windows that exist take it as
  // a window does that moves to such a screen (kMsgScaleChanged). Window
  // thread.
  void SetScale(int scale);
  int scale() const { return scale_; }
  std::optional<std::string> ChooseFolder(Window* owner, const std::string& title,
                                          const std::string& initialFolder, const std::string& acceptText = {},
                                          const std::string& cancelText = {}) override;
  // The answer the next folder choice gives (nullopt: cancelled).
  void SetFolderAnswer(std::optional<std::string> answer) { folderAnswer_ = std::move(answer); }
  // What the last folder choice showed: its title, the folder it started in
  // (after the walk to an existing ancestor) and its two button texts.
  struct FolderRequest {
    int count = 0;  // choices asked so far
    std::string title, startFolder, acceptText, cancelText;
  };
  FolderRequest LastFolderRequest() const { return folderRequest_; }
  Image CaptureScreen(const Rect& rect) override;

  // Runs queued messages and due timers on the window thread until done()
  // is true or timeoutMs passed; returns done(). Window thread only.
  bool Pump(const std::function<bool()>& done, int timeoutMs);
  // Waits (any thread) until a window for which match() is true exists, at
  // most timeoutMs; returns it or null.
  Window* WaitForWindow(const std::function<bool(Window*)>& match, int timeoutMs);

 private:
  friend class OffscreenWindow;
  using Clock = std::chrono::steady_clock;
  struct Timer {
    Clock::time_point due;
    int intervalMs;
  };
  // Runs one task or the due timers, waiting at most until `until`.
  void RunOnce(Clock::time_point until);

  int screenWidth_;
  int screenHeight_;
  bool composited_;
  int scale_ = 1;
  std::optional<std::string> folderAnswer_;
  FolderRequest folderRequest_;
  std::mutex queueLock_;
  std::condition_variable queueChanged_;
  std::deque<std::function<void()>> tasks_;
  std::map<std::pair<uint64_t, int>, Timer> timers_;  // window thread only
};

}  // namespace platform
