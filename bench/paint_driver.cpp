// qm-paint-driver: the setup window's painting, timed.
//
//   qm-paint-driver compose [--frames N]
//   qm-paint-driver window --page start|progress [--warmup S] [--seconds S]
//
// compose: composes N ripple frames (the installation animation, the disc
// growing from nothing to the whole window and the rings turning over) and
// N ring frames (the download ring from 0 to 100 percent) into one buffer
// and prints per frame, in microseconds:
//   ripple_us_median, ripple_us_p90, ring_us_median, ring_us_p90
//
// window: shows a real window on the display (DISPLAY; Xvfb in the
// benchmark) painted by SetupPainter with its repaint thread, and for
// `progress` its producer thread, with the controls of the setup window's
// start page. `start` stays idle on the start page; `progress` animates the
// installation with the install progress going from 0 to 100 percent over
// the measured time. After the warm-up it measures the process's processor
// time (every thread) over the given seconds and prints
//   cpu_percent   of one core
//   wall_s        the measured time
// Exit status: 0 done, 1 no display, 2 usage.

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/language.h"
#include "platform/clock.h"
#include "skin/circular_progress.h"
#include "skin/common_ctrl.h"
#include "skin/ripple.h"
#include "skin/setup_painter.h"

namespace {

using Clock = std::chrono::steady_clock;

double Percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(q * double(v.size())))];
}

double Us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

int Compose(int frames) {
  BMData logo, banner, page, plain, ringed;
  if (!logo.Load(132) || !banner.Load(185) || !page.Load(191) || !plain.Load(190) || !ringed.Load(183)) {
    std::fprintf(stderr, "qm-paint-driver: the pictures are missing\n");
    return 2;
  }
  platform::Image frame(kFrameWidth, kFrameHeight);
  RippleAnimation ripple;
  std::vector<double> rippleUs, ringUs;
  // A frame every 10 ms of animation time, as the progress page repaints.
  for (int i = 0; i < frames; ++i) {
    const int permille = i * 1000 / std::max(frames - 1, 1);
    const Clock::time_point start = Clock::now();
    ripple.Compose(frame, uint32_t(i) * 10, permille, logo, banner);
    rippleUs.push_back(Us(Clock::now() - start));
  }
  for (int i = 0; i < frames; ++i) {
    const Clock::time_point start = Clock::now();
    ComposeCircularProgress(frame, page, plain, ringed, i * 101 / frames);
    ringUs.push_back(Us(Clock::now() - start));
  }
  std::printf("ripple_us_median %.1f\nripple_us_p90 %.1f\n", Percentile(rippleUs, 0.5), Percentile(rippleUs, 0.9));
  std::printf("ring_us_median %.1f\nring_us_p90 %.1f\n", Percentile(ringUs, 0.5), Percentile(ringUs, 0.9));
  return 0;
}

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The setup window's start page controls as the window builds them.
class BenchDlg : public CommonDlg {
 public:
  BenchDlg() {
    fixedSize = 1;
    designWidth = kFrameWidth;
    designHeight = kFrameHeight;
  }
  intptr_t OnInitDialog(WindowHandle window) override {
    CommonDlg::OnInitDialog(window);
    const int W = kFrameWidth, H = kFrameHeight;
    const FontHandle label = platform::CreateFont({"微软雅黑", 14});
    auto* install = Keep(new ButtonColorCtrlEx(window, W / 2 - 90, H - 51, W / 2 + 90, H - 11));
    install->SetBorderColors(Rgb(0xFF, 0xED, 0xC7), Rgb(0xF1, 0x8F, 0x04), Rgb(0xF1, 0x8F, 0x04), 0);
    install->SetFillColors(Rgb(0xFF, 0xED, 0xC7), Rgb(0xF1, 0x8F, 0x04), Rgb(0xF1, 0x8F, 0x04), 0);
    install->SetBorderWidth(2);
    install->SetTextColors(Rgb(0xF1, 0x8F, 0x04), Rgb(0xFF, 0xFF, 0xFF), Rgb(0xFF, 0xFF, 0xFF), 0);
    install->SetFont(platform::CreateFont({"微软雅黑", platform::PointsToPixels(20)}))->SetText(GetLangText(0));
    auto* logo = Keep(new StaticCtrl(window, kLogoX, kLogoY, kLogoX + 311, kLogoY + 311));
    logo->SetDrawBitmap(true)->SetBitmaps(LoadSkinBitmap(190), nullptr, nullptr, nullptr);
    status = Keep(new StaticCtrl(window, 3, H - 94, W - 3, H - 57));
    status->SetFont(label)->SetCurrentTextColor(Rgb(0x37, 0x37, 0x37));
    status->SetFormat(dt::kWordBreak | dt::kBottom | dt::kCenter)->SetText(GetLangText(53));
    auto* title = Keep(new StaticCtrl(window, 0, 0, 206, 45));
    title->SetDrawBitmap(true)->SetBitmaps(LoadSkinBitmap(187), nullptr, nullptr, nullptr);
    close = Keep(new ButtonCtrlEx(window, W - 22, 0, W - 5, 21));
    close->SetDrawBitmap(true)->SetBitmaps(LoadSkinBitmap(140), LoadSkinBitmap(143), LoadSkinBitmap(142), nullptr);
    auto* minimise = Keep(new ButtonCtrlEx(window, W - 42, 0, W - 25, 21));
    minimise->SetDrawBitmap(true)->SetBitmaps(LoadSkinBitmap(144), LoadSkinBitmap(147), LoadSkinBitmap(146), nullptr);
    toggle = new CheckButtonCtrlEx(window, W - 148, H - 46, W - 13, H - 20);
    Keep(toggle)->SetDrawBitmap(true)->SetFont(label)->SetText(GetLangText(1));
    toggle->SetBitmaps(LoadSkinBitmap(165), LoadSkinBitmap(166), LoadSkinBitmap(166), nullptr);
    return 1;
  }
  void OnPaint() override {
    if (painter) painter->Paint();
  }
  template <typename T>
  T* Keep(T* c) {
    owned.emplace_back(c);
    controls.push_back(c);
    return c;
  }
  std::vector<std::unique_ptr<CommonCtrl>> owned;
  std::vector<CommonCtrl*> controls;
  StaticCtrl* status = nullptr;
  ButtonCtrlEx* close = nullptr;
  CheckButtonCtrlEx* toggle = nullptr;
  SetupPainter* painter = nullptr;
};

int Window(const std::string& page, int warmup, int seconds) {
  std::string error;
  if (!platform::InitWindowHost(&error)) {
    std::fprintf(stderr, "qm-paint-driver: no window host: %s\n", error.c_str());
    return 1;
  }
  InitLanguage("Quillmoor", 0x0409);
  platform::WindowHost& host = platform::GetWindowHost();
  BenchDlg dlg;
  SetupFigures figures;
  const bool progress = page == "progress";
  WindowHandle window = CreateModelessDialog(
      SetupDialogTemplate(), nullptr,
      [&dlg](platform::Window* w, uint32_t m, uintptr_t wp, intptr_t lp) { return dlg.DialogProc(w, m, wp, lp); });
  if (progress) {
    // The installation look: every control of the start page hidden.
    for (CommonCtrl* c : dlg.controls) c->SetVisible(false);
    figures.page = 1;
    figures.downloadFinished = true;
    figures.animationMode = 1;
  }
  SetupPaintSource source;
  source.dialog = &dlg;
  source.paintControls = &dlg.controls;
  source.closeButton = dlg.close;
  source.statusLabel = dlg.status;
  source.customToggle = dlg.toggle;
  source.pathEditRect = CommonRect(44, kFrameHeight + 43, 549, kFrameHeight + 69);
  source.figures = &figures;
  SetupPainter painter(source);
  painter.Init();
  {
    std::lock_guard<std::recursive_mutex> hold(dlg.paintLock);
    dlg.painter = &painter;
  }
  window->Show();
  painter.StartRepaintThread();
  if (progress) painter.StartProducer();

  double cpu = 0, wall = 0;
  std::thread clock([&] {
    platform::SleepMs(uint32_t(warmup) * 1000);
    const double cpu0 = CpuSeconds();
    const Clock::time_point t0 = Clock::now();
    const uint32_t ms = uint32_t(seconds) * 1000;
    for (uint32_t elapsed = 0; elapsed < ms; elapsed += 50) {
      if (progress) figures.installPermille = int(uint64_t(elapsed) * 1000 / ms);
      platform::SleepMs(50);
    }
    cpu = CpuSeconds() - cpu0;
    wall = std::chrono::duration<double>(Clock::now() - t0).count();
    host.PostTask([window] { window->EndDialog(0); });
  });
  host.RunModal(window);
  clock.join();
  figures.closing = true;
  painter.Join();
  {
    std::lock_guard<std::recursive_mutex> hold(dlg.paintLock);
    dlg.painter = nullptr;
  }
  window->Destroy();
  std::printf("cpu_percent %.2f\nwall_s %.2f\n", wall > 0 ? cpu * 100.0 / wall : 0.0, wall);
  return 0;
}

int Usage() {
  std::fprintf(stderr,
               "usage: qm-paint-driver compose [--frames N]\n"
               "       qm-paint-driver window --page start|progress [--warmup S] [--seconds S]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string mode = argv[1];
  int frames = 1000, warmup = 2, seconds = 10;
  std::string page;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    const char* value = argv[i + 1];
    if (key == "--frames") {
      frames = std::atoi(value);
    } else if (key == "--page") {
      page = value;
    } else if (key == "--warmup") {
      warmup = std::atoi(value);
    } else if (key == "--seconds") {
      seconds = std::atoi(value);
    } else {
      return Usage();
    }
  }
  if (mode == "compose" && frames > 0) return Compose(frames);
  if (mode == "window" && (page == "start" || page == "progress") && seconds > 0) return Window(page, warmup, seconds);
  return Usage();
}
