#pragma once
// The base of every skinned dialog: a small set of hooks over the window
// layer's messages, centring and sizing, dragging the window by any point no
// control claims, and the mouse capture while a control holds a press.

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/window/window.h"

using Colour = platform::Colour;
using platform::Rgb;

// A dialog's window and a control's device context are the window layer's
// window and a memory image.
using WindowHandle = platform::Window*;
using DeviceContext = platform::Image*;
using BitmapHandle = const platform::Image*;
using FontHandle = const platform::Font*;

// The dialog commands of Enter and Esc.
inline constexpr int kIdOk = platform::kCommandOk;
inline constexpr int kIdCancel = platform::kCommandCancel;

// A rectangle with its size and its zero-origin twin kept in step.
struct CommonRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
  struct {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
  } zero;
  int32_t width = 0;
  int32_t height = 0;

  CommonRect() = default;
  CommonRect(int32_t l, int32_t t, int32_t r, int32_t b) : left(l), top(t), right(r), bottom(b) { Normalize(); }
  // Recomputes width, height and the zero-origin rectangle.
  void Normalize();
  void Set(int32_t l, int32_t t, int32_t r, int32_t b);
  // Moves every edge n pixels inwards (Deflate) or outwards (Inflate); left
  // and top never go below 0.
  void Deflate(int32_t n);
  void Inflate(int32_t n);
  platform::Rect ToRect() const { return {left, top, right, bottom}; }
};

class CommonCtrl;
class ButtonCtrlEx;

class CommonDlg {
 public:
  CommonDlg() = default;
  virtual ~CommonDlg() = default;
  CommonDlg(const CommonDlg&) = delete;
  CommonDlg& operator=(const CommonDlg&) = delete;

  virtual intptr_t OnInitDialog(WindowHandle window);
  virtual intptr_t DialogProc(WindowHandle window, uint32_t msg, uintptr_t wParam, intptr_t lParam);
  virtual intptr_t OnMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam);
  virtual intptr_t OnCommand(uintptr_t wParam, intptr_t lParam);
  virtual intptr_t OnOther(uintptr_t wParam, intptr_t lParam);
  virtual void OnPaint();
  virtual void OnCreate();
  virtual int GetDpi();
  virtual int Scale(int v);
  virtual void FillSolid(DeviceContext dc, const CommonRect& rect, Colour colour);

  WindowHandle hwnd = nullptr;
  uint32_t fixedSize = 0;
  int32_t designWidth = 0;
  int32_t designHeight = 0;
  uint32_t endFlags = 3;  // bit 0: kIdCancel ends the dialog; bit 1: kIdOk does

  // Painting threads compose frames while the window thread changes the
  // controls. Painters hold this lock while they read controls (texts,
  // rectangles, states, visibility); the window thread holds it while it
  // changes them. Recursive, so a handler that holds it may call helpers
  // that take it again.
  std::recursive_mutex paintLock;

  // ---- keyboard ----
  // One place in the keyboard's focus order: an owner-drawn control, or a
  // real widget (which keeps its own keys) in its place.
  struct FocusStop {
    ButtonCtrlEx* control = nullptr;
    platform::Widget* widget = nullptr;
  };
  // The places Tab moves through, in order; none by default. Window thread,
  // under paintLock.
  virtual std::vector<FocusStop> FocusOrder();
  // Tab (Shift+Tab) moves the focus to the next (previous) place that takes
  // it, wrapping around; Space presses the focused control; Enter presses
  // it too, or runs OnEnterKey when no control or a check box has the
  // focus (Enter never ticks a box); Esc runs
  // OnEscapeKey. A key left to the window layer (0) takes its default way.
  virtual intptr_t OnKeyDown(platform::Key key, bool shift);
  virtual intptr_t OnEnterKey();
  virtual intptr_t OnEscapeKey();
  // Moves the focus as Tab does; true when a place took it. Window thread.
  bool MoveFocus(bool back);
  // The control with the focus (null when none, or a widget has it).
  ButtonCtrlEx* FocusedControl();

  // ---- assistive technology ----
  // Appends what the dialog shows, in reading order: items and, beside
  // each, the control it describes (null for painted texts). Under
  // paintLock.
  virtual void DescribeForAccessibility(std::vector<platform::AccessibleItem>* items,
                                        std::vector<CommonCtrl*>* controls);
  // Hands the description to `target` (the dialog's window, as its painter
  // holds it). Any thread; takes paintLock.
  void PublishAccessible(WindowHandle target);

 private:
  // The place holding the focus in order, or -1. A widget that took the
  // focus (by a click) wins over a marked control, whose mark goes.
  int CurrentFocus(const std::vector<FocusStop>& order);
  void FocusOn(const std::vector<FocusStop>& order, int index);
  intptr_t OnAccessiblePress(size_t index);

  std::vector<CommonCtrl*> accessibleControls_;  // of the last description; paintLock
};

// How a dialog's window is made: the layer's kind, the size it starts with
// (dialogs with a fixed size replace it in OnInitDialog) and its title.
struct DialogTemplate {
  platform::WindowKind kind = platform::WindowKind::kSkinned;
  int width = 0;
  int height = 0;
  const char* title = "";
};
// The templates of the installer's dialogs.
DialogTemplate SetupDialogTemplate();        // 130
DialogTemplate MessageBoxDialogTemplate();   // 173
DialogTemplate InfoViewDialogTemplate();     // 189

// Creates the dialog's window with proc, delivers kMsgInitDialog, runs it
// modally until it ends and destroys it; returns the end result. Callable
// from any thread: the run happens on the window thread.
intptr_t RunModalDialog(const DialogTemplate& tmpl, WindowHandle owner, const platform::MessageProc& proc);
// Creates the dialog's window and delivers kMsgInitDialog; the caller shows
// it. Window thread only.
WindowHandle CreateModelessDialog(const DialogTemplate& tmpl, WindowHandle owner, const platform::MessageProc& proc);
