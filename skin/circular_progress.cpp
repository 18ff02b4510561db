/*
 * Composes frames by copying rectangles of pictures over one another, later copies covering
 * earlier ones. The copies go through CopyPictureRect, which clips in window pixels and then works
 * in device pixels. The progress frame takes the page, then one whole logo, then one or two
 * rectangles of the other logo for the part the sweep has or has not reached.
 */
#include "skin/circular_progress.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float kPi = 3.14159265f;

// The angle of `steps` percent of a full turn, in single precision.
float TurnOf(int steps) { return float(steps) * 2.0f * kPi / 100.0f; }

}  // namespace

void CopyRgbPixels(uint32_t* __restrict to, const uint32_t* __restrict from, size_t n) {
  constexpr uint32_t kRgbMask = 0xFFFFFF;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    for (size_t k = 0; k < 8; ++k) to[i + k] = from[i + k] & kRgbMask;
  }
  for (; i < n; ++i) to[i] = from[i] & kRgbMask;
}

void CopyPictureRect(platform::Image& frame, const BMData& picture, int x, int y, int c0, int c1, int r0, int r1) {
  if (frame.Empty() || picture.width <= 0 || !picture.pixels) return;
  // Taking -x and -y into the lower bounds drops what lies left of or above the frame: at x = -10
  // the copy starts at picture column 10.
  c0 = std::max({c0, 0, -x});
  r0 = std::max({r0, 0, -y});
  c1 = std::min({c1, picture.width, frame.Width() - x});
  r1 = std::min({r1, picture.height, frame.Height() - y});
  if (c0 >= c1) return;
  frame.Flush();
  // Device pixels: the frame's scale fs, the picture's ps. A picture drawn
  // for the frame's scale is copied pixel for pixel; another is resampled,
  // each frame pixel taking the picture pixel under its centre.
  const int fs = frame.Scale(), ps = picture.scale;
  const int stride = picture.PixelWidth();
  for (int t = r0 * fs; t < r1 * fs; ++t) {
    // With frame scale 1 and picture scale 2, row 0 takes picture row 1 and row 1 takes row 3.
    const int pr = fs == ps ? t : (2 * t + 1) * ps / (2 * fs);
    const uint32_t* from = picture.pixels.get() + size_t(pr) * stride;
    uint32_t* to = frame.Row(y * fs + t) + x * fs;
    if (fs == ps) {
      CopyRgbPixels(to + c0 * fs, from + c0 * fs, size_t(c1 - c0) * fs);
    } else {
      for (int c = c0 * fs; c < c1 * fs; ++c) to[c] = from[(2 * c + 1) * ps / (2 * fs)] & 0xFFFFFF;
    }
  }
}

void CopyPicture(platform::Image& frame, const BMData& picture, int x, int y) {
  CopyPictureRect(frame, picture, x, y, 0, picture.width, 0, picture.height);
}

void ComposeCircularProgress(platform::Image& frame, const BMData& page, const BMData& plainLogo,
                             const BMData& ringedLogo, int percent) {
  if (frame.Empty()) return;
  CopyPicture(frame, page, 0, 0);
  const int p = percent;
  const int c = 156;  // the logo's centre column and row, plus one
  const int h = 155;  // half the logo
  const float fc = float(c);
  const int q = p / 25;
  const BMData& a = plainLogo;
  const BMData& b = ringedLogo;
  // Below 50 percent the plain logo is the base and ringed parts are added; from 50 the ringed
  // logo is the base and plain parts are put back. At 100 q is 4, so no branch below runs.
  CopyPicture(frame, q < 2 ? a : b, kLogoX, kLogoY);
  auto copy = [&](const BMData& from, int c0, int c1, int r0, int r1) {
    CopyPictureRect(frame, from, kLogoX, kLogoY, c0, c1, r0, r1);
  };
  // At 10 percent f is 126 and m is 91: the ringed logo covers columns 65 to 155 of rows 281 to
  // 310. At 0 the column range is empty.
  if (p >= 0 && q == 0) {
    const float angle = TurnOf(p);
    const int f = int(std::cos(angle) * fc);
    const int m = int(std::sin(angle) * fc);
    copy(b, c - m, c, c + f - 1, 2 * c - 1);
  } else if (q == 1) {
    const float angle = TurnOf(p - 25);
    const int s1 = int(std::sin(angle) * fc);
    const int w = c - int(std::cos(angle) * fc);
    copy(b, 0, w, c - s1 - 1, c - 1);
    copy(b, 0, c, c - 1, 2 * c - 1);
  } else if (q == 2) {
    // The angle counts down towards 75 percent, where the upper plain rectangle has shrunk to
    // nothing.
    const float angle = TurnOf(75 - p);
    const int s1 = int(std::sin(angle) * fc);
    const int n = c - int(std::cos(angle) * fc);
    copy(a, 2 * c - 1 - n, 2 * c - 1, c - s1, c - 1);
    copy(a, c, c + h, c - 1, 2 * c - 1);
  } else if (q == 3) {
    const float angle = TurnOf(100 - p);
    const int n = c - int(std::cos(angle) * fc);
    const int s1 = int(std::sin(angle) * fc);
    copy(a, c, c + s1, 2 * c - 1 - n, 2 * c - 1);
  }
  frame.MarkDirty();
}
