#include "skin/ripple.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "skin/circular_progress.h"

namespace {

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

// Sets [from, to) of a row to one pixel, in blocks the compiler turns into
// vector instructions.
void FillRun(uint32_t* row, int from, int to, uint32_t pixel) {
  int x = from;
  for (; x + 8 <= to; x += 8) {
    for (int k = 0; k < 8; ++k) row[x + k] = pixel;
  }
  for (; x < to; ++x) row[x] = pixel;
}

// Fills [from, to) of a row but for the columns [skipFrom, skipTo).
void FillBeside(uint32_t* row, int from, int to, uint32_t pixel, int skipFrom, int skipTo) {
  if (skipFrom >= skipTo) {
    FillRun(row, from, to, pixel);
    return;
  }
  if (from < skipFrom) FillRun(row, from, std::min(to, skipFrom), pixel);
  if (to > skipTo) FillRun(row, std::max(from, skipTo), to, pixel);
}

// Changed runs of device rows gathered into rectangles of window pixels:
// the rows are taken in strips of 8 window rows, and in each strip runs
// closer than kGap device pixels become one rectangle.
class ChangedStrips {
 public:
  ChangedStrips(int scale, int width, std::vector<platform::Rect>* out)
      : scale_(scale), width_(width), strip_(8 * scale), out_(out) {}
  void Add(int y, int from, int to) {
    from = std::max(from, 0);
    to = std::min(to, width_);
    if (from >= to) return;
    if (y >= top_ + strip_) Flush(y);
    // Joins every run it touches; with no room left, the nearest.
    for (int i = 0; i < count_;) {
      if (from <= runs_[i].to + kGap && runs_[i].from <= to + kGap) {
        from = std::min(from, runs_[i].from);
        to = std::max(to, runs_[i].to);
        runs_[i] = runs_[--count_];
        i = 0;
        continue;
      }
      ++i;
    }
    if (count_ == kMost) {
      int nearest = 0, gap = width_;
      for (int i = 0; i < count_; ++i) {
        const int g = std::max(runs_[i].from - to, from - runs_[i].to);
        if (g < gap) gap = g, nearest = i;
      }
      from = std::min(from, runs_[nearest].from);
      to = std::max(to, runs_[nearest].to);
      runs_[nearest] = runs_[--count_];
    }
    runs_[count_++] = {from, to};
  }
  // Ends the strip holding rows before `y` (the frame's height ends them all).
  void Flush(int y) {
    const int s = scale_;
    for (int i = 0; i < count_; ++i) {
      out_->push_back({runs_[i].from / s, top_ / s, (runs_[i].to + s - 1) / s, (top_ + strip_ + s - 1) / s});
    }
    count_ = 0;
    top_ = y / strip_ * strip_;
  }

 private:
  static constexpr int kGap = 32;
  static constexpr int kMost = 16;
  struct Run {
    int from, to;
  };
  int scale_, width_, strip_;
  std::vector<platform::Rect>* out_;
  int top_ = 0;
  Run runs_[kMost];
  int count_ = 0;
};

}  // namespace

RippleAnimation::RippleAnimation(int scale)
    : scale_(std::max(scale, 1)), width_(kFrameWidth * scale_), height_(kFrameHeight * scale_) {
  std::fill(std::begin(palette_), std::end(palette_), GreyPixel(0xFF));
  rings_.reserve(kMostRings);
  const size_t count = size_t(width_) * size_t(height_);
  distance_.reset(new (std::nothrow) double[count]);
  for (auto* run : {&insideFrom_, &insideTo_, &rimFrom_, &rimTo_}) run->reset(new (std::nothrow) int[height_]);
  if (!distance_ || !insideFrom_ || !insideTo_ || !rimFrom_ || !rimTo_) {
    distance_.reset();
    return;
  }
  // A device pixel's centre lies at ((x + 0.5) / scale - 0.5) window pixels:
  // at scale 1 that is x itself.
  const double s = scale_;
  for (int y = 0; y < height_; ++y) {
    for (int x = 0; x < width_; ++x) {
      const double dx = (x + 0.5) / s - 0.5 - kCentreX, dy = (y + 0.5) / s - 0.5 - kCentreY;
      const double d = std::sqrt(dx * dx + dy * dy);
      distance_[size_t(y) * width_ + x] = d;
      maxWhole_ = std::max(maxWhole_, int(d));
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

// The disc's pixels are those whose whole distance is below r - 1, that is
// d < r - 1; its rim those with whole distance r - 1, d < r. In device
// pixels of scale s the distance of (x, y) is |(2x + bx, 2y + by)| / 2s with
// b = 1 - s - 2s * centre, so both are integer comparisons, and distances
// grow away from the centre along a row: both are runs, found with one
// square root per row.
void RippleAnimation::MeasureDisc() {
  const int r = revealRadius_;
  if (r <= 0) {
    std::fill(insideFrom_.get(), insideFrom_.get() + height_, 0);
    std::fill(insideTo_.get(), insideTo_.get() + height_, 0);
    std::fill(rimFrom_.get(), rimFrom_.get() + height_, 0);
    std::fill(rimTo_.get(), rimTo_.get() + height_, 0);
    return;
  }
  const int64_t s = scale_;
  const int64_t bx = 1 - s - 2 * s * kCentreX, by = 1 - s - 2 * s * kCentreY;
  const int64_t inner = (2 * s * (r - 1)) * (2 * s * (r - 1)), outer = (2 * s * r) * (2 * s * r);
  for (int y = 0; y < height_; ++y) {
    const int64_t v = 2 * int64_t(y) + by;
    RunBelow(inner - v * v, bx, &insideFrom_[y], &insideTo_[y]);
    RunBelow(outer - v * v, bx, &rimFrom_[y], &rimTo_[y]);
    if (insideFrom_[y] == insideTo_[y]) insideFrom_[y] = insideTo_[y] = rimFrom_[y];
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

void RippleAnimation::RunBelow(int64_t limit, int64_t b, int* from, int* to) const {
  const int k = LargestBelow(limit);
  if (k < 0) {
    *from = *to = 0;
    return;
  }
  // |2x + b| <= k, that is -k - b <= 2x <= k - b.
  auto floorHalf = [](int64_t n) { return n >= 0 ? n / 2 : -((-n + 1) / 2); };
  const int64_t first = -floorHalf(k + b), last = floorHalf(k - b);
  *from = int(std::clamp<int64_t>(first, 0, width_));
  *to = int(std::clamp<int64_t>(last + 1, 0, width_));
  if (*from >= *to) *from = *to = 0;
}

// The palette as runs of one grey: whole distances [bandFrom_[i],
// bandFrom_[i + 1]) all take bandGrey_[i].
void RippleAnimation::FindBands() {
  bandCount_ = 0;
  for (int d = 0; d < kPaletteSize; ++d) {
    if (d > 0 && palette_[d] == palette_[d - 1]) continue;
    bandFrom_[bandCount_] = d;
    bandGrey_[bandCount_] = palette_[d];
    ++bandCount_;
  }
  bandFrom_[bandCount_] = kPaletteSize;
}

// Every pixel outside the disc takes the grey of its whole distance; the
// disc is painted over whole afterwards. The pixels of a row whose whole
// distance is below k (distance below k) are one run around the centre,
// found as the disc's are, so each band of one grey is the run of its upper
// bound less the run of its lower one: two fills a band, from the outside in.
void RippleAnimation::PaintRings(platform::Image& frame) const {
  for (int y = 0; y < height_; ++y) PaintRingsRow(frame.Row(y), y, 0, width_);
}

void RippleAnimation::PaintRingsRow(uint32_t* row, int y, int clipFrom, int clipTo) const {
  const int64_t s = scale_;
  const int64_t bx = 1 - s - 2 * s * kCentreX, by = 1 - s - 2 * s * kCentreY;
  const int skipFrom = insideFrom_[y], skipTo = insideTo_[y];
  auto fill = [&](int from, int to, uint32_t grey) {
    from = std::max(from, clipFrom);
    to = std::min(to, clipTo);
    if (from < to) FillBeside(row, from, to, grey, skipFrom, skipTo);
  };
  const int64_t v = 2 * int64_t(y) + by;
  // Every distance in a frame is below kPaletteSize: the last band's upper
  // run is the whole row.
  int outerFrom = 0, outerTo = width_;
  for (int i = bandCount_ - 1; i >= 0 && outerFrom < outerTo; --i) {
    // The inner bands lie inside this one's upper run: none of them
    // reaches the clip when that run does not.
    if (outerFrom >= clipTo || outerTo <= clipFrom) break;
    // A band beyond the frame's farthest pixel holds none of them.
    if (bandFrom_[i] > maxWhole_) continue;
    int innerFrom = 0, innerTo = 0;
    if (bandFrom_[i] > 0) {
      const int64_t bound = 2 * s * bandFrom_[i];
      RunBelow(bound * bound - v * v, bx, &innerFrom, &innerTo);
    }
    if (innerFrom == innerTo) {
      fill(outerFrom, outerTo, bandGrey_[i]);
    } else {
      fill(outerFrom, innerFrom, bandGrey_[i]);
      fill(innerTo, outerTo, bandGrey_[i]);
    }
    outerFrom = innerFrom;
    outerTo = innerTo;
  }
}

void RippleAnimation::PaintLogo(platform::Image& frame, const BMData& logo, bool besideDisc) const {
  if (logo.width <= 0 || !logo.pixels) return;
  const int x0 = kLogoX * scale_, y0 = kLogoY * scale_;
  const int rows = std::min(logo.PixelHeight(), height_ - y0);
  const int columns = std::min(logo.PixelWidth(), width_ - x0);
  for (const BMData::Run& run : logo.NonWhiteRuns()) {
    if (run.row >= rows || run.from >= columns) continue;
    const uint32_t* from = logo.pixels.get() + size_t(run.row) * logo.PixelWidth();
    uint32_t* to = frame.Row(y0 + run.row) + x0;
    const int end = std::min(run.to, columns);
    const int y = y0 + run.row;
    if (!besideDisc || insideFrom_[y] == insideTo_[y]) {
      CopyRgbPixels(to + run.from, from + run.from, size_t(end - run.from));
      continue;
    }
    // Columns of the logo: the run less the disc's inside.
    const int skipFrom = insideFrom_[y] - x0, skipTo = insideTo_[y] - x0;
    if (run.from < skipFrom) CopyRgbPixels(to + run.from, from + run.from, size_t(std::min(end, skipFrom) - run.from));
    const int rest = std::max(run.from, skipTo);
    if (rest < end) CopyRgbPixels(to + rest, from + rest, size_t(end - rest));
  }
}

bool RippleAnimation::DiscPaintable(const BMData& banner) const {
  return revealRadius_ > 0 && banner.PixelWidth() >= width_ && banner.PixelHeight() >= height_ && banner.pixels;
}

// Inside the disc the banner; on its rim the banner blended with what lies
// below by the distance's fraction, so the edge is anti-aliased.
// With the memory of the buffer's last frame, the inside is copied only
// where that frame's inside did not lie, and where something was drawn over
// it since.
bool RippleAnimation::PaintReveal(platform::Image& frame, const BMData& banner,
                                  const RippleFrameMemory* memory) const {
  if (!DiscPaintable(banner)) return false;
  const bool known = memory && Describes(memory->held);
  const int s = scale_;
  for (int y = 0; y < height_; ++y) {
    if (rimFrom_[y] == rimTo_[y]) continue;
    uint32_t* row = frame.Row(y);
    const uint32_t* from = banner.pixels.get() + size_t(y) * banner.PixelWidth();
    const double* distance = distance_.get() + size_t(y) * width_;
    auto copy = [&](int a, int b) {
      if (a < b) CopyRgbPixels(row + a, from + a, size_t(b - a));
    };
    const int inFrom = insideFrom_[y], inTo = insideTo_[y];
    if (!known || memory->held.insideFrom[y] == memory->held.insideTo[y]) {
      copy(inFrom, inTo);
    } else {
      const int heldFrom = memory->held.insideFrom[y], heldTo = memory->held.insideTo[y];
      copy(inFrom, std::min(inTo, heldFrom));
      copy(std::max(inFrom, heldTo), inTo);
      for (const platform::Rect& r : memory->overdrawn) {
        if (y >= r.top * s && y < r.bottom * s) copy(std::max(inFrom, r.left * s), std::min(inTo, r.right * s));
      }
    }
    auto blend = [&](int x) {
      const double f = distance[x] - std::floor(distance[x]);
      const uint32_t below = row[x], over = from[x];
      uint32_t mixed = 0;
      for (int shift = 0; shift < 24; shift += 8) {
        const double channel = f * double((below >> shift) & 0xFF) + (1.0 - f) * double((over >> shift) & 0xFF);
        mixed |= uint32_t(channel) << shift;
      }
      row[x] = mixed;
    };
    for (int x = rimFrom_[y]; x < insideFrom_[y]; ++x) blend(x);
    for (int x = insideTo_[y]; x < rimTo_[y]; ++x) blend(x);
  }
  return true;
}

void RippleAnimation::Compose(platform::Image& frame, uint32_t now, int installPermille, const BMData& logo,
                              const BMData& banner) {
  Compose(frame, now, installPermille, logo, banner, nullptr);
}

bool RippleAnimation::Describes(const RippleFrameState& state) const {
  const size_t rows = size_t(height_);
  return state.valid && state.palette.size() == size_t(kPaletteSize) && state.insideFrom.size() == rows &&
         state.insideTo.size() == rows && state.rimFrom.size() == rows && state.rimTo.size() == rows;
}

void RippleAnimation::Record(RippleFrameState* state, bool logoOn) const {
  state->valid = true;
  state->palette.assign(palette_, palette_ + kPaletteSize);
  state->insideFrom.assign(insideFrom_.get(), insideFrom_.get() + height_);
  state->insideTo.assign(insideTo_.get(), insideTo_.get() + height_);
  state->rimFrom.assign(rimFrom_.get(), rimFrom_.get() + height_);
  state->rimTo.assign(rimTo_.get(), rimTo_.get() + height_);
  state->logo = logoOn;
}

int RippleAnimation::FindChangedPieces(const uint32_t* before, const uint32_t* after, bool byGrey) {
  // Only the whole distances of the frame's pixels count.
  const int last = std::min(maxWhole_ + 1, int(kPaletteSize));
  int count = 0;
  for (int d = 0; d < last;) {
    if (before[d] == after[d]) {
      ++d;
      continue;
    }
    int end = d + 1;
    while (end < last && before[end] != after[end] && (!byGrey || after[end] == after[d])) ++end;
    pieces_[count++] = {d, end, after[d]};
    d = end;
  }
  return count;
}

int RippleAnimation::RunsBetween(int y, int from, int to, int runs[4]) const {
  const int64_t s = scale_;
  const int64_t bx = 1 - s - 2 * s * kCentreX, by = 1 - s - 2 * s * kCentreY;
  const int64_t v = 2 * int64_t(y) + by;
  // Every whole distance in a frame is at most maxWhole_.
  int outerFrom = 0, outerTo = width_;
  if (to <= maxWhole_) {
    const int64_t bound = 2 * s * to;
    RunBelow(bound * bound - v * v, bx, &outerFrom, &outerTo);
  }
  if (outerFrom >= outerTo) return 0;
  int innerFrom = 0, innerTo = 0;
  if (from > 0) {
    const int64_t bound = 2 * s * from;
    RunBelow(bound * bound - v * v, bx, &innerFrom, &innerTo);
  }
  if (innerFrom == innerTo) {
    runs[0] = outerFrom;
    runs[1] = outerTo;
    return 1;
  }
  int count = 0;
  if (outerFrom < innerFrom) {
    runs[0] = outerFrom;
    runs[1] = innerFrom;
    count = 1;
  }
  if (innerTo < outerTo) {
    runs[2 * count] = innerTo;
    runs[2 * count + 1] = outerTo;
    ++count;
  }
  return count;
}

// The pieces of distance whose grey changed are filled with their new grey
// (two runs a row each); where the held frame had its disc's rims, where
// the disc shrank, where the logo no longer floats and where the painter
// drew, the rings are painted afresh. The new disc's inside is left out:
// the banner comes there.
void RippleAnimation::RepaintRings(platform::Image& frame, const RippleFrameMemory& memory, const BMData& logo,
                                   bool logoOn) {
  const RippleFrameState& held = memory.held;
  const int pieces = FindChangedPieces(held.palette.data(), palette_, true);
  const int s = scale_;
  const bool logoGone = held.logo && !logoOn;
  const int logoLeft = kLogoX * s, logoTop = kLogoY * s;
  const int logoRight = logoLeft + logo.PixelWidth(), logoBottom = logoTop + logo.PixelHeight();
  // The logo the buffer holds stays; it is copied again only where rings
  // were painted over it (its white pixels show the rings).
  const bool keepLogo = logoOn && held.logo;
  const int logoEnd = std::min(logoRight, width_);
  for (int y = 0; y < height_; ++y) {
    uint32_t* row = frame.Row(y);
    const int skipFrom = insideFrom_[y], skipTo = insideTo_[y];
    const bool logoRow = keepLogo && y >= logoTop && y < logoBottom;
    const uint32_t* picture = logoRow ? logo.pixels.get() + size_t(y - logoTop) * logo.PixelWidth() : nullptr;
    auto logoOver = [&](int from, int to) {
      from = std::max(from, logoLeft);
      to = std::min(to, logoEnd);
      for (int x = from; x < to; ++x) {
        const uint32_t p = picture[x - logoLeft] & 0xFFFFFF;
        if (p != 0xFFFFFF) row[x] = p;
      }
    };
    // The logo back over [from, to) but for the disc's inside.
    auto logoBeside = [&](int from, int to) {
      if (!logoRow) return;
      if (skipFrom >= skipTo) {
        logoOver(from, to);
        return;
      }
      logoOver(from, std::min(to, skipFrom));
      logoOver(std::max(from, skipTo), to);
    };
    int runs[4];
    for (int i = 0; i < pieces; ++i) {
      const int count = RunsBetween(y, pieces_[i].from, pieces_[i].to, runs);
      for (int k = 0; k < count; ++k) {
        FillBeside(row, runs[2 * k], runs[2 * k + 1], pieces_[i].grey, skipFrom, skipTo);
        logoBeside(runs[2 * k], runs[2 * k + 1]);
      }
    }
    const double* distance = distance_.get() + size_t(y) * width_;
    auto afresh = [&](int from, int to) {
      from = std::max(from, 0);
      to = std::min(to, width_);
      if (from >= to) return;
      if (to - from > 64) {
        PaintRingsRow(row, y, from, to);
      } else {
        for (int x = from; x < to; ++x) {
          if (x < skipFrom || x >= skipTo) row[x] = palette_[int(distance[x])];
        }
      }
      logoBeside(from, to);
    };
    afresh(held.rimFrom[y], held.insideFrom[y]);
    afresh(held.insideTo[y], held.rimTo[y]);
    if (held.insideFrom[y] < skipFrom || held.insideTo[y] > skipTo) {
      afresh(held.insideFrom[y], std::min(held.insideTo[y], skipFrom));
      afresh(std::max(held.insideFrom[y], skipTo), held.insideTo[y]);
    }
    afresh(rimFrom_[y], insideFrom_[y]);
    afresh(insideTo_[y], rimTo_[y]);
    for (const platform::Rect& r : memory.overdrawn) {
      if (y >= r.top * s && y < r.bottom * s) afresh(r.left * s, r.right * s);
    }
    if (logoGone && y >= logoTop && y < logoBottom) afresh(logoLeft, logoRight);
  }
}

// Against the frame composed last: the distances whose grey changed, and
// the two discs with their rims but for what lies inside both; the logo
// where it came or went.
void RippleAnimation::FindChanges(const RippleFrameState& last, bool logoOn, const BMData& logo,
                                  std::vector<platform::Rect>* changed) {
  ChangedStrips strips(scale_, width_, changed);
  const int pieces = FindChangedPieces(last.palette.data(), palette_, false);
  const int s = scale_;
  const bool logoMoved = last.logo != logoOn;
  const int logoLeft = kLogoX * s, logoTop = kLogoY * s;
  const int logoRight = logoLeft + logo.PixelWidth(), logoBottom = logoTop + logo.PixelHeight();
  for (int y = 0; y < height_; ++y) {
    const int keepFrom = std::max(last.insideFrom[y], insideFrom_[y]);
    const int keepTo = std::min(last.insideTo[y], insideTo_[y]);
    auto add = [&](int from, int to) {
      if (keepFrom >= keepTo || to <= keepFrom || from >= keepTo) {
        strips.Add(y, from, to);
        return;
      }
      strips.Add(y, from, keepFrom);
      strips.Add(y, keepTo, to);
    };
    int runs[4];
    for (int i = 0; i < pieces; ++i) {
      const int count = RunsBetween(y, pieces_[i].from, pieces_[i].to, runs);
      for (int k = 0; k < count; ++k) add(runs[2 * k], runs[2 * k + 1]);
    }
    add(last.rimFrom[y], last.rimTo[y]);
    add(rimFrom_[y], rimTo_[y]);
    if (logoMoved && y >= logoTop && y < logoBottom) strips.Add(y, logoLeft, logoRight);
  }
  strips.Flush(height_);
}

void RippleAnimation::Compose(platform::Image& frame, uint32_t now, int installPermille, const BMData& logo,
                              const BMData& banner, RippleFrameMemory* memory, std::vector<platform::Rect>* changed) {
  if (changed) changed->assign(1, {0, 0, kFrameWidth, kFrameHeight});
  if (!Ready() || frame.Empty() || frame.Scale() != scale_ || frame.PixelWidth() < width_ ||
      frame.PixelHeight() < height_ || (logo.width > 0 && logo.scale != scale_) ||
      (banner.width > 0 && banner.scale != scale_)) {
    // The frame before the next one is not known.
    last_.valid = false;
    return;
  }
  StepReveal(installPermille);
  AgeRings(now);
  BuildPalette();
  FindBands();
  MeasureDisc();
  // Without the disc the inside holds rings only where the rings reach:
  // no frame is known, and the next one is composed whole.
  const bool disc = DiscPaintable(banner);
  const bool logoOn = revealRadius_ < kLogoCorner && logo.width > 0 && logo.pixels;
  frame.Flush();
  const bool incremental = memory && disc && Describes(memory->held);
  if (incremental) {
    RepaintRings(frame, *memory, logo, logoOn);
  } else {
    PaintRings(frame);
  }
  if (logoOn && !(incremental && memory->held.logo)) PaintLogo(frame, logo, memory != nullptr && disc);
  PaintReveal(frame, banner, memory);
  frame.MarkDirty();
  if (changed && disc && Describes(last_)) {
    changed->clear();
    FindChanges(last_, logoOn, logo, changed);
  }
  if (disc) {
    Record(&last_, logoOn);
  } else {
    last_.valid = false;
  }
  if (!memory) return;
  if (disc) {
    Record(&memory->held, logoOn);
  } else {
    memory->held.valid = false;
  }
  memory->overdrawn.clear();
}
