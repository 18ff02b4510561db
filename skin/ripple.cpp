#include "skin/ripple.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "skin/circular_progress.h"

namespace {

constexpr uint32_t kRgbMask = 0xFFFFFF;
constexpr int kRingGrey = 0x99;         // what a ring moves the grey toward
constexpr float kRingStrength = 0.05f;  // how far a ring moves it
constexpr uint32_t kRingLifeMs = 5000;
constexpr uint32_t kRingFadeMs = 2000;
constexpr uint32_t kRingIntervalMs = 700;
constexpr double kRingSpeed = 0.178;  // pixels per millisecond
// Rings born at least kRingIntervalMs apart, each alive for kRingLifeMs.
constexpr size_t kMostRings = kRingLifeMs / kRingIntervalMs + 2;

int TowardRingGrey(int grey, float strength) {
  return int(strength * float(kRingGrey) + (1.0f - strength) * float(grey));
}

uint32_t GreyPixel(int grey) { return uint32_t(grey) * 0x010101u; }

}  // namespace

RippleAnimation::RippleAnimation() : width_(kFrameWidth), height_(kFrameHeight) {
  std::fill(std::begin(palette_), std::end(palette_), GreyPixel(0xFF));
  rings_.reserve(kMostRings);
  const size_t count = size_t(width_) * size_t(height_);
  distance_.reset(new (std::nothrow) double[count]);
  wholeDistance_.reset(new (std::nothrow) uint16_t[count]);
  if (!distance_ || !wholeDistance_) {
    distance_.reset();
    return;
  }
  for (int y = 0; y < height_; ++y) {
    for (int x = 0; x < width_; ++x) {
      const double dx = x - kCentreX, dy = y - kCentreY;
      const double d = std::sqrt(dx * dx + dy * dy);
      distance_[size_t(y) * width_ + x] = d;
      wholeDistance_[size_t(y) * width_ + x] = uint16_t(d);
    }
  }
}

int RippleAnimation::StepReveal(int installPermille) {
  const int target = (kMaxReveal - kMinReveal) * installPermille / 1000 + kMinReveal;
  revealRadius_ = std::min(revealRadius_ + 1, target);
  return revealRadius_;
}

void RippleAnimation::AgeRings(uint32_t now) {
  if (rings_.empty() || now - rings_.back().birth >= kRingIntervalMs) {
    // Never more rings than can be alive; keeps the reserved capacity.
    if (rings_.size() == kMostRings) rings_.erase(rings_.begin());
    rings_.push_back({0, now, kRingStrength});
  }
  auto dead =
      std::remove_if(rings_.begin(), rings_.end(), [now](const Ring& r) { return now - r.birth >= kRingLifeMs; });
  rings_.erase(dead, rings_.end());
  for (Ring& r : rings_) {
    const uint32_t age = now - r.birth;
    r.radius = int(double(age) * kRingSpeed);
    const uint32_t left = kRingLifeMs - age;
    r.strength = left >= kRingFadeMs ? kRingStrength : float(double(left) * 0.000025);
  }
}

// Each ring darkens the band between its radius and the previous (older,
// wider) ring's by its strength over the grey of that older band, so the
// greys deepen toward the centre and every band edge widens with its ring.
void RippleAnimation::BuildPalette() {
  std::fill(std::begin(palette_), std::end(palette_), GreyPixel(0xFF));
  auto fill = [this](int from, int to, int grey) {
    from = std::clamp(from, 0, kPaletteSize);
    to = std::clamp(to, 0, kPaletteSize);
    std::fill(palette_ + from, palette_ + to, GreyPixel(grey));
  };
  int grey = 0xFF;
  int prev = 0;
  for (const Ring& r : rings_) {
    grey = TowardRingGrey(grey, r.strength);
    if (prev < r.radius) {
      fill(prev, r.radius, grey);
    } else {
      fill(r.radius, prev, grey);
    }
    prev = r.radius;
  }
  fill(0, prev, TowardRingGrey(grey, kRingStrength));
}

void RippleAnimation::PaintRings(platform::Image& frame) const {
  for (int y = 0; y < height_; ++y) {
    uint32_t* row = frame.Row(y);
    const uint16_t* whole = wholeDistance_.get() + size_t(y) * width_;
    for (int x = 0; x < width_; ++x) row[x] = palette_[whole[x]];
  }
}

void RippleAnimation::PaintLogo(platform::Image& frame, const BMData& logo) const {
  if (logo.width <= 0 || !logo.pixels) return;
  const int rows = std::min(logo.height, height_ - kLogoY);
  const int columns = std::min(logo.width, width_ - kLogoX);
  for (int r = 0; r < rows; ++r) {
    const uint32_t* from = logo.pixels.get() + size_t(r) * logo.width;
    uint32_t* to = frame.Row(kLogoY + r) + kLogoX;
    for (int c = 0; c < columns; ++c) {
      const uint32_t p = from[c] & kRgbMask;
      if (p != kRgbMask) to[c] = p;
    }
  }
}

// Inside the disc the banner; on its outermost pixel ring (whole distance
// r - 1) the banner blended with what lies below by the distance's fraction.
void RippleAnimation::PaintReveal(platform::Image& frame, const BMData& banner) const {
  const int r = revealRadius_;
  if (r <= 0 || banner.width < width_ || banner.height < height_ || !banner.pixels) return;
  const int x0 = std::max(kCentreX - r, 0), x1 = std::min(kCentreX + r, width_);
  const int y0 = std::max(kCentreY - r, 0), y1 = std::min(kCentreY + r, height_);
  const int rim = r - 1;
  for (int y = y0; y < y1; ++y) {
    uint32_t* row = frame.Row(y);
    const uint32_t* from = banner.pixels.get() + size_t(y) * banner.width;
    const size_t base = size_t(y) * width_;
    for (int x = x0; x < x1; ++x) {
      const int whole = wholeDistance_[base + x];
      if (whole < rim) {
        row[x] = from[x] & kRgbMask;
      } else if (whole == rim) {
        const double d = distance_[base + x];
        const double f = d - double(whole);
        const uint32_t below = row[x], over = from[x];
        uint32_t mixed = 0;
        for (int shift = 0; shift < 24; shift += 8) {
          const double channel = f * double((below >> shift) & 0xFF) + (1.0 - f) * double((over >> shift) & 0xFF);
          mixed |= uint32_t(channel) << shift;
        }
        row[x] = mixed;
      }
    }
  }
}

void RippleAnimation::Compose(platform::Image& frame, uint32_t now, int installPermille, const BMData& logo,
                              const BMData& banner) {
  if (!Ready() || frame.Empty() || frame.Width() < width_ || frame.Height() < height_) return;
  StepReveal(installPermille);
  AgeRings(now);
  BuildPalette();
  frame.Flush();
  PaintRings(frame);
  if (revealRadius_ < kLogoCorner) PaintLogo(frame, logo);
  PaintReveal(frame, banner);
  frame.MarkDirty();
}
