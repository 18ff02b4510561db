#include "skin/info_view.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <optional>

#include "platform/clock.h"
#include "platform/debug_settings.h"
#include "system/files.h"

namespace {

// The view lives on the window thread; other threads only see whether one
// exists and hand their work over to that thread.
InfoViewDlg* g_view = nullptr;
std::atomic<bool> g_viewOpen{false};

constexpr int kInfoButton = 1006;
constexpr int kLogButton = 1007;

// Dialog units of the view's 8-point font to pixels: (x, y, cx, cy).
platform::Rect Units(int x, int y, int cx, int cy) {
  return {x * 3 / 2, y * 13 / 8, (x + cx) * 3 / 2, (y + cy) * 13 / 8};
}

std::string Format(const char* format, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

}  // namespace

intptr_t InfoViewDlg::OnInitDialog(WindowHandle window) {
  CommonDlg::OnInitDialog(window);
  hwnd->SetTitle("Info View");
  using Kind = platform::Widget::Kind;
  hwnd->CreateWidget(Kind::kGroup, Units(7, 7, 789, 396), "Info :");
  hwnd->CreateWidget(Kind::kButton, Units(7, 24, 50, 14), "Info", kInfoButton);
  hwnd->CreateWidget(Kind::kButton, Units(66, 24, 50, 14), "Log", kLogButton);
  listView = hwnd->CreateWidget(Kind::kTable, Units(7, 45, 789, 358), "");
  listBox = hwnd->CreateWidget(Kind::kList, Units(7, 43, 789, 360), "");
  const struct {
    const char* title;
    int width;
  } columns[] = {{"Num", 100},  {"Start", 100}, {"End", 100},    {"Current", 100},
                 {"Rate", 50},  {"Speed", 100}, {"Status", 150}, {"Url", 450}};
  for (const auto& c : columns) listView->AddColumn(c.title, c.width);
  listView->DeleteAllRows();
  listView->SetVisible(true);
  listBox->SetVisible(false);
  return 1;
}

intptr_t InfoViewDlg::DialogProc(WindowHandle window, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  if (msg == platform::kMsgCommand && listView && listBox) {
    if (wParam == kInfoButton) {
      listView->SetVisible(true);
      listBox->SetVisible(false);
    } else if (wParam == kLogButton) {
      listView->SetVisible(false);
      listBox->SetVisible(true);
    }
  }
  return CommonDlg::DialogProc(window, msg, wParam, lParam);
}

void InfoViewDlg::Refresh(const std::vector<InfoViewSegment>* segments) {
  const uint32_t now = platform::TickCount();
  if (now - lastRefresh < 1000) return;
  if (segments && listView) {
    listView->DeleteAllRows();
    uint64_t total = 0;
    int n = 0;
    for (const InfoViewSegment& s : *segments) {
      listView->InsertRow(n, std::to_string(s.number));
      listView->SetCell(n, 1, FormatByteSize(uint64_t(std::max<int64_t>(s.start, 0))));
      listView->SetCell(n, 2, FormatByteSize(uint64_t(std::max<int64_t>(s.end, 0))));
      listView->SetCell(n, 3, FormatByteSize(uint64_t(std::max<int64_t>(s.current - s.start, 0))));
      // An empty range counts as not started rather than dividing by zero.
      const int64_t length = s.end - s.start;
      const float rate = length > 0 ? float(s.current - s.start) * 100.0f / float(length) : 0.0f;
      listView->SetCell(n, 4, Format("%.2f", rate));
      listView->SetCell(n, 5, FormatByteSize(s.speed) + "/s");
      listView->SetCell(n, 6, s.statusName);
      listView->SetCell(n, 7, s.url);
      if (s.transferring) total += s.speed;
      ++n;
    }
    listView->InsertRow(n, "Total Speed:");
    listView->SetCell(n, 1, FormatByteSize(total));
  }
  lastRefresh = now;
}

void InfoViewDlg::AddLine(const std::string& text) {
  if (listBox) listBox->InsertRow(listBox->RowCount(), text);
}

InfoViewDlg* CurrentInfoView() { return g_view; }

int OpenInfoView() {
  if (platform::ReadDebugSetting("show_info_view", 0) != 1) return 1;
  platform::WindowHost& host = platform::GetWindowHost();
  host.RunOnWindowThread([&host] {
    if (g_view) return;
    g_view = new InfoViewDlg();
    WindowHandle w = CreateModelessDialog(
        InfoViewDialogTemplate(), nullptr,
        [](platform::Window* window, uint32_t msg, uintptr_t wParam, intptr_t lParam) -> intptr_t {
          return g_view ? g_view->DialogProc(window, msg, wParam, lParam) : 0;
        });
    const platform::Rect r = w->GetWindowRect();
    w->Move(host.ScreenWidth() / 2 - r.right / 2, host.ScreenHeight() / 2 - r.bottom / 2, r.Width(), r.Height());
    w->Show();
    g_viewOpen = true;
  });
  return 1;
}

void RefreshInfoView(const std::vector<InfoViewSegment>* segments) {
  if (!g_viewOpen) return;
  // The painters call this from their own threads; the table is rebuilt on
  // the view's thread from a copy, and the caller never waits for it.
  std::optional<std::vector<InfoViewSegment>> copy;
  if (segments) copy = *segments;
  platform::GetWindowHost().PostTask([copy = std::move(copy)] {
    if (g_view) g_view->Refresh(copy ? &*copy : nullptr);
  });
}

int AddInfoViewLine(const char* text) {
  if (!g_viewOpen || !text) return 0;
  // Posted, not sent: a thread that logs must never wait for the window
  // thread, which may itself be waiting for that thread.
  platform::GetWindowHost().PostTask([line = std::string(text)] {
    if (g_view) g_view->AddLine(line);
  });
  return 0;
}

void CloseInfoView() {
  if (!g_viewOpen && !g_view) return;
  platform::GetWindowHost().RunOnWindowThread([] {
    if (!g_view) return;
    g_viewOpen = false;
    WindowHandle w = g_view->hwnd;
    if (w) {
      w->Send(platform::kMsgClose, 0, 0);
      w->Destroy();
    }
    delete g_view;
    g_view = nullptr;
  });
}
