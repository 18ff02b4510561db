// The progress pictures composed from plain stand-in pictures, so every
// pixel tells which picture it came from: the download ring's quarters and
// sweep, and the installation's rings, banner disc and floating logo.

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "skin/circular_progress.h"
#include "skin/ripple.h"
#include "skin/setup_painter.h"

namespace {

constexpr uint32_t kWhite = 0xFFFFFF;
constexpr uint32_t kPlain = 0x111111;   // stands for the plain logo (190)
constexpr uint32_t kRinged = 0x222222;  // stands for the ringed logo (183)
constexpr uint32_t kBanner = 0x1F5FBF;
constexpr uint32_t kBlack = 0x000000;

void MakeSolid(BMData& picture, int width, int height, uint32_t pixel) {
  picture.width = width;
  picture.height = height;
  picture.pixels.reset(new uint32_t[size_t(width) * height]);
  std::fill(picture.pixels.get(), picture.pixels.get() + size_t(width) * height, pixel);
}

uint32_t Px(const platform::Image& image, int x, int y) { return image.Pixel(x, y) & 0xFFFFFF; }

class RingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeSolid(page_, kFrameWidth, kFrameHeight, kWhite);
    MakeSolid(plain_, 311, 311, kPlain);
    MakeSolid(ringed_, 311, 311, kRinged);
  }
  // The logo pixel (column c, row r) of the frame for `percent`.
  uint32_t LogoPixel(const platform::Image& frame, int c, int r) { return Px(frame, kLogoX + c, kLogoY + r); }

  BMData page_, plain_, ringed_;
  platform::Image frame_{kFrameWidth, kFrameHeight};
};

TEST_F(RingTest, EachQuarterOfTheLogoTurnsRingedClockwiseFromTheBottom) {
  const struct {
    int percent;
    bool (*ringed)(int c, int r);
  } cases[] = {
      {0, [](int, int) { return false; }},
      {25, [](int c, int r) { return c < 156 && r >= 155; }},                // lower-left quarter
      {50, [](int c, int r) { return c < 155 || (c == 155 && r >= 155); }},  // left half
      {75, [](int c, int r) { return !(c >= 156 && r >= 155); }},            // all but lower-right
      {100, [](int, int) { return true; }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.percent);
    ComposeCircularProgress(frame_, page_, plain_, ringed_, k.percent);
    int wrong = 0;
    for (int r = 0; r < 311; ++r) {
      for (int c = 0; c < 311; ++c) wrong += LogoPixel(frame_, c, r) != (k.ringed(c, r) ? kRinged : kPlain);
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(Px(frame_, kLogoX - 1, kLogoY), kWhite);
    EXPECT_EQ(Px(frame_, kLogoX + 311, kLogoY + 310), kWhite);
  }
}

TEST_F(RingTest, TheSweepBetweenQuartersFollowsTheClock) {
  const struct {
    int percent;
    int c, r;
    bool ringed;
  } cases[] = {
      {10, 150, 305, true}, {10, 160, 305, false}, {10, 100, 250, false},  // 6 to 9 o'clock
      {40, 30, 100, true},  {40, 100, 100, false},                         // 9 to 12
      {60, 200, 100, true}, {60, 280, 100, false},                         // 12 to 3
      {90, 260, 300, true}, {90, 200, 300, false},                         // 3 to 6
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::Message() << k.percent << "% at " << k.c << "," << k.r);
    ComposeCircularProgress(frame_, page_, plain_, ringed_, k.percent);
    EXPECT_EQ(LogoPixel(frame_, k.c, k.r), k.ringed ? kRinged : kPlain);
  }
}

class RippleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ripple_.Ready());
    MakeSolid(banner_, kFrameWidth, kFrameHeight, kBanner);
    MakeSolid(logo_, 311, 311, kWhite);
  }
  // f parts of `below` and 1 - f parts of `over`, per channel, truncated.
  static uint32_t Mix(uint32_t below, uint32_t over, double f) {
    uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8) {
      out |= uint32_t(f * ((below >> shift) & 0xFF) + (1 - f) * ((over >> shift) & 0xFF)) << shift;
    }
    return out;
  }
  static double Distance(int x, int y) {
    return std::hypot(x - RippleAnimation::kCentreX, y - RippleAnimation::kCentreY);
  }
  RippleAnimation ripple_;
  BMData banner_, logo_;
  platform::Image frame_{kFrameWidth, kFrameHeight};
};

TEST_F(RippleTest, TheBannerDiscFollowsTheInstallProgress) {
  for (int i = 0; i < 40; ++i) ripple_.StepReveal(0);
  ripple_.Compose(frame_, 0, 0, logo_, banner_);
  EXPECT_EQ(ripple_.revealRadius(), 15);
  // Inside whole distance 14 the banner; on the rim (whole distance 14) the
  // banner mixed with the rings by the distance's fraction; beyond, the rings.
  int wrong = 0;
  for (int y = 355 - 20; y < 355 + 20; ++y) {
    for (int x = 311 - 20; x < 311 + 20; ++x) {
      const double d = Distance(x, y);
      const uint32_t below = ripple_.PaletteAt(int(d));
      uint32_t expected = below;
      if (int(d) < 14) expected = kBanner;
      if (int(d) == 14) expected = Mix(below, kBanner, d - 14);
      wrong += Px(frame_, x, y) != expected;
    }
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_NE(Mix(0xFFFFFF, kBanner, 0.5), kBanner);

  EXPECT_EQ(ripple_.StepReveal(1000), 16);  // grows a pixel a frame
  for (int i = 0; i < 500; ++i) ripple_.StepReveal(1000);
  ripple_.Compose(frame_, 0, 1000, logo_, banner_);
  EXPECT_EQ(ripple_.revealRadius(), 471);
  for (auto [x, y] : {std::pair{4, 4}, {617, 4}, {0, 404}, {621, 404}, {311, 0}}) {
    SCOPED_TRACE(testing::Message() << x << "," << y);
    EXPECT_EQ(Px(frame_, x, y), kBanner);
  }
  EXPECT_EQ(ripple_.StepReveal(0), 15);  // shrinks at once
}

TEST_F(RippleTest, TheLogoFloatsUntilTheDiscReachesItsFarCorner) {
  MakeSolid(logo_, 311, 311, kBlack);
  logo_.pixels[310 * 311 + 155] = kWhite;  // a white logo pixel lets the rings through
  ripple_.Compose(frame_, 0, 0, logo_, banner_);
  ripple_.Compose(frame_, 1000, 0, logo_, banner_);
  EXPECT_EQ(Px(frame_, kLogoX + 154, kLogoY + 310), kBlack);
  EXPECT_EQ(Px(frame_, kLogoX + 155, kLogoY + 310), ripple_.PaletteAt(int(Distance(kLogoX + 155, kLogoY + 310))));
  EXPECT_NE(ripple_.PaletteAt(int(Distance(kLogoX + 155, kLogoY + 310))), kWhite);

  // (156, 24), the logo's corner, lies 365.49 pixels from the centre.
  for (int i = 0; i < 400; ++i) ripple_.StepReveal(766);
  ripple_.Compose(frame_, 1100, 766, logo_, banner_);
  ASSERT_EQ(ripple_.revealRadius(), 364);
  EXPECT_EQ(Px(frame_, kLogoX, kLogoY), kBlack);
  ripple_.Compose(frame_, 1200, 768, logo_, banner_);
  ASSERT_EQ(ripple_.revealRadius(), 365);
  EXPECT_EQ(Px(frame_, kLogoX, kLogoY), ripple_.PaletteAt(365));
}

// The grey of every distance is set by the rings alive: born every 700 ms,
// growing 0.178 px/ms, each darkening the band inside it by 5 %, fading
// over its last two seconds and gone after five.
TEST_F(RippleTest, RingsAreBornGrowFadeAndDie) {
  struct Band {
    int from, to;  // distances [from, to)
    uint32_t grey;
  };
  const struct {
    uint32_t now;
    std::vector<Band> bands;
  } frames[] = {
      {0, {{0, 1024, 0xFF}}},                                       // a ring of radius 0
      {600, {{0, 106, 244}, {106, 1024, 0xFF}}},                    // no second ring yet
      {1000, {{0, 178, 244}, {178, 1024, 0xFF}}},                   // the second is born
      {1600, {{0, 106, 239}, {106, 284, 244}, {284, 1024, 0xFF}}},  // both grow
      {3500, {{0, 445, 241}, {445, 623, 246}, {623, 1024, 0xFF}}},  // the first fades
      {5000, {{0, 267, 242}, {267, 712, 247}, {712, 1024, 0xFF}}},  // the first is gone
  };
  for (const auto& f : frames) {
    SCOPED_TRACE(f.now);
    ripple_.Compose(frame_, f.now, 0, logo_, banner_);
    for (const Band& b : f.bands) {
      for (int d : {b.from, b.to - 1}) {
        SCOPED_TRACE(d);
        EXPECT_EQ(ripple_.PaletteAt(d), b.grey * 0x010101u);
      }
    }
  }
  EXPECT_EQ(Px(frame_, 311 - 100, 355), 242 * 0x010101u);  // every pixel shows its distance's grey
  EXPECT_EQ(Px(frame_, 311 - 300, 355), 247 * 0x010101u);
}

}  // namespace

namespace {

int Luminance(uint32_t p) { return (((p >> 16) & 0xFF) * 3 + ((p >> 8) & 0xFF) * 6 + (p & 0xFF)) / 10; }

// The glyphs of `text` as DrawInstallPercent places them (drawn alone on
// black), and how they read in `after` outside the disc of `radius`: how many
// glyph pixels lie there, and how many of their edges border no dark pixel.
struct OutsideInk {
  int glyph = 0;
  int unreadable = 0;
};

OutsideInk InkOutsideTheDisc(const std::string& text, const platform::Font* font, const platform::Image& after,
                             int radius) {
  platform::Image mask(kFrameWidth, kFrameHeight);
  platform::FillRect(mask, {0, 0, kFrameWidth, kFrameHeight}, platform::Rgb(0, 0, 0));
  platform::Rect box{kFrameWidth / 2 - 50, kFrameHeight - 80, kFrameWidth / 2 + 50, kFrameHeight - 20};
  platform::DrawText(&mask, text, &box, dt::kSingleLine | dt::kVCenter | dt::kCenter, font,
                     platform::Rgb(0xFF, 0xFF, 0xFF));
  OutsideInk ink;
  for (int y = 1; y < kFrameHeight - 1; ++y) {
    for (int x = 1; x < kFrameWidth - 1; ++x) {
      if (Luminance(Px(mask, x, y)) < 0xC0) continue;
      if (std::hypot(x - RippleAnimation::kCentreX, y - RippleAnimation::kCentreY) <= radius + 1) continue;
      ++ink.glyph;
      // Where the glyph ends, what lies beside it must be dark.
      for (const auto& [dx, dy] : {std::pair{-1, 0}, std::pair{1, 0}, std::pair{0, -1}, std::pair{0, 1}}) {
        if (Luminance(Px(mask, x + dx, y + dy)) >= 0x20) continue;
        ink.unreadable += Luminance(Px(after, x + dx, y + dy)) > 0x80;
      }
    }
  }
  return ink;
}

}  // namespace

// The percentage over the first frames of the installation, when the disc
// is smaller than the text: the part of "12%" over the light rings is
// outlined. Once the disc lies under the whole text it is drawn plain white.
TEST_F(RippleTest, InstallPercentReadsFromTheFirstFrame) {
  const platform::Font* font = platform::CreateFont({"微软雅黑", platform::PointsToPixels(22)});
  ripple_.Compose(frame_, 0, 120, logo_, banner_);
  ASSERT_LT(ripple_.revealRadius(), 20);
  // Every pixel the text changed lies in the area it names.
  auto outside = [](const platform::Image& before, const platform::Image& after, platform::Rect area) {
    int changed = 0, beyond = 0;
    for (int y = 0; y < kFrameHeight; ++y) {
      for (int x = 0; x < kFrameWidth; ++x) {
        if (Px(before, x, y) == Px(after, x, y)) continue;
        ++changed;
        beyond += x < area.left || x >= area.right || y < area.top || y >= area.bottom;
      }
    }
    EXPECT_GT(changed, 20);
    return beyond;
  };
  // One measurement kept from text to text, as the painter keeps it.
  MeasuredText measured;
  platform::Image young = frame_.Clone();
  EXPECT_EQ(outside(frame_, young, DrawInstallPercent(&young, "12%", font, ripple_.revealRadius(), &measured)), 0);
  const OutsideInk ink = InkOutsideTheDisc("12%", font, young, ripple_.revealRadius());
  EXPECT_GT(ink.glyph, 20) << "the text reaches beyond the young disc";
  EXPECT_EQ(ink.unreadable, 0) << "white on the light rings without an outline";
  platform::Image wide = frame_.Clone();
  EXPECT_EQ(outside(frame_, wide, DrawInstallPercent(&wide, "100%", font, ripple_.revealRadius(), &measured)), 0);

  ripple_.SetRevealRadius(200);
  ripple_.Compose(frame_, 0, 1000, logo_, banner_);
  platform::Image grown = frame_.Clone(), plain = frame_.Clone();
  EXPECT_EQ(outside(frame_, grown, DrawInstallPercent(&grown, "12%", font, ripple_.revealRadius())), 0);
  platform::Rect box{kFrameWidth / 2 - 50, kFrameHeight - 80, kFrameWidth / 2 + 50, kFrameHeight - 20};
  platform::DrawText(&plain, "12%", &box, dt::kSingleLine | dt::kVCenter | dt::kCenter, font, platform::Rgb(0xFF, 0xFF, 0xFF));
  int differences = 0;
  for (int y = 0; y < kFrameHeight; ++y) {
    for (int x = 0; x < kFrameWidth; ++x) differences += Px(grown, x, y) != Px(plain, x, y);
  }
  EXPECT_EQ(differences, 0) << "over the grown disc the text is plain white";
}

// Frames composed into buffers that keep their last frame (the producer's
// two exchange buffers, taken in turn) are the frames composed afresh: while
// the disc grows, shrinks, stays and passes the logo's corner, the rings are
// born, fade and die, and a text is drawn over each frame in between. What
// each frame names as changed holds every pixel in which it differs from
// the frame before it.
TEST(RippleMemoryTest, FramesIntoKeptBuffersAreTheFreshFramesAndNameWhatChanged) {
  for (int scale : {1, 2}) {
    SCOPED_TRACE(scale);
    BMData logo, banner;
    ASSERT_EQ(logo.Load(132, scale), 1);
    ASSERT_EQ(banner.Load(185, scale), 1);
    // The round logo's far corner is white; a dark one shows the logo
    // leaving as the disc passes the corner, and coming back.
    logo.pixels[0] = 0;
    RippleAnimation fresh(scale), kept(scale);
    RippleFrameMemory memory[2];
    platform::Image buffers[2] = {{kFrameWidth, kFrameHeight, platform::Image::Format::kRgb24, scale},
                                  {kFrameWidth, kFrameHeight, platform::Image::Format::kRgb24, scale}};
    platform::Image previous(kFrameWidth, kFrameHeight, platform::Image::Format::kRgb24, scale);
    std::vector<platform::Rect> changed;
    const platform::Rect over{kFrameWidth / 2 - 50, kFrameHeight - 80, kFrameWidth / 2 + 50, kFrameHeight - 20};
    // Install progress and the time between frames: 10 ms as the window
    // repaints, and longer steps that let rings fade and die between frames.
    const struct {
      int permille;
      uint32_t step;
    } runs[] = {{0, 10}, {100, 10}, {100, 130}, {400, 10}, {50, 10}, {50, 170}, {1000, 10}, {1000, 90}, {0, 10}};
    uint32_t now = 1000;
    int frames = 0, wrong = 0, unnamed = 0, named = 0;
    for (const auto& run : runs) {
      for (int i = 0; i < 16; ++i, now += run.step, ++frames) {
        if (frames == 100) kept.SetRevealRadius(360), fresh.SetRevealRadius(360);  // up to the logo's corner
        const int b = frames % 2;
        platform::Image expected(kFrameWidth, kFrameHeight, platform::Image::Format::kRgb24, scale);
        fresh.Compose(expected, now, run.permille, logo, banner);
        kept.Compose(buffers[b], now, run.permille, logo, banner, &memory[b], &changed);
        expected.Flush();
        buffers[b].Flush();
        std::vector<uint8_t> inside(size_t(buffers[b].PixelWidth()) * buffers[b].PixelHeight(), 0);
        for (const platform::Rect& r : changed) {
          for (int y = r.top * scale; y < std::min(r.bottom, kFrameHeight) * scale; ++y) {
            for (int x = r.left * scale; x < std::min(r.right, kFrameWidth) * scale; ++x) {
              inside[size_t(y) * buffers[b].PixelWidth() + x] = 1;
            }
          }
        }
        for (int y = 0; y < buffers[b].PixelHeight(); ++y) {
          for (int x = 0; x < buffers[b].PixelWidth(); ++x) {
            const uint32_t p = buffers[b].Pixel(x, y) & 0xFFFFFF;
            wrong += p != (expected.Pixel(x, y) & 0xFFFFFF);
            const bool differs = p != (previous.Pixel(x, y) & 0xFFFFFF);
            unnamed += frames > 0 && differs && !inside[size_t(y) * buffers[b].PixelWidth() + x];
            named += inside[size_t(y) * buffers[b].PixelWidth() + x];
          }
        }
        platform::CopyPixels(previous, 0, 0, buffers[b], 0, 0, kFrameWidth, kFrameHeight);
        // What the painter draws over a frame before the buffer comes back.
        platform::FillRect(buffers[b], over, platform::Rgb(0x12, 0x34, 0x56));
        memory[b].overdrawn.assign({over});
      }
    }
    EXPECT_EQ(wrong, 0) << "over " << frames << " frames";
    EXPECT_EQ(unnamed, 0) << "changed pixels outside what the frames named";
    // Far less than every pixel of every frame is named.
    EXPECT_LT(named, frames * buffers[0].PixelWidth() * buffers[0].PixelHeight() / 3);
    EXPECT_GT(fresh.revealRadius(), 0);
  }
}
