#pragma once
// Windows of the installer. A window is a rectangle on the screen that shows
// the newest frame its painters published and turns input into messages for
// its message procedure: init, paint, mouse move, button down and up (client
// coordinates, x in the low 16 bits of lParam, y in the high 16 bits), timers
// (wParam = timer id), close and commands (low 16 bits of wParam = id).
//
// Geometry, mouse coordinates and frames are in window pixels. On a
// high-density screen a window pixel is Scale() x Scale() device pixels:
// painters compose frames at the window's scale (Image's scale) so pictures
// and text are drawn for that density; the window tells its procedure when
// its scale changes (kMsgScaleChanged) and shows the frames published after.
//
// Every window belongs to the window thread: messages run there, one at a
// time. Send() from another thread runs the message on the window thread and
// waits for its result. A modal dialog runs a nested loop on that thread; a
// modal run asked for from another thread is carried out by the window thread
// while the caller waits.
//
// Two hosts implement the layer: GTK 3 (real windows; built with QM_GUI) and
// an offscreen host that keeps everything in memory for tests.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/window/image.h"
#include "platform/window/text.h"

namespace platform {

enum WindowMessage : uint32_t {
  kMsgCreate = 1,
  kMsgDestroy,
  kMsgMove,  // lParam: x | y << 16 (window position on the screen)
  kMsgSize,  // wParam: kSizeRestored/Minimized/Maximized; lParam: w | h << 16
  kMsgPaint,
  kMsgClose,       // a close request (system close, Alt+F4); see Window
  kMsgShowWindow,  // wParam: 1 shown, 0 hidden
  kMsgEraseBackground,
  kMsgInitDialog,
  kMsgCommand,    // wParam: low 16 bits the command id; lParam: a value
  kMsgTimer,      // wParam: timer id
  kMsgMouseMove,  // wParam: kMouseLeftButton when held; lParam: x | y << 16
  kMsgLButtonDown,
  kMsgLButtonUp,
  kMsgExitSizeMove,  // a move or resize by the user ended
  kMsgCompositionChanged,
  kMsgScaleChanged,  // wParam: the window's new scale (device pixels per window pixel)
  kMsgKeyDown,        // wParam: a Key; lParam: kKeyShift when Shift is held. See Window::PressKey
  kMsgAccessiblePress,  // wParam: index of an AccessibleItem an assistive technology pressed
  // The window was destroyed by someone else (another client of the display):
  // it shows nothing more, its widgets are gone, and calls on it do nothing;
  // its owner still ends it with EndDialog and Destroy.
  kMsgWindowLost,
  kMsgUser = 0x400,  // first id free for the toolkit's own messages
};

inline constexpr uintptr_t kMouseLeftButton = 0x1;
inline constexpr uintptr_t kSizeRestored = 0;
inline constexpr uintptr_t kSizeMinimized = 1;
inline constexpr uintptr_t kSizeMaximized = 2;
// Commands the keyboard produces in a dialog: Enter and Esc.
inline constexpr int kCommandOk = 1;
inline constexpr int kCommandCancel = 2;

// The keys a window's procedure is offered; every other key goes to the
// focused widget (or nowhere).
enum Key : uintptr_t { kKeyTab = 1, kKeyEnter, kKeyEscape, kKeySpace };
inline constexpr intptr_t kKeyShift = 0x1;

// One owner-drawn control (or painted text) as assistive technology sees it.
// Rectangles are client pixels; the host turns them into screen extents.
struct AccessibleItem {
  enum class Role { kPushButton, kCheckBox, kLink, kLabel, kProgressBar };
  Role role = Role::kLabel;
  std::string name;  // the text shown, in the chosen language
  Rect rect;
  bool visible = true;
  bool enabled = true;
  bool checked = false;    // check boxes
  bool focusable = false;  // takes the keyboard focus (and "press")
  bool focused = false;
  int value = -1;          // progress bars: 0..100
  bool live = false;       // a status text: its changes are read out without the focus
  bool operator==(const AccessibleItem&) const = default;
};

inline intptr_t PackPoint(int x, int y) {
  return intptr_t((uint32_t(uint16_t(x))) | (uint32_t(uint16_t(y)) << 16));
}
inline int PointX(intptr_t l) { return int16_t(l & 0xFFFF); }
inline int PointY(intptr_t l) { return int16_t((l >> 16) & 0xFFFF); }

class Window;
using MessageProc = std::function<intptr_t(Window* window, uint32_t msg, uintptr_t wParam, intptr_t lParam)>;

enum class WindowKind {
  kSkinned,  // undecorated, painted entirely from published frames
  kPlain,    // with the desktop's frame and title; holds widgets
  kShadow,   // translucent, click-through, never focused; shows an ARGB picture
};

struct WindowOptions {
  WindowKind kind = WindowKind::kSkinned;
  Window* owner = nullptr;
  std::string title;
  int width = 0;   // client size
  int height = 0;
};

// A real control placed in a window: a text entry, a table, a list, a push
// button or a group frame. Operations that do not apply to a kind do nothing.
class Widget {
 public:
  enum class Kind { kEntry, kTable, kList, kButton, kGroup };
  virtual ~Widget() = default;
  virtual Kind kind() const = 0;
  virtual void SetVisible(bool visible) = 0;
  virtual bool IsVisible() const = 0;
  virtual void SetEnabled(bool enabled) = 0;
  virtual bool IsEnabled() const = 0;
  virtual void SetFont(const Font* font) = 0;
  virtual void SetText(const std::string& text) = 0;  // entry text, button or group caption
  virtual std::string GetText() const = 0;
  virtual Rect GetRect() const = 0;
  // Takes the keyboard focus (true) or gives it up when it has it (false).
  virtual void SetFocus(bool focus) = 0;
  virtual bool HasFocus() const = 0;
  // The name assistive technology reads for the widget (an entry has no
  // caption of its own).
  virtual void SetAccessibleName(const std::string& name) = 0;
  virtual std::string AccessibleName() const = 0;
  // Tables: columns, then rows of cells; lists: rows of one cell.
  virtual void AddColumn(const std::string& title, int width) = 0;
  virtual int ColumnCount() const = 0;
  virtual std::string ColumnTitle(int column) const = 0;
  virtual void InsertRow(int row, const std::string& first) = 0;  // row past the end appends
  virtual void SetCell(int row, int column, const std::string& text) = 0;
  virtual void DeleteAllRows() = 0;
  virtual int RowCount() const = 0;
  virtual std::string Cell(int row, int column) const = 0;
};

class Window {
 public:
  virtual ~Window() = default;

  // Runs the message through the procedure on the window thread (directly
  // when called there) and returns its result.
  virtual intptr_t Send(uint32_t msg, uintptr_t wParam = 0, intptr_t lParam = 0) = 0;
  // Queues the message for the window thread and returns at once.
  virtual void Post(uint32_t msg, uintptr_t wParam = 0, intptr_t lParam = 0) = 0;
  // Puts proc in front of the current procedure and returns the one it
  // replaces, so proc can hand messages on (how a shadow follows its owner).
  virtual MessageProc Subclass(MessageProc proc) = 0;

  // Window rectangle on the screen and client size (the window is its client).
  virtual Rect GetWindowRect() const = 0;
  virtual void Move(int x, int y, int width, int height) = 0;
  virtual void Show() = 0;        // sends kMsgShowWindow 1
  virtual void Hide() = 0;        // sends kMsgShowWindow 0
  virtual void Minimize() = 0;    // sends kMsgSize kSizeMinimized
  virtual void Restore() = 0;     // sends kMsgSize kSizeRestored
  virtual bool IsVisible() const = 0;
  virtual bool IsMinimized() const = 0;
  virtual void SetTitle(const std::string& title) = 0;
  virtual WindowKind kind() const = 0;
  virtual Window* owner() const = 0;

  virtual void SetTimer(int id, int intervalMs) = 0;  // replaces a timer of the same id
  virtual void KillTimer(int id) = 0;

  // Device pixels per window pixel where the window is shown now: 1, or 2
  // (or more) on a high-density screen. Any thread.
  virtual int Scale() const = 0;
  // Copies the w x h window pixels of frame at (sx, sy) to (dx, dy) of what
  // the window shows. Any thread may call it; the window shows the copy soon.
  // A frame of another scale than the window's is resampled.
  virtual void Present(const Image& frame, int sx, int sy, int w, int h, int dx, int dy) = 0;
  // Copies each of `areas` (window pixels) of frame to the same place of
  // what the window shows, as Present does, and shows again only the
  // pixels that changed, together: for a frame that differs from the one
  // shown in a few places. Any thread.
  virtual void PresentAreas(const Image& frame, const std::vector<Rect>& areas) = 0;
  // What the window shows now (a copy, RGB24, client size, at the window's
  // scale).
  virtual Image Shown() const = 0;
  // The picture of a kShadow window: ARGB32, premultiplied, window-sized
  // (in window pixels; at the window's scale to be sharp).
  virtual void SetTranslucentPicture(Image picture) = 0;
  virtual Image TranslucentPicture() const = 0;
  // Asks the window to show its frame again (nothing is repainted by it).
  virtual void Invalidate() = 0;

  // Starts moving the window with the pointer that is pressed at the given
  // screen point.
  virtual void BeginMoveDrag(int screenX, int screenY) = 0;
  // Keeps pointer messages coming to this window while the button is held.
  virtual void SetCapture() = 0;
  virtual void ReleaseCapture() = 0;
  virtual bool HasCapture() const = 0;

  virtual Widget* CreateWidget(Widget::Kind kind, const Rect& rect, const std::string& text,
                               int commandId = 0) = 0;

  // Ends the modal loop running this window with a result.
  virtual void EndDialog(intptr_t result) = 0;
  // Sends kMsgDestroy, removes the window and frees it. Window thread only.
  virtual void Destroy() = 0;

  // What the window's owner-drawn content means to assistive technology, in
  // a fixed order; the host shows it (screen readers through ATK on GTK) and
  // tells listeners what changed. Any thread. A press on item i arrives as
  // kMsgAccessiblePress with wParam i.
  virtual void SetAccessibleItems(std::vector<AccessibleItem> items) = 0;
  virtual std::vector<AccessibleItem> AccessibleItems() const = 0;

  // A key as the user presses it (queued; any thread): kMsgKeyDown first;
  // when the procedure returns 0 the default handling follows: Esc becomes
  // kCommandCancel, Enter kCommandOk, and on a real display Tab and Space go
  // to the focused widget.
  virtual void PressKey(Key key, bool shift = false) = 0;

  // Helpers every host shares.
  void PressEscape() { PressKey(kKeyEscape); }
  void PressEnter() { PressKey(kKeyEnter); }
  // A close request as the desktop makes it: kMsgClose, and when the
  // procedure leaves it to the default handling (returns 0), kCommandCancel.
  void RequestClose() { Post(kMsgClose, 0, 0); }
};

class WindowHost {
 public:
  virtual ~WindowHost() = default;
  virtual const char* Name() const = 0;

  // Creates a hidden window; its procedure gets kMsgCreate. Window thread.
  virtual Window* CreateWindow(const WindowOptions& options, MessageProc proc) = 0;
  // Shows the window and runs a nested loop until EndDialog; returns its
  // result. From another thread the run happens on the window thread.
  virtual intptr_t RunModal(Window* window) = 0;
  // Runs task on the window thread and waits for it.
  virtual void RunOnWindowThread(const std::function<void()>& task) = 0;
  // Queues task for the window thread and returns at once; any thread.
  virtual void PostTask(std::function<void()> task) = 0;
  virtual bool IsWindowThread() const = 0;

  virtual int ScreenWidth() const = 0;
  virtual int ScreenHeight() const = 0;
  // Pixels per inch the layout is made for: 96, like a program that asks the
  // desktop for no scaling.
  virtual int Dpi() const { return 96; }
  // True when the desktop composites windows, so translucent windows show.
  virtual bool IsComposited() const = 0;
  // The windows that exist now, oldest first.
  virtual std::vector<Window*> Windows() const = 0;
  // Asks the user for a folder; nullopt when cancelled. The chooser starts
  // in `initialFolder`, or in its nearest existing ancestor when it does not
  // exist yet; choosing creates nothing. Its buttons read `acceptText` and
  // `cancelText` (the texts the title names, in the user's language; empty:
  // "OK" and "Cancel").
  virtual std::optional<std::string> ChooseFolder(Window* owner, const std::string& title,
                                                  const std::string& initialFolder,
                                                  const std::string& acceptText = {},
                                                  const std::string& cancelText = {}) = 0;
  // A picture of the screen rectangle as it is shown now.
  virtual Image CaptureScreen(const Rect& rect) = 0;
};

// Makes the process-wide host the program shows its windows on, once, on
// the thread that becomes the window thread. True when a host is set already
// (tests set theirs) or the GTK host opened a display. False, with the reason
// in *error and no host set, when no display opens or this build has no GTK
// host: the program must not run windows nobody sees.
bool InitWindowHost(std::string* error);
// The process-wide host. There is no implicit one: using the window layer
// before InitWindowHost succeeded (or a test set a host) ends the process
// with a message on stderr.
WindowHost& GetWindowHost();
// Replaces the process-wide host (tests; no window of the old host may be
// left). The calling thread becomes the window thread of the new host.
void SetWindowHost(std::unique_ptr<WindowHost> host);
// What runs when the connection to the display is lost (the X server went
// away): called on the window thread, which can no longer show anything;
// the process ends when it returns. Set it before the display can be lost;
// empty: the process ends at once.
void SetDisplayLostHandler(std::function<void()> handler);
// The handler set (empty when none).
std::function<void()> DisplayLostHandler();

// The GTK host when this build has one and a display opens; else null, with
// the reason in *error when error is given.
std::unique_ptr<WindowHost> CreateGtkHost(std::string* error = nullptr);

}  // namespace platform
