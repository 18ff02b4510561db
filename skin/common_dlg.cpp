#include "skin/common_dlg.h"

#include <algorithm>

#include "platform/debug_output.h"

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
  if (fixedSize) r = platform::Rect{0, 0, Scale(designWidth), Scale(designHeight)};
  hwnd->Move((screenWidth + r.left - r.right) / 2, (screenHeight + r.top - r.bottom) / 2, r.right - r.left,
             r.bottom - r.top);
  return 1;
}

intptr_t CommonDlg::DialogProc(WindowHandle window, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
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
      if ((id == kIdOk && (endFlags & 2)) || (id == kIdCancel && (endFlags & 1))) {
        if (hwnd) hwnd->EndDialog(0);
        return 1;
      }
      return OnCommand(wParam, lParam);
    }
    case platform::kMsgLButtonDown:
      if (!hwnd) return r;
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
int CommonDlg::Scale(int v) { return v * GetDpi() / 96; }

void CommonDlg::FillSolid(DeviceContext dc, const CommonRect& rect, Colour colour) {
  if (dc) platform::FillRect(*dc, rect.ToRect(), colour);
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
  w->Send(platform::kMsgInitDialog, 0, 0);
  return w;
}

intptr_t RunModalDialog(const DialogTemplate& tmpl, WindowHandle owner, const platform::MessageProc& proc) {
  platform::WindowHost& host = platform::GetWindowHost();
  intptr_t result = 0;
  host.RunOnWindowThread([&] {
    WindowHandle w = CreateModelessDialog(tmpl, owner, proc);
    result = host.RunModal(w);
    w->Destroy();
  });
  return result;
}
