// The real host under an X server the test starts itself (Xvfb): the
// program's own host choice, a message box clicked with a real pointer event
// and photographed, typing, and which windows take input while a dialog runs
// modally.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>

#include "skin/skin_message_box.h"
#include "tests/skin/skin_fixture.h"
#include "tests/support/xvfb.h"

namespace {

constexpr int W = 480, H = 225;

using qmtest::Xvfb;

// GTK opens one display per process: every test of the process shares one
// server, started on first use and stopped at exit.
const std::string& SharedDisplay() {
  static Xvfb server;
  static const bool configured = [] {
    if (server.display().empty()) return false;
    setenv("DISPLAY", server.display().c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    setenv("GDK_BACKEND", "x11", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    return true;
  }();
  (void)configured;
  return server.display();
}

int CountDifferentPixels(const platform::Image& a, const platform::Image& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height()) return -1;
  int n = 0;
  for (int y = 0; y < a.Height(); ++y) {
    for (int x = 0; x < a.Width(); ++x) n += (a.Pixel(x, y) & 0xFFFFFF) != (b.Pixel(x, y) & 0xFFFFFF);
  }
  return n;
}

// Waits (at most a minute) until the X server shows a window of this title:
// a window the host has shown may not be mapped yet.
bool WaitMapped(const std::vector<std::string>& env, const std::string& title) {
  return qmtest::RunProgram({"/usr/bin/xdotool", "search", "--sync", "--onlyvisible", "--name", "^" + title + "$"},
                            env) == 0;
}

const char kMessage[] =
    "Are you sure to cancel the process? If so, the installation will be stopped.";

TEST(GtkHostTest, MessageBoxOnXvfbAnswersARealClickAndShowsTheOffscreenFrame) {
#ifndef QM_HAVE_GTK
  GTEST_SKIP() << "built without the GTK host (QM_GUI off)";
#endif
  qmtest::TempDir home;
  qmtest::ScopedEnv homeEnv("HOME", home.path().c_str());

  // The offscreen rendering of the box.
  platform::Image reference;
  {
    auto offscreen = std::make_unique<platform::OffscreenHost>(1024, 768);
    platform::OffscreenHost* host = offscreen.get();
    platform::SetWindowHost(std::move(offscreen));
    RunWithHelper([] { return MessageBoxAsk(nullptr, "Quillmoor", kMessage, "Yes", "No"); },
                  [&] {
                    platform::Window* box = host->WaitForWindow([](platform::Window* w) { return w->IsVisible(); }, 30000);
                    ASSERT_NE(box, nullptr);
                    box->Send(platform::kMsgPaint, 0, 0);
                    reference = box->Shown();
                    box->PressEscape();
                  });
    platform::SetWindowHost(nullptr);
  }
  ASSERT_EQ(reference.Width(), W);

  const std::string& x = SharedDisplay();
  ASSERT_FALSE(x.empty()) << "Xvfb did not start";
  const std::vector<std::string> env = {"DISPLAY=" + x};
  std::unique_ptr<platform::WindowHost> gtk = platform::CreateGtkHost();
  ASSERT_NE(gtk, nullptr);
  platform::WindowHost* host = gtk.get();
  platform::SetWindowHost(std::move(gtk));

  platform::Image shot, shown;
  const int result = RunWithHelper(
      [] { return MessageBoxAsk(nullptr, "Quillmoor", kMessage, "Yes", "No"); },
      [&] {
        platform::Window* box = nullptr;
        for (int i = 0; i < 600 && !box; ++i) {
          for (platform::Window* w : host->Windows()) {
            if (w->kind() == platform::WindowKind::kSkinned && w->IsVisible()) box = w;
          }
          if (!box) usleep(50000);
        }
        ASSERT_NE(box, nullptr);
        // Whatever fails below, the box must end so the test can report.
        struct Closer {
          platform::Window* box;
          bool clicked = false;
          ~Closer() {
            if (!clicked) box->PressEscape();
          }
        } closer{box};
        ASSERT_EQ(qmtest::RunProgram({"/usr/bin/xdotool", "mousemove", "0", "0"}, env), 0);
        platform::Rect rect;
        host->RunOnWindowThread([&] { rect = box->GetWindowRect(); });
        EXPECT_EQ(rect, (platform::Rect{272, 271, 272 + W, 271 + H}));
        // Wait (at most a minute) until the screen shows the published frame.
        for (int i = 0; i < 600; ++i) {
          shown = box->Shown();
          shot = host->CaptureScreen(rect);
          if (CountDifferentPixels(shot, shown) == 0) break;
          usleep(100000);
        }
        EXPECT_EQ(qmtest::RunProgram({"/usr/bin/xdotool", "mousemove", std::to_string(rect.left + W - 170),
                                      std::to_string(rect.top + H - 27), "click", "1"},
                                     env),
                  0);
        closer.clicked = true;
      });
  platform::SetWindowHost(nullptr);

  EXPECT_EQ(result, kBoxFirstButton);
  EXPECT_EQ(CountDifferentPixels(shot, shown), 0);
  const int differences = CountDifferentPixels(shot, reference);
  EXPECT_EQ(differences, 0);
  if (differences != 0) {
    shot.SavePng(std::string(QM_BUILD_DIR) + "/gtk_message_box_screen.png");
    reference.SavePng(std::string(QM_BUILD_DIR) + "/gtk_message_box_offscreen.png");
  }
}

TEST(GtkHostTest, TextEntryTakesTypedText) {
#ifndef QM_HAVE_GTK
  GTEST_SKIP() << "built without the GTK host (QM_GUI off)";
#endif
  qmtest::TempDir home;
  qmtest::ScopedEnv homeEnv("HOME", home.path().c_str());
  const std::string& x = SharedDisplay();
  ASSERT_FALSE(x.empty()) << "Xvfb did not start";
  const std::vector<std::string> env = {"DISPLAY=" + x};
  std::unique_ptr<platform::WindowHost> gtk = platform::CreateGtkHost();
  ASSERT_NE(gtk, nullptr);
  platform::WindowHost* host = gtk.get();
  platform::SetWindowHost(std::move(gtk));

  platform::WindowOptions options;
  options.title = "Entry";
  options.width = 300;
  options.height = 100;
  platform::Window* window = host->CreateWindow(options, nullptr);
  window->Move(100, 100, 300, 100);
  platform::Widget* entry = window->CreateWidget(platform::Widget::Kind::kEntry, {20, 30, 280, 56}, "");
  entry->SetFont(platform::CreateFont({"微软雅黑", 14, false, false}));
  std::string typed;
  RunWithHelper([&] { return host->RunModal(window); },
                [&] {
                  EXPECT_TRUE(WaitMapped(env, "Entry"));
                  EXPECT_EQ(qmtest::RunProgram({"/usr/bin/xdotool", "mousemove", "250", "143", "click", "1"}, env), 0);
                  EXPECT_EQ(qmtest::RunProgram({"/usr/bin/xdotool", "type", "--delay", "20", "/opt/Quill"}, env), 0);
                  // Keys arrive through the X server; wait (at most a minute) for all of them.
                  for (int i = 0; i < 600 && typed != "/opt/Quill"; ++i) {
                    host->RunOnWindowThread([&] { typed = entry->GetText(); });
                    if (typed != "/opt/Quill") usleep(100000);
                  }
                  host->RunOnWindowThread([&] { window->EndDialog(0); });
                });
  EXPECT_EQ(typed, "/opt/Quill");
  window->Destroy();
  platform::SetWindowHost(nullptr);
}

TEST(GtkHostTest, InitWindowHostOpensTheDisplay) {
#ifndef QM_HAVE_GTK
  GTEST_SKIP() << "built without the GTK host (QM_GUI off)";
#endif
  ASSERT_FALSE(SharedDisplay().empty()) << "Xvfb did not start";
  std::string error;
  EXPECT_TRUE(platform::InitWindowHost(&error));
  EXPECT_STREQ(platform::GetWindowHost().Name(), "gtk");
  EXPECT_EQ(error, "");
  platform::SetWindowHost(nullptr);
}

// Polls cond every 50 ms for at most 30 s.
bool WaitUntil(const std::function<bool()>& cond) {
  for (int i = 0; i < 600; ++i) {
    if (cond()) return true;
    usleep(50000);
  }
  return cond();
}

// A frame presented in a few areas: the window shows those areas of it and
// keeps the rest, and the screen shows the same once the window has redrawn
// the region they make up.
TEST(GtkHostTest, PresentedAreasReachTheScreen) {
#ifndef QM_HAVE_GTK
  GTEST_SKIP() << "built without the GTK host (QM_GUI off)";
#endif
  ASSERT_FALSE(SharedDisplay().empty()) << "Xvfb did not start";
  std::unique_ptr<platform::WindowHost> gtk = platform::CreateGtkHost();
  ASSERT_NE(gtk, nullptr);
  platform::WindowHost* host = gtk.get();
  platform::SetWindowHost(std::move(gtk));
  constexpr int kW = 200, kH = 100;
  platform::Window* window =
      host->CreateWindow({platform::WindowKind::kSkinned, nullptr, "Areas", kW, kH}, nullptr);
  window->Move(400, 300, kW, kH);
  const platform::Colour blue = platform::Rgb(0x20, 0x40, 0xC0), red = platform::Rgb(0xD0, 0x10, 0x10);
  const std::vector<platform::Rect> areas = {{10, 10, 40, 30}, {150, 60, 190, 90}};
  platform::Image first(kW, kH), second(kW, kH);
  platform::FillRect(first, {0, 0, kW, kH}, blue);
  platform::FillRect(second, {0, 0, kW, kH}, platform::Rgb(0x10, 0xA0, 0x10));  // outside the areas: not shown
  for (const platform::Rect& a : areas) platform::FillRect(second, a, red);
  platform::Image expected(kW, kH);
  platform::FillRect(expected, {0, 0, kW, kH}, blue);
  for (const platform::Rect& a : areas) platform::FillRect(expected, a, red);
  platform::Image shot;
  RunWithHelper([&] { return host->RunModal(window); },
                [&] {
                  auto screenShows = [&](const platform::Image& picture) {
                    return WaitUntil([&] {
                      shot = host->CaptureScreen({400, 300, 400 + kW, 300 + kH});
                      return CountDifferentPixels(shot, picture) == 0;
                    });
                  };
                  window->Present(first, 0, 0, kW, kH, 0, 0);
                  EXPECT_TRUE(screenShows(first));
                  window->PresentAreas(second, areas);
                  EXPECT_EQ(CountDifferentPixels(window->Shown(), expected), 0);
                  EXPECT_TRUE(screenShows(expected));
                  host->RunOnWindowThread([&] { window->EndDialog(0); });
                });
  window->Destroy();
  platform::SetWindowHost(nullptr);
}

// While the setup window runs its modal loop, a plain window of the program
// (the information view) still takes clicks; a message box owned by the
// setup window holds the setup window's input and nothing else.
TEST(GtkHostTest, AModalDialogBlocksOnlyWhatItOwns) {
#ifndef QM_HAVE_GTK
  GTEST_SKIP() << "built without the GTK host (QM_GUI off)";
#endif
  qmtest::TempDir home;
  qmtest::ScopedEnv homeEnv("HOME", home.path().c_str());
  const std::string& x = SharedDisplay();
  ASSERT_FALSE(x.empty()) << "Xvfb did not start";
  const std::vector<std::string> env = {"DISPLAY=" + x};
  std::unique_ptr<platform::WindowHost> gtk = platform::CreateGtkHost();
  ASSERT_NE(gtk, nullptr);
  platform::WindowHost* host = gtk.get();
  platform::SetWindowHost(std::move(gtk));

  // Each window has one real push button at (20, 20, 120, 50) of its client
  // area; the procedures count their commands.
  std::atomic<int> viewClicks{0}, dialogClicks{0};
  auto counting = [](std::atomic<int>* clicks) {
    return [clicks](platform::Window*, uint32_t msg, uintptr_t wParam, intptr_t) {
      if (msg == platform::kMsgCommand && (wParam & 0xFFFF) == 7) ++*clicks;
      return intptr_t(0);
    };
  };
  platform::Window* view =
      host->CreateWindow({platform::WindowKind::kPlain, nullptr, "Info View", 300, 150}, counting(&viewClicks));
  view->Move(600, 50, 300, 150);
  view->CreateWidget(platform::Widget::Kind::kButton, {20, 20, 120, 50}, "Log", 7);
  view->Show();
  platform::Window* dialog = host->CreateWindow({platform::WindowKind::kSkinned, nullptr, "Quillmoor Setup", 300, 150},
                                                counting(&dialogClicks));
  dialog->Move(100, 100, 300, 150);
  dialog->CreateWidget(platform::Widget::Kind::kButton, {20, 20, 120, 50}, "Install", 7);
  auto click = [&](int x, int y) {
    EXPECT_EQ(
        qmtest::RunProgram({"/usr/bin/xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"}, env),
        0);
  };

  RunWithHelper([&] { return host->RunModal(dialog); },
                [&] {
                  EXPECT_TRUE(WaitMapped(env, "Info View"));
                  EXPECT_TRUE(WaitMapped(env, "Quillmoor Setup"));
                  click(670, 85);
                  EXPECT_TRUE(WaitUntil([&] { return viewClicks == 1; }));

                  // The box is centred on the 1024 x 768 screen, clear of both windows.
                  std::atomic<int> boxResult{0};
                  std::thread asker([&] { boxResult = MessageBoxOk(dialog, "Quillmoor", "Done.", "OK"); });
                  platform::Window* box = nullptr;
                  WaitUntil([&] {
                    host->RunOnWindowThread([&] {
                      for (platform::Window* w : host->Windows()) {
                        if (w->owner() == dialog && w->IsVisible()) box = w;
                      }
                    });
                    return box != nullptr;
                  });
                  EXPECT_NE(box, nullptr);
                  // X delivers the clicks in order: when the second has
                  // arrived, the first would have too.
                  click(170, 135);
                  click(670, 85);
                  EXPECT_TRUE(WaitUntil([&] { return viewClicks == 2; }));
                  EXPECT_EQ(dialogClicks, 0);
                  if (box) box->PressEscape();
                  asker.join();
                  EXPECT_EQ(boxResult, kBoxOtherClose);
                  click(170, 135);
                  EXPECT_TRUE(WaitUntil([&] { return dialogClicks == 1; }));
                  host->RunOnWindowThread([&] { dialog->EndDialog(0); });
                });
  view->Destroy();
  dialog->Destroy();
  platform::SetWindowHost(nullptr);
}

}  // namespace
