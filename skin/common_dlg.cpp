/*
 * Runs the shared part of a skinned dialog: placing the window, sorting its messages, moving
 * keyboard focus and answering assistive technology. DialogProc hands each message to OnMessage
 * first and then to the handler for its kind. Focus lives partly in flags on drawn controls and
 * partly in native widgets; FocusOrder joins both into one list, which CurrentFocus reads and
 * FocusOn changes under paintLock. Commands of controls are sent after this code has let go of
 * that lock. The functions at the end create dialogs and run them modally.
 */
#include "skin/common_dlg.h"

#include <algorithm>

#include "platform/debug_output.h"
#include "skin/common_ctrl.h"

// Must run after every change of an edge, as width, height and zero are stored rather than
// computed on reading. The zero rectangle has the same size with its corner at the origin.
void CommonRect::Normalize() {
  width = right - left;
  height = bottom - top;
  zero.left = 0;
  zero.top = 0;
  zero.right = width;
  zero.bottom = height;
}

void CommonRect::Set(int32_t l, int32_t t, int32_t r, int32_t b) {
  left = l;
  top = t;
  right = r;
  bottom = b;
  Normalize();
}

void CommonRect::Deflate(int32_t n) {
  left = std::max(left + n, 0);
  top = std::max(top + n, 0);
  right -= n;
  bottom -= n;
  Normalize();
}

// The left and top edges stop at 0, so the rectangle may grow by less than 2n: 3 to 20 inflated by
// 5 becomes 0 to 25, 8 wider instead of 10.
void CommonRect::Inflate(int32_t n) {
  left = std::max(left - n, 0);
  top = std::max(top - n, 0);
  right += n;
  bottom += n;
  Normalize();
}

intptr_t CommonDlg::OnInitDialog(WindowHandle window) {
  hwnd = window;
  platform::WindowHost& host = platform::GetWindowHost();
  const int screenWidth = host.ScreenWidth();
  const int screenHeight = host.ScreenHeight();
  platform::Rect r = hwnd->GetWindowRect();
  // A fixed-size dialog takes its size from the design at the current DPI, not from the window as
  // created.
  if (fixedSize) r = platform::Rect{0, 0, Scale(designWidth), Scale(designHeight)};
  // Centres the window: one 622 wide on a screen of 1920 gets its left edge at 649. A window
  // larger than the screen gets a negative position.
  hwnd->Move((screenWidth + r.left - r.right) / 2, (screenHeight + r.top - r.bottom) / 2, r.right - r.left,
             r.bottom - r.top);
  return 1;
}

intptr_t CommonDlg::DialogProc(WindowHandle window, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  // Runs before the switch for every message, so OnMessage sees kMsgInitDialog before OnInitDialog
  // has set hwnd. Its result is dropped for the kinds below that return their own.
  const intptr_t r = OnMessage(msg, wParam, lParam);
  switch (msg) {
    case platform::kMsgInitDialog:
      OnInitDialog(window);
      return 1;
    case platform::kMsgCreate:
      OnCreate();
      return 1;
    case platform::kMsgPaint:
      OnPaint();
      return r;
    case platform::kMsgCommand: {
      const int id = int(wParam & 0xFFFF);
      // Bit 2 of endFlags lets OK close the dialog and bit 1 lets Cancel do so; with 3 both do.
      // Such a command never reaches OnCommand, and both end with result 0, so the result does not
      // tell them apart.
      if ((id == kIdOk && (endFlags & 2)) || (id == kIdCancel && (endFlags & 1))) {
        if (hwnd) hwnd->EndDialog(0);
        return 1;
      }
      return OnCommand(wParam, lParam);
    }
    case platform::kMsgLButtonDown:
      if (!hwnd) return r;
      // A nonzero result means that something in the window took the press; capture then brings
      // the release here even when the pointer has left the window.
      if (r) {
        platform::DebugOutput("WM_LBUTTONDOWN  SetCapture\n");
        hwnd->SetCapture();
      } else {
        // A press on a free spot moves the window.
        const platform::Rect w = hwnd->GetWindowRect();
        hwnd->BeginMoveDrag(w.left + platform::PointX(lParam), w.top + platform::PointY(lParam));
      }
      return r;
    case platform::kMsgLButtonUp:
      platform::DebugOutput("WM_LBUTTONDOWN  ReleaseCapture\n");
      if (hwnd) hwnd->ReleaseCapture();
      return r;
    case platform::kMsgKeyDown:
      // A key that OnMessage has handled does not also move the focus or press a control.
      if (r) return r;
      return OnKeyDown(platform::Key(wParam), (lParam & platform::kKeyShift) != 0);
    case platform::kMsgAccessiblePress:
      return OnAccessiblePress(size_t(wParam));
    default:
      return r;
  }
}

intptr_t CommonDlg::OnMessage(uint32_t, uintptr_t, intptr_t) { return 0; }
intptr_t CommonDlg::OnCommand(uintptr_t, intptr_t) { return 0; }
intptr_t CommonDlg::OnOther(uintptr_t, intptr_t) { return 0; }
void CommonDlg::OnPaint() {}
void CommonDlg::OnCreate() {}
int CommonDlg::GetDpi() { return platform::GetWindowHost().Dpi(); }
// Multiplies before dividing to keep the fraction until the end: 622 at 120 DPI gives 777, cut
// from 777.5.
int CommonDlg::Scale(int v) { return v * GetDpi() / 96; }

void CommonDlg::FillSolid(DeviceContext dc, const CommonRect& rect, Colour colour) {
  if (dc) platform::FillRect(*dc, rect.ToRect(), colour);
}

std::vector<CommonDlg::FocusStop> CommonDlg::FocusOrder() { return {}; }
intptr_t CommonDlg::OnEnterKey() { return 0; }
intptr_t CommonDlg::OnEscapeKey() { return 0; }

static bool TakesFocus(const CommonDlg::FocusStop& stop) {
  if (stop.control) return stop.control->TakesFocus();
  return stop.widget && stop.widget->IsVisible() && stop.widget->IsEnabled();
}

// A widget can gain focus without FocusOn, for instance by a click, so its own answer wins and
// stale flags on drawn controls are cleared. Because of that write the caller must hold paintLock.
// Returns -1 when nothing has focus.
int CommonDlg::CurrentFocus(const std::vector<FocusStop>& order) {
  for (size_t i = 0; i < order.size(); ++i) {
    if (order[i].widget && order[i].widget->HasFocus()) {
      for (const FocusStop& other : order) {
        if (other.control) other.control->focused = 0;
      }
      return int(i);
    }
  }
  for (size_t i = 0; i < order.size(); ++i) {
    if (order[i].control && order[i].control->focused) return int(i);
  }
  return -1;
}

// The other stops give up focus before the chosen widget receives it, so at most one stop is left
// with it. An index of -1 clears them all.
void CommonDlg::FocusOn(const std::vector<FocusStop>& order, int index) {
  for (size_t i = 0; i < order.size(); ++i) {
    if (order[i].control) order[i].control->focused = int(i) == index;
  }
  for (size_t i = 0; i < order.size(); ++i) {
    if (order[i].widget && int(i) != index) order[i].widget->SetFocus(false);
  }
  if (index >= 0 && order[index].widget) order[index].widget->SetFocus(true);
}

bool CommonDlg::MoveFocus(bool back) {
  std::lock_guard<std::recursive_mutex> hold(paintLock);
  const std::vector<FocusStop> order = FocusOrder();
  const int n = int(order.size());
  const int current = CurrentFocus(order);
  for (int step = 1; step <= n; ++step) {
    int i;
    if (current < 0) {
      i = back ? n - step : step - 1;
    } else {
      // Adding n keeps the index from going negative: stepping back from 0 among 4 stops gives 3.
      // The last step returns to the current stop, so a sole usable stop keeps the focus.
      i = ((current + (back ? -step : step)) % n + n) % n;
    }
    if (TakesFocus(order[i])) {
      FocusOn(order, i);
      return true;
    }
  }
  FocusOn(order, -1);
  return false;
}

// OnKeyDown calls this while it holds paintLock, which works because the mutex is recursive. A
// control that was hidden or disabled while focused gives null.
ButtonCtrlEx* CommonDlg::FocusedControl() {
  std::lock_guard<std::recursive_mutex> hold(paintLock);
  const std::vector<FocusStop> order = FocusOrder();
  const int current = CurrentFocus(order);
  if (current < 0 || !order[current].control || !order[current].control->TakesFocus()) return nullptr;
  return order[current].control;
}

intptr_t CommonDlg::OnKeyDown(platform::Key key, bool shift) {
  bool onWidget = false;
  ButtonCtrlEx* focused = nullptr;
  {
    std::lock_guard<std::recursive_mutex> hold(paintLock);
    const std::vector<FocusStop> order = FocusOrder();
    // Without focus stops no key is handled here, so OnEnterKey and OnEscapeKey are not called
    // either.
    if (order.empty()) return 0;
    const int current = CurrentFocus(order);
    onWidget = current >= 0 && order[current].widget;
    focused = FocusedControl();
  }
  // The focused control's command runs without the paint lock: it may open
  // a modal box whose loop must leave the painters free.
  switch (key) {
    case platform::kKeyTab:
      MoveFocus(shift);
      // Published after the move, so that the list tells assistive technology of the new focus.
      if (hwnd) PublishAccessible(hwnd);
      return 1;
    case platform::kKeySpace:
      // Space on a native widget is left to the widget.
      if (onWidget || !focused) return 0;
      focused->Press();
      return 1;
    case platform::kKeyEnter:
      // Enter on a check box is the window's Enter, as on any dialog: only
      // Space ticks it.
      if (focused && !dynamic_cast<CheckButtonCtrl*>(focused)) return focused->Press() ? 1 : 0;
      return OnEnterKey();
    case platform::kKeyEscape:
      return OnEscapeKey();
  }
  return 0;
}

void CommonDlg::DescribeForAccessibility(std::vector<platform::AccessibleItem>*, std::vector<CommonCtrl*>*) {}

void CommonDlg::PublishAccessible(WindowHandle target) {
  std::lock_guard<std::recursive_mutex> hold(paintLock);
  if (!target) return;
  std::vector<platform::AccessibleItem> items;
  accessibleControls_.clear();
  // Fills both lists in one pass: the entry at an index of accessibleControls_ has to belong to
  // the item at that index, since OnAccessiblePress gets nothing but the index.
  DescribeForAccessibility(&items, &accessibleControls_);
  target->SetAccessibleItems(std::move(items));
}

intptr_t CommonDlg::OnAccessiblePress(size_t index) {
  ButtonCtrlEx* control = nullptr;
  {
    std::lock_guard<std::recursive_mutex> hold(paintLock);
    if (index < accessibleControls_.size()) control = dynamic_cast<ButtonCtrlEx*>(accessibleControls_[index]);
  }
  // Pressed outside the lock for the same reason as a key press. An unknown index, or a control
  // that is not a button, gives 0.
  return control ? control->Press() : 0;
}

DialogTemplate SetupDialogTemplate() { return {platform::WindowKind::kSkinned, 622, 405, "Quillmoor Setup"}; }
DialogTemplate MessageBoxDialogTemplate() { return {platform::WindowKind::kSkinned, 480, 225, ""}; }
// 803 x 410 dialog units of an 8-point dialog font: 3/2 pixel per
// horizontal unit, 13/8 per vertical unit.
DialogTemplate InfoViewDialogTemplate() { return {platform::WindowKind::kPlain, 803 * 3 / 2, 410 * 13 / 8, "Dialog"}; }

WindowHandle CreateModelessDialog(const DialogTemplate& tmpl, WindowHandle owner, const platform::MessageProc& proc) {
  platform::WindowOptions options;
  options.kind = tmpl.kind;
  options.owner = owner;
  options.title = tmpl.title;
  options.width = tmpl.width;
  options.height = tmpl.height;
  WindowHandle w = platform::GetWindowHost().CreateWindow(options, proc);
  // Sent here, after creation, so modeless and modal dialogs are set up the same way before the
  // handle is handed on.
  w->Send(platform::kMsgInitDialog, 0, 0);
  return w;
}

intptr_t RunModalDialog(const DialogTemplate& tmpl, WindowHandle owner, const platform::MessageProc& proc) {
  platform::WindowHost& host = platform::GetWindowHost();
  intptr_t result = 0;
  // Creation, the modal loop and destruction share one call on the window thread. The lambda
  // writes result by reference, so it must have finished before result is returned.
  host.RunOnWindowThread([&] {
    WindowHandle w = CreateModelessDialog(tmpl, owner, proc);
    result = host.RunModal(w);
    w->Destroy();
  });
  return result;
}
