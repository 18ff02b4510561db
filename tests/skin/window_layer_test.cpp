// The window layer: choosing the host, and on the offscreen host messages
// sent from other threads, timers and a window that goes during a message.

#include <atomic>
#include <utility>
#include <vector>

#include "tests/skin/skin_fixture.h"

namespace {

// Without a display the program gets no host at all: it is told why, and a
// window asked for anyway ends the process instead of living offscreen.
TEST(WindowHostTest, NoDisplayGivesNoHostAndTheReason) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  qmtest::ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
  qmtest::ScopedEnv backend("GDK_BACKEND", "x11");
  const struct {
    const char* display;
    const char* reason;
  } cases[] = {
#ifdef QM_HAVE_GTK
      {nullptr, "DISPLAY is not set"},
      {":87", "the display \":87\" could not be opened"},
#else
      {":87", "this build has no GTK window host (QM_GUI off)"},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.display ? c.display : "unset");
    qmtest::ScopedEnv display("DISPLAY", c.display);
    std::string error;
    EXPECT_FALSE(platform::InitWindowHost(&error));
    EXPECT_EQ(error, c.reason);
    EXPECT_DEATH(platform::GetWindowHost(), "no window host; InitWindowHost must succeed");
  }
}

TEST(WindowHostTest, AHostSetBeforeIsKept) {
  qmtest::ScopedEnv display("DISPLAY", nullptr);
  auto offscreen = std::make_unique<platform::OffscreenHost>();
  platform::WindowHost* set = offscreen.get();
  platform::SetWindowHost(std::move(offscreen));
  std::string error = "untouched";
  EXPECT_TRUE(platform::InitWindowHost(&error));
  EXPECT_EQ(&platform::GetWindowHost(), set);
  EXPECT_EQ(error, "untouched");
  platform::SetWindowHost(nullptr);
}

using WindowLayerTest = OffscreenTest;

// A close handler may destroy its own window; the layer then touches the
// window no more (AddressSanitizer reports any read of it) and gives no
// default close handling.
TEST_F(WindowLayerTest, ACloseHandlerMayDestroyItsWindow) {
  int commands = 0;
  platform::Window* w = host_->CreateWindow({}, [&](platform::Window* window, uint32_t msg, uintptr_t, intptr_t) {
    if (msg == platform::kMsgCommand) ++commands;
    if (msg == platform::kMsgClose) window->Destroy();
    return intptr_t(0);
  });
  w->Send(platform::kMsgClose, 0, 0);
  EXPECT_TRUE(host_->Windows().empty());
  EXPECT_EQ(commands, 0);
}

TEST_F(WindowLayerTest, SendFromAnotherThreadRunsOnTheWindowThreadAndReturnsTheResult) {
  const std::thread::id windowThread = std::this_thread::get_id();
  std::atomic<bool> onWindowThread{false};
  platform::Window* w = host_->CreateWindow({}, [&](platform::Window*, uint32_t msg, uintptr_t wParam, intptr_t) {
    if (msg != platform::kMsgUser) return intptr_t(0);
    onWindowThread = std::this_thread::get_id() == windowThread;
    return intptr_t(wParam * 2);
  });
  std::atomic<intptr_t> result{0};
  std::thread sender([&] { result = w->Send(platform::kMsgUser, 21, 0); });
  EXPECT_TRUE(host_->Pump([&] { return result != 0; }, 30000));
  sender.join();
  EXPECT_EQ(result, 42);
  EXPECT_TRUE(onWindowThread);
  w->Destroy();
}

TEST_F(WindowLayerTest, TimersTickWithTheirIdsUntilKilled) {
  std::vector<uintptr_t> ticks;
  bool marker = false;
  platform::Window* w = host_->CreateWindow({}, [&](platform::Window*, uint32_t msg, uintptr_t wParam, intptr_t) {
    if (msg == platform::kMsgTimer) ticks.push_back(wParam);
    if (msg == platform::kMsgUser) marker = true;
    return intptr_t(0);
  });
  w->SetTimer(101, 5);
  ASSERT_TRUE(host_->Pump([&] { return ticks.size() >= 3; }, 30000));
  w->KillTimer(101);
  const size_t before = ticks.size();
  w->Post(platform::kMsgUser, 0, 0);
  ASSERT_TRUE(host_->Pump([&] { return marker; }, 30000));
  EXPECT_EQ(ticks.size(), before);
  for (uintptr_t id : ticks) EXPECT_EQ(id, 101u);
  w->Destroy();
}

TEST_F(WindowLayerTest, PresentedFramesAreWhatTheWindowShows) {
  platform::Window* w = host_->CreateWindow({platform::WindowKind::kSkinned, nullptr, "", 64, 32}, nullptr);
  platform::Image frame(64, 32);
  platform::FillRect(frame, {0, 0, 64, 32}, platform::Rgb(0x4A, 0x47, 0xB5));
  std::thread painter([&] { w->Present(frame, 0, 0, 32, 32, 32, 0); });  // right half only
  painter.join();
  const platform::Image shown = w->Shown();
  EXPECT_EQ(shown.Pixel(40, 10) & 0xFFFFFF, 0x4A47B5u);
  EXPECT_EQ(shown.Pixel(10, 10) & 0xFFFFFF, 0u);
  w->Destroy();
}

// A frame presented again copies only what differs, and says where that is:
// the window then shows only that part again.
TEST(CopyChangedPixelsTest, CopiesAndBoundsWhatDiffers) {
  const struct {
    const char* name;
    int targetScale, sourceScale;
    std::vector<std::pair<int, int>> changed;  // device pixels of the source set apart
    platform::Rect expected;                   // window pixels
  } cases[] = {
      {"nothing", 1, 1, {}, {}},
      {"one pixel", 1, 1, {{10, 5}}, {10, 5, 11, 6}},
      {"two corners", 1, 1, {{3, 2}, {20, 12}}, {3, 2, 21, 13}},
      {"one device pixel at scale 2", 2, 2, {{21, 11}}, {10, 5, 11, 6}},
      {"another scale: all of it", 1, 2, {}, {0, 0, 32, 16}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::Image target(32, 16, platform::Image::Format::kRgb24, c.targetScale);
    platform::Image source(32, 16, platform::Image::Format::kRgb24, c.sourceScale);
    platform::FillRect(target, {0, 0, 32, 16}, platform::Rgb(0x10, 0x20, 0x30));
    platform::FillRect(source, {0, 0, 32, 16}, platform::Rgb(0x10, 0x20, 0x30));
    source.Flush();
    for (auto [x, y] : c.changed) source.Row(y)[x] = 0xABCDEF;
    source.MarkDirty();
    EXPECT_EQ(platform::CopyChangedPixels(target, 0, 0, source, 0, 0, 32, 16), c.expected);
    target.Flush();
    for (auto [x, y] : c.changed) EXPECT_EQ(target.Pixel(x, y) & 0xFFFFFF, 0xABCDEFu);
    if (c.targetScale == c.sourceScale) {
      int differ = 0;
      for (int y = 0; y < target.PixelHeight(); ++y) {
        for (int x = 0; x < target.PixelWidth(); ++x) differ += target.Pixel(x, y) != source.Pixel(x, y);
      }
      EXPECT_EQ(differ, 0);
    }
  }
}

}  // namespace
