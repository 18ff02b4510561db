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

// The disc's pixels in row y are those whose whole distance is below
// r - 1, that is dx^2 + dy^2 < (r - 1)^2; its rim those with whole distance
// r - 1. Distances grow with |dx| along a row, so both are runs around the
// centre column, found with one square root per row.
void RippleAnimation::MeasureDisc() {
  const int r = revealRadius_;
  if (r <= 0) {
    std::fill(std::begin(insideHalf_), std::end(insideHalf_), -1);
    std::fill(std::begin(rimHalf_), std::end(rimHalf_), -1);
    return;
  }
  const int64_t inner = int64_t(r - 1) * (r - 1), outer = int64_t(r) * r;
  for (int y = 0; y < height_; ++y) {
    const int64_t dy2 = int64_t(y - kCentreY) * (y - kCentreY);
    insideHalf_[y] = LargestBelow(inner - dy2);
    rimHalf_[y] = LargestBelow(outer - dy2);
  }
}

// The largest k >= 0 with k * k < limit; -1 when there is none.
int RippleAnimation::LargestBelow(int64_t limit) {
  if (limit <= 0) return -1;
  int64_t k = int64_t(std::sqrt(double(limit)));
  while (k * k >= limit) --k;
  while ((k + 1) * (k + 1) < limit) ++k;
  return int(k);
}

// Every pixel outside the disc takes the grey of its whole distance; the
// disc is painted over whole afterwards.
void RippleAnimation::PaintRings(platform::Image& frame) const {
  for (int y = 0; y < height_; ++y) {
    uint32_t* row = frame.Row(y);
    const uint16_t* whole = wholeDistance_.get() + size_t(y) * width_;
    const int k = insideHalf_[y];
    const int skipFrom = k < 0 ? width_ : std::max(kCentreX - k, 0);
    const int skipTo = k < 0 ? width_ : std::min(kCentreX + k + 1, width_);
    for (int x = 0; x < skipFrom; ++x) row[x] = palette_[whole[x]];
    for (int x = skipTo; x < width_; ++x) row[x] = palette_[whole[x]];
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

// Inside the disc the banner; on its rim the banner blended with what lies
// below by the distance's fraction, so the edge is anti-aliased.
void RippleAnimation::PaintReveal(platform::Image& frame, const BMData& banner) const {
  if (revealRadius_ <= 0 || banner.width < width_ || banner.height < height_ || !banner.pixels) return;
  for (int y = 0; y < height_; ++y) {
    const int rim = rimHalf_[y];
    if (rim < 0) continue;
    uint32_t* row = frame.Row(y);
    const uint32_t* from = banner.pixels.get() + size_t(y) * banner.width;
    const double* distance = distance_.get() + size_t(y) * width_;
    const int inside = insideHalf_[y];
    const int x0 = std::max(kCentreX - inside, 0), x1 = std::min(kCentreX + inside + 1, width_);
    for (int x = x0; x < x1; ++x) row[x] = from[x] & kRgbMask;
    auto blend = [&](int x) {
      if (x < 0 || x >= width_) return;
      const double f = distance[x] - std::floor(distance[x]);
      const uint32_t below = row[x], over = from[x];
      uint32_t mixed = 0;
      for (int shift = 0; shift < 24; shift += 8) {
        const double channel = f * double((below >> shift) & 0xFF) + (1.0 - f) * double((over >> shift) & 0xFF);
        mixed |= uint32_t(channel) << shift;
      }
      row[x] = mixed;
    };
    for (int k = inside + 1; k <= rim; ++k) {
      blend(kCentreX - k);
      if (k > 0) blend(kCentreX + k);
    }
  }
}

void RippleAnimation::Compose(platform::Image& frame, uint32_t now, int installPermille, const BMData& logo,
                              const BMData& banner) {
  if (!Ready() || frame.Empty() || frame.Width() < width_ || frame.Height() < height_) return;
  StepReveal(installPermille);
  AgeRings(now);
  BuildPalette();
  MeasureDisc();
  frame.Flush();
  PaintRings(frame);
  if (revealRadius_ < kLogoCorner) PaintLogo(frame, logo);
  PaintReveal(frame, banner);
  frame.MarkDirty();
}
