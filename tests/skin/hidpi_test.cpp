// High-density screens, where a window pixel is 2 x 2 device pixels: the
// pictures drawn for that density, frames composed at the window's scale on
// the offscreen host (message box, installation animation, shadow), and the
// message box on a real X server started at GDK_SCALE=2.
//
// "Real detail" is checked by 2 x 2 device blocks that are not one colour:
// a frame enlarged from one pixel per window pixel has none.

#include <unistd.h>

#include <cmath>
#include <cstdlib>

#include "platform/clock.h"
#include "skin/bm_data.h"
#include "skin/ripple.h"
#include "skin/skin_message_box.h"
#include "skin/wnd_shadow.h"
#include "tests/skin/skin_fixture.h"
#include "tests/support/xvfb.h"

namespace {

using platform::PackPoint;

constexpr int kBoxW = 480, kBoxH = 225;
const char kQuestion[] = "Are you sure to cancel the process? If so, the installation will be stopped.";

uint32_t Device(const platform::Image& image, int x, int y) { return image.Pixel(x, y) & 0xFFFFFF; }

// Window pixels of r (in an image of scale 2) whose 2 x 2 device block holds
// more than one colour.
int MixedBlocks(const platform::Image& image, platform::Rect r) {
  int n = 0;
  for (int y = r.top; y < r.bottom; ++y) {
    for (int x = r.left; x < r.right; ++x) {
      const uint32_t p = Device(image, 2 * x, 2 * y);
      n += Device(image, 2 * x + 1, 2 * y) != p || Device(image, 2 * x, 2 * y + 1) != p ||
           Device(image, 2 * x + 1, 2 * y + 1) != p;
    }
  }
  return n;
}

// Device pixels of r (window pixels) that differ between a frame and a
// picture of the same scale placed at r's top-left corner.
int DifferencesFromPicture(const platform::Image& frame, platform::Rect r, const platform::Image& picture) {
  const int s = frame.Scale();
  int n = 0;
  for (int y = 0; y < r.Height() * s; ++y) {
    for (int x = 0; x < r.Width() * s; ++x) n += Device(frame, r.left * s + x, r.top * s + y) != Device(picture, x, y);
  }
  return n;
}

// Mean difference of a channel between each 2 x 2 block of `twice` and the
// pixel of `once` it stands for.
double MeanDifference(const platform::Image& twice, const platform::Image& once) {
  double sum = 0;
  for (int y = 0; y < once.Height(); ++y) {
    for (int x = 0; x < once.Width(); ++x) {
      for (int shift = 0; shift < 24; shift += 8) {
        double block = 0;
        for (int j = 0; j < 2; ++j) {
          for (int i = 0; i < 2; ++i) block += (Device(twice, 2 * x + i, 2 * y + j) >> shift) & 0xFF;
        }
        sum += std::fabs(block / 4 - double((Device(once, x, y) >> shift) & 0xFF));
      }
    }
  }
  return sum / (3.0 * once.Width() * once.Height());
}

bool HasEdges(const platform::Image& picture) {
  for (int y = 0; y < picture.Height(); ++y) {
    for (int x = 1; x < picture.Width(); ++x) {
      if (Device(picture, x, y) != Device(picture, x - 1, y)) return true;
    }
  }
  return false;
}

TEST(HighDensityArtworkTest, EveryPictureIsDrawnAgainForTwiceTheDensity) {
  const int ids[] = {132, 133, 138, 139, 140, 142, 143, 144, 146, 147, 148, 149, 150, 151,
                     157, 158, 159, 160, 165, 166, 167, 168, 169, 170, 171, 174, 175, 176,
                     177, 178, 179, 180, 182, 183, 184, 185, 187, 188, 190, 191, 192};
  for (int id : ids) {
    SCOPED_TRACE(id);
    BitmapHandle once = LoadSkinBitmap(id, 1);
    BitmapHandle twice = LoadSkinBitmap(id, 2);
    ASSERT_NE(once, nullptr);
    ASSERT_NE(twice, nullptr);
    EXPECT_EQ(once->Scale(), 1);
    ASSERT_EQ(twice->Scale(), 2);
    ASSERT_EQ(twice->Width(), once->Width());
    ASSERT_EQ(twice->Height(), once->Height());
    EXPECT_EQ(LoadSkinBitmap(id), once);
    EXPECT_EQ(PictureForScale(once, 2), twice);
    EXPECT_EQ(PictureForScale(twice, 1), once);
    // The same picture, with edges of its own at the finer density.
    EXPECT_LT(MeanDifference(*twice, *once), 4.0);
    if (HasEdges(*once)) {
      EXPECT_GT(MixedBlocks(*twice, {0, 0, once->Width(), once->Height()}), 0);
    }
  }
  BMData logo;
  ASSERT_EQ(logo.Load(190, 2), 1);
  EXPECT_EQ(logo.width, 311);
  EXPECT_EQ(logo.scale, 2);
  EXPECT_EQ(logo.pixels[size_t(300) * logo.PixelWidth() + 311], LoadSkinBitmap(190, 2)->Pixel(311, 300));
}

using HighDensityBoxTest = OffscreenTest;

TEST_F(HighDensityBoxTest, MessageBoxIsComposedAtTheWindowsScale) {
  host_->SetScale(2);
  platform::Image shown;
  const int result = RunWithHelper([] { return MessageBoxAsk(nullptr, "Quillmoor", kQuestion, "Yes", "No"); },
                                   [&] {
                                     platform::Window* box = WaitForBox();
                                     ASSERT_NE(box, nullptr);
                                     box->Send(platform::kMsgPaint, 0, 0);
                                     shown = box->Shown();
                                     const int x = kBoxW - 170, y = kBoxH - 27;  // on "Yes"
                                     box->Send(platform::kMsgMouseMove, 0, PackPoint(x, y));
                                     box->Send(platform::kMsgLButtonDown, platform::kMouseLeftButton, PackPoint(x, y));
                                     box->Send(platform::kMsgLButtonUp, 0, PackPoint(x, y));
                                   });
  EXPECT_EQ(result, kBoxFirstButton);
  ASSERT_EQ(shown.Scale(), 2);
  ASSERT_EQ(shown.Width(), kBoxW);
  ASSERT_EQ(shown.PixelHeight(), 2 * kBoxH);
  // The warning sign is the picture drawn for this density, pixel for pixel;
  // the question's text is drawn at it.
  EXPECT_EQ(DifferencesFromPicture(shown, {20, kBoxH / 2 - 15, 50, kBoxH / 2 + 15}, *LoadSkinBitmap(175, 2)), 0);
  EXPECT_GT(MixedBlocks(shown, {60, 36, kBoxW - 10, kBoxH - 54}), 200);
  EXPECT_GT(MixedBlocks(shown, {kBoxW - 220, kBoxH - 43, kBoxW - 120, kBoxH - 11}), 40);  // "Yes" on its button
}

// The installation animation at scale 2 against its rule, device pixel by
// device pixel: inside the disc the banner, on its rim a blend, outside the
// grey of the whole distance of the device pixel's centre.
TEST(HighDensityRippleTest, DiscAndRingsAreMeasuredPerDevicePixel) {
  auto solid = [](BMData& picture, int width, int height, uint32_t pixel) {
    picture.width = width;
    picture.height = height;
    picture.scale = 2;
    const size_t count = size_t(picture.PixelWidth()) * picture.PixelHeight();
    picture.pixels.reset(new uint32_t[count]);
    std::fill(picture.pixels.get(), picture.pixels.get() + count, pixel);
  };
  constexpr uint32_t kBanner = 0x1F5FBF;
  BMData logo, banner;
  solid(logo, 311, 311, 0x111111);
  solid(banner, kFrameWidth, kFrameHeight, kBanner);
  RippleAnimation ripple(2);
  ASSERT_TRUE(ripple.Ready());
  platform::Image frame(kFrameWidth, kFrameHeight, platform::Image::Format::kRgb24, 2);
  for (const int radius : {40, 400}) {
    SCOPED_TRACE(radius);
    ripple.SetRevealRadius(radius - 1);
    ripple.Compose(frame, 1000 + uint32_t(radius) * 10, 1000, logo, banner);
    ASSERT_EQ(ripple.revealRadius(), radius);
    int inside = 0, rim = 0, wrong = 0;
    for (int y = 0; y < frame.PixelHeight(); ++y) {
      for (int x = 0; x < frame.PixelWidth(); ++x) {
        const double dx = (x + 0.5) / 2 - 0.5 - RippleAnimation::kCentreX;
        const double dy = (y + 0.5) / 2 - 0.5 - RippleAnimation::kCentreY;
        const int whole = int(std::sqrt(dx * dx + dy * dy));
        const uint32_t p = Device(frame, x, y);
        const bool underLogo = radius < RippleAnimation::kLogoCorner && x >= 2 * kLogoX && x < 2 * (kLogoX + 311) &&
                               y >= 2 * kLogoY && y < 2 * (kLogoY + 311);
        if (whole < radius - 1) {
          ++inside;
          wrong += p != kBanner;
        } else if (whole == radius - 1) {
          ++rim;
        } else if (!underLogo) {
          wrong += p != (ripple.PaletteAt(whole) & 0xFFFFFF);
        }
      }
    }
    EXPECT_EQ(wrong, 0);
    // About pi (2 (r - 1))^2 device pixels inside, a rim two device pixels wide.
    const double disc = 3.14159265 * 4.0 * (radius - 1) * (radius - 1);
    if (radius == 40) {
      EXPECT_NEAR(inside, disc, disc * 0.02);
    }
    EXPECT_GT(rim, 0);
  }
}

TEST(HighDensityShadowTest, TheSameShadowFinerAtScaleTwo) {
  CWndShadow shadow;
  const platform::Image once = shadow.BuildPicture(200, 100);
  const platform::Image twice = shadow.BuildPicture(200, 100, nullptr, 2);
  ASSERT_EQ(twice.Scale(), 2);
  ASSERT_EQ(twice.Width(), 260);
  ASSERT_EQ(twice.Height(), 160);
  auto alpha = [](const platform::Image& picture, int x, int y) { return int(picture.Pixel(x, y) >> 24); };
  int under = 0;
  for (int y = 60; y < 260; ++y) {
    for (int x = 60; x < 460; ++x) under += alpha(twice, x, y) != 0;
  }
  EXPECT_EQ(under, 0);
  // The soft edge keeps its profile, with steps between the device pixels
  // of one window pixel that an enlarged picture cannot have.
  for (int x = 0; x < 30; ++x) EXPECT_NEAR(alpha(twice, 2 * x + 1, 160), alpha(once, x, 80), 1) << x;
  int split = 0;
  for (int y = 0; y < 160; ++y) {
    for (int x = 0; x < 260; ++x) {
      const int a = alpha(twice, 2 * x, 2 * y);
      split += alpha(twice, 2 * x + 1, 2 * y) != a || alpha(twice, 2 * x, 2 * y + 1) != a ||
               alpha(twice, 2 * x + 1, 2 * y + 1) != a;
    }
  }
  EXPECT_GT(split, 1000);
}

using HighDensityShadowWindowTest = OffscreenTest;

TEST_F(HighDensityShadowWindowTest, TheShadowFollowsItsOwnerToAnotherDensity) {
  InitShadowSupport();
  platform::WindowOptions options;
  options.width = 622;
  options.height = 405;
  platform::Window* owner = host_->CreateWindow(options, nullptr);
  owner->Move(100, 80, 622, 405);
  CWndShadow* shadow = EnsureWindowShadow(owner);
  owner->Show();
  ASSERT_NE(shadow->shadowWindow, nullptr);
  EXPECT_EQ(shadow->shadowWindow->TranslucentPicture().Scale(), 1);
  host_->SetScale(2);
  EXPECT_EQ(owner->Scale(), 2);
  const platform::Image picture = shadow->shadowWindow->TranslucentPicture();
  EXPECT_EQ(picture.Scale(), 2);
  EXPECT_EQ(picture.Width(), 622 + 60);
  EXPECT_EQ(shadow->shadowWindow->GetWindowRect(), (platform::Rect{70, 50, 70 + 682, 50 + 465}));
  owner->Destroy();
}

// The real host at GDK_SCALE=2. GTK takes the scale when it opens the
// display, once per process: this test needs a process of its own, as ctest
// gives every test.
TEST(HighDensityGtkTest, MessageBoxOnAnXServerAtScaleTwo) {
#ifndef QM_HAVE_GTK
  GTEST_SKIP() << "built without the GTK host (QM_GUI off)";
#endif
  qmtest::TempDir home;
  qmtest::ScopedEnv homeEnv("HOME", home.path().c_str());
  static qmtest::Xvfb server;
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
  qmtest::ScopedEnv display("DISPLAY", server.display().c_str());
  qmtest::ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
  qmtest::ScopedEnv backend("GDK_BACKEND", "x11");
  qmtest::ScopedEnv bridge("NO_AT_BRIDGE", "1");
  qmtest::ScopedEnv scale("GDK_SCALE", "2");
  const std::vector<std::string> env = {"DISPLAY=" + server.display()};
  std::unique_ptr<platform::WindowHost> gtk = platform::CreateGtkHost();
  ASSERT_NE(gtk, nullptr);
  platform::WindowHost* host = gtk.get();
  platform::SetWindowHost(std::move(gtk));

  platform::Rect rect;
  platform::Image shot, shown;
  std::string geometry;
  const int result = RunWithHelper(
      [] { return MessageBoxAsk(nullptr, "Quillmoor", kQuestion, "Yes", "No"); },
      [&] {
        platform::Window* box = nullptr;
        for (int i = 0; i < 600 && !box; ++i) {
          for (platform::Window* w : host->Windows()) {
            if (w->kind() == platform::WindowKind::kSkinned && w->IsVisible()) box = w;
          }
          if (!box) usleep(50000);
        }
        ASSERT_NE(box, nullptr);
        struct Closer {
          platform::Window* box;
          bool clicked = false;
          ~Closer() {
            if (!clicked) box->PressEscape();
          }
        } closer{box};
        host->RunOnWindowThread([&] { rect = box->GetWindowRect(); });
        ASSERT_EQ(box->Scale(), 2);
        // The X server's own idea of the window (the one this program
        // shows): device pixels.
        qmtest::RunProgram({"/usr/bin/xdotool", "search", "--sync", "--onlyvisible", "--class", "test_skin",
                            "getwindowgeometry", "--shell", "%@"},
                           env, &geometry);
        // Wait (at most a minute) until the screen shows the published frame.
        for (int i = 0; i < 600; ++i) {
          shown = box->Shown();
          shot = host->CaptureScreen(rect);
          if (shot.Scale() == 2 && DifferencesFromPicture(shot, {0, 0, kBoxW, kBoxH}, shown) == 0) break;
          usleep(100000);
        }
        // A click at the device point of the logical point on "Yes".
        const int x = 2 * (rect.left + kBoxW - 170), y = 2 * (rect.top + kBoxH - 27);
        EXPECT_EQ(qmtest::RunProgram(
                      {"/usr/bin/xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"}, env),
                  0);
        closer.clicked = true;
      });
  platform::SetWindowHost(nullptr);

  EXPECT_EQ(result, kBoxFirstButton);
  EXPECT_EQ(rect.Width(), kBoxW);
  EXPECT_EQ(rect.Height(), kBoxH);
  EXPECT_NE(geometry.find("WIDTH=" + std::to_string(2 * kBoxW) + "\n"), std::string::npos) << geometry;
  EXPECT_NE(geometry.find("HEIGHT=" + std::to_string(2 * kBoxH) + "\n"), std::string::npos) << geometry;
  ASSERT_EQ(shown.Scale(), 2);
  ASSERT_EQ(shot.Scale(), 2);
  // The screen shows the frame as composed, device pixel for device pixel:
  // the warning sign drawn for this density and text drawn at it.
  const int differences = DifferencesFromPicture(shot, {0, 0, kBoxW, kBoxH}, shown);
  EXPECT_EQ(differences, 0);
  EXPECT_EQ(DifferencesFromPicture(shot, {20, kBoxH / 2 - 15, 50, kBoxH / 2 + 15}, *LoadSkinBitmap(175, 2)), 0);
  EXPECT_GT(MixedBlocks(shot, {60, 36, kBoxW - 10, kBoxH - 54}), 200);
  if (differences != 0) {
    shot.SavePng(std::string(QM_BUILD_DIR) + "/gtk_scale2_screen.png");
    shown.SavePng(std::string(QM_BUILD_DIR) + "/gtk_scale2_shown.png");
  }
}

}  // namespace
