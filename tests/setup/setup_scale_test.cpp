// The real setup window on a high-density screen: an X server (Xvfb) of
// twice the usual size, the GTK host in this process at GDK_SCALE=2. The
// window is twice its size in device pixels, shows the pictures drawn for
// that density and text drawn at it, and a real pointer click lands on the
// control under it, whose layout is unchanged in window pixels.
//
// GTK takes the scale when it opens the display, once per process: the test
// needs a process of its own, as ctest gives every test.

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "skin/bm_data.h"
#include "skin/skin_message_box.h"
#include "tests/setup/setup_fixture.h"
#include "tests/support/xvfb.h"

namespace {

using qmtest::WaitUntil;

uint32_t Device(const platform::Image& image, int x, int y) { return image.Pixel(x, y) & 0xFFFFFF; }

// Device pixels of a window-pixel rectangle r of `shot` (scale 2) that
// differ from the picture (scale 2) placed with its top-left corner at
// (px, py).
int DifferencesFromPicture(const platform::Image& shot, platform::Rect r, const platform::Image& picture, int px,
                           int py) {
  int n = 0;
  for (int y = 2 * r.top; y < 2 * r.bottom; ++y) {
    for (int x = 2 * r.left; x < 2 * r.right; ++x) n += Device(shot, x, y) != Device(picture, x - 2 * px, y - 2 * py);
  }
  return n;
}

// Window pixels of r whose 2 x 2 device block holds more than one colour; a
// picture enlarged from one pixel per window pixel has none.
int MixedBlocks(const platform::Image& shot, platform::Rect r) {
  int n = 0;
  for (int y = r.top; y < r.bottom; ++y) {
    for (int x = r.left; x < r.right; ++x) {
      const uint32_t p = Device(shot, 2 * x, 2 * y);
      n += Device(shot, 2 * x + 1, 2 * y) != p || Device(shot, 2 * x, 2 * y + 1) != p ||
           Device(shot, 2 * x + 1, 2 * y + 1) != p;
    }
  }
  return n;
}

using SetupScaleTest = qmtest::SetupFixture;

TEST_F(SetupScaleTest, AtScaleTwoTheWindowIsSharpAndAClickLandsOnItsControl) {
#ifndef QM_HAVE_GTK
  GTEST_SKIP() << "built without the GTK host (QM_GUI off)";
#endif
  qmtest::Xvfb server("2048x1536x24");
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
  qmtest::ScopedEnv display("DISPLAY", server.display().c_str());
  qmtest::ScopedEnv backend("GDK_BACKEND", "x11");
  qmtest::ScopedEnv bridge("NO_AT_BRIDGE", "1");
  qmtest::ScopedEnv scale("GDK_SCALE", "2");
  const std::vector<std::string> env = {"DISPLAY=" + server.display()};
  std::unique_ptr<platform::WindowHost> gtk = platform::CreateGtkHost();
  ASSERT_NE(gtk, nullptr);
  platform::SetWindowHost(std::move(gtk));
  host_ = nullptr;  // the offscreen host is gone
  platform::WindowHost& host = platform::GetWindowHost();
  timing_.countdownMs = 2000;  // the start page stays while the test looks

  // What the X server says of the installer's window, in device pixels.
  auto geometry = [&](const char* key) {
    std::string out;
    qmtest::RunProgram({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^Quillmoor Installer$",
                        "getwindowgeometry", "--shell", "%1"},
                       env, &out, 10);
    const size_t at = out.find(std::string("\n") + key + "=");
    return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + std::strlen(key) + 2);
  };

  RunWindow([&](SetupDlg& dlg) {
    ASSERT_TRUE(WaitUntil([&] { return !TextOf(dlg, dlg.view().statusLabel).empty(); }, 10000));
    EXPECT_EQ(dlg.window()->Scale(), 2);
    platform::Rect rect;
    host.RunOnWindowThread([&] { rect = dlg.window()->GetWindowRect(); });
    EXPECT_EQ(rect.Width(), kSetupWidth);
    EXPECT_EQ(rect.Height(), kSetupHeight);
    EXPECT_TRUE(WaitUntil([&] { return geometry("HEIGHT") == 2 * kSetupHeight; }, 10000));
    EXPECT_EQ(geometry("WIDTH"), 2 * kSetupWidth);

    // The screen shows the logo drawn for this density, pixel for pixel
    // (below the version text and above the countdown, which are written
    // over its corners), and "Click to Install" drawn at it.
    const platform::Rect logo{156, 60, 156 + 311, kSetupHeight - 94};
    platform::Image shot;
    EXPECT_TRUE(WaitUntil(
        [&] {
          shot = host.CaptureScreen(rect);
          return shot.Scale() == 2 && DifferencesFromPicture(shot, logo, *LoadSkinBitmap(190, 2), 156, 24) == 0;
        },
        10000));
    CommonRect install;
    {
      std::lock_guard<std::recursive_mutex> hold(dlg.paintLock);
      install = dlg.view().installButton->GetRect();
    }
    if (shot.Scale() == 2) {
      EXPECT_GT(MixedBlocks(shot, install.ToRect()), 100);
    }

    // A real click in the middle of "Custom", at the device point of its
    // window point, opens the options panel: 175 window pixels more.
    CommonRect toggle;
    {
      std::lock_guard<std::recursive_mutex> hold(dlg.paintLock);
      toggle = dlg.view().customToggle->GetRect();
    }
    const int x = geometry("X") + (toggle.left + toggle.right), y = geometry("Y") + (toggle.top + toggle.bottom);
    EXPECT_EQ(qmtest::RunProgram(
                  {"/usr/bin/xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"}, env),
              0);
    EXPECT_TRUE(WaitUntil([&] { return VisibleOf(dlg, dlg.view().acceptCheck); }, 10000));
    EXPECT_TRUE(WaitUntil([&] { return geometry("HEIGHT") == 2 * (kSetupHeight + kOptionsHeight); }, 10000));
    host.RunOnWindowThread([&] { rect = dlg.window()->GetWindowRect(); });
    EXPECT_EQ(rect.Height(), kSetupHeight + kOptionsHeight);
    // Closed as a user does: the close request, and Yes when asked.
    dlg.window()->Post(platform::kMsgClose);
    AnswerBox(dlg, kBoxFirstButton);
    WaitUntil([&] { return dlg.closing(); });
  });
  platform::SetWindowHost(nullptr);
}

}  // namespace
