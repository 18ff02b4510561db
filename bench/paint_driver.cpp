// qm-paint-driver: the setup window's frame composition, timed.
//
//   qm-paint-driver compose [--frames N] [--scale S]
//
// Composes, at scale S (device pixels per window pixel: 1, or 2 for a
// high-density screen, with the pictures drawn for it), N ripple frames (the installation animation, the disc growing
// from nothing to the whole window and the rings turning over; each frame into
// the buffer that holds the last one, as the producer's buffers do) and N ring
// frames (the download ring from 0 to 100 percent) into one buffer and
// prints per frame, in microseconds:
//   ripple_us_median, ripple_us_p90, ring_us_median, ring_us_p90
// The window's processor use is measured on the installer itself (bench/paint).
// Exit status: 0 done, 2 usage or pictures missing.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/window/image.h"
#include "skin/bm_data.h"
#include "skin/circular_progress.h"
#include "skin/ripple.h"

namespace {

using Clock = std::chrono::steady_clock;

double Percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(q * double(v.size())))];
}

double Us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

int Compose(int frames, int scale) {
  BMData logo, banner, page, plain, ringed;
  if (!logo.Load(132, scale) || !banner.Load(185, scale) || !page.Load(191, scale) || !plain.Load(190, scale) ||
      !ringed.Load(183, scale)) {
    std::fprintf(stderr, "qm-paint-driver: the pictures are missing\n");
    return 2;
  }
  platform::Image frame(kFrameWidth, kFrameHeight, platform::Image::Format::kRgb24, scale);
  RippleAnimation ripple(scale);
  RippleFrameMemory memory;
  std::vector<double> rippleUs, ringUs;
  // A frame every 10 ms of animation time, as the progress page repaints.
  for (int i = 0; i < frames; ++i) {
    const int permille = i * 1000 / std::max(frames - 1, 1);
    const Clock::time_point start = Clock::now();
    ripple.Compose(frame, uint32_t(i) * 10, permille, logo, banner, &memory);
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

int Usage() {
  std::fprintf(stderr, "usage: qm-paint-driver compose [--frames N] [--scale S]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string mode = argv[1];
  int frames = 1000;
  int scale = 1;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--frames") {
      frames = std::atoi(argv[i + 1]);
    } else if (option == "--scale") {
      scale = std::atoi(argv[i + 1]);
    } else {
      return Usage();
    }
  }
  if (mode == "compose" && frames > 0 && (scale == 1 || scale == 2)) return Compose(frames, scale);
  return Usage();
}
