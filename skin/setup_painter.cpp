#include "skin/setup_painter.h"

#include <algorithm>
#include <mutex>

#include "platform/clock.h"

namespace {
constexpr int kW = 622;
constexpr int kH = 405;
constexpr Colour kWhite = Rgb(0xFF, 0xFF, 0xFF);
constexpr Colour kFooter = Rgb(0xF7, 0xFB, 0xFD);
constexpr Colour kOptionsBand = Rgb(0xFC, 0xFE, 0xFF);
}  // namespace

SetupPainter::SetupPainter(const SetupPaintSource& source) : source_(source) {}

SetupPainter::~SetupPainter() { Join(); }

void SetupPainter::Init() {}

// The page in white with its footer band and every visible control.
void SetupPainter::Paint() {
  if (!source_.dialog || !source_.dialog->hwnd) return;
  std::lock_guard<std::recursive_mutex> hold(source_.dialog->paintLock);
  const platform::Rect r = source_.dialog->hwnd->GetWindowRect();
  const int height = std::max(kH, r.bottom - r.top);
  platform::Image frame(kW, height);
  if (frame.Empty()) return;
  platform::FillRect(frame, {0, 0, kW, height}, kWhite);
  if (height > kH) platform::FillRect(frame, {0, kH, kW, height}, kOptionsBand);
  platform::FillRect(frame, {0, kH - 67, kW, kH}, kFooter);
  for (CommonCtrl* c : *source_.paintControls) c->Draw(&frame);
  source_.dialog->hwnd->Present(frame, 0, 0, kW, height, 0, 0);
}

void SetupPainter::StartRepaintThread() {
  repaint_ = std::thread([this] {
    while (!source_.figures->closing.load()) {
      Paint();
      platform::SleepMs(source_.figures->page.load() == 1 ? 10 : 200);
    }
  });
}

void SetupPainter::StartProducer() { producerStarted_ = true; }

void SetupPainter::Join() {
  if (repaint_.joinable()) repaint_.join();
  if (producer_.joinable()) producer_.join();
}
