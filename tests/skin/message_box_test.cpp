// The skinned message box on the offscreen host: how each way of closing it
// answers, its layout, and its use from a worker thread.

#include <atomic>
#include <cstdlib>

#include "platform/clock.h"
#include "skin/bm_data.h"
#include "skin/skin_message_box.h"
#include "tests/skin/skin_fixture.h"

namespace {

using platform::PackPoint;

constexpr int W = 480, H = 225;

void Click(platform::Window* w, int x, int y) {
  w->Send(platform::kMsgMouseMove, 0, PackPoint(x, y));
  w->Send(platform::kMsgLButtonDown, platform::kMouseLeftButton, PackPoint(x, y));
  w->Send(platform::kMsgLButtonUp, 0, PackPoint(x, y));
}

// The frame the box shows after one more paint on its thread.
platform::Image PaintedFrame(platform::Window* w) {
  w->Send(platform::kMsgPaint, 0, 0);
  return w->Shown();
}

uint32_t Px(const platform::Image& image, int x, int y) { return image.Pixel(x, y) & 0xFFFFFF; }

// Waits (at most 30 s) until the box's own painter shows the first button
// of a two-button box in the given picture; no paint is asked for.
bool ShowsFirstButton(platform::Window* w, BitmapHandle picture) {
  const uint32_t want = picture->Pixel(3, 3) & 0xFFFFFF;
  for (int i = 0; i < 3000; ++i) {
    if (Px(w->Shown(), W - 220 + 3, H - 43 + 3) == want) return true;
    platform::SleepMs(10);
  }
  return false;
}

using MessageBoxTest = OffscreenTest;

TEST_F(MessageBoxTest, EveryWayOfClosingGivesItsResult) {
  enum class Way { kCross, kFirst, kSecond, kEsc, kEnter, kSystemClose };
  const struct {
    const char* name;
    bool ask;
    Way way;
    int result;
  } cases[] = {
      {"ask, cross", true, Way::kCross, 1630},
      {"ask, first", true, Way::kFirst, 1629},
      {"ask, second", true, Way::kSecond, 1630},
      {"ask, Esc", true, Way::kEsc, 1630},
      {"ok, Esc", false, Way::kEsc, 1628},
      {"ok, Enter", false, Way::kEnter, 1629},
      {"ok, cross", false, Way::kCross, 1612},
      {"ok, first", false, Way::kFirst, 1629},
      {"ok, system close", false, Way::kSystemClose, 1628},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int result = RunWithHelper(
        [&] {
          return c.ask ? MessageBoxAsk(nullptr, "Quillmoor", "Stop?", "Yes", "No")
                       : MessageBoxOk(nullptr, "Quillmoor", "Done.", "OK");
        },
        [&] {
          platform::Window* box = WaitForBox();
          ASSERT_NE(box, nullptr);
          switch (c.way) {
            case Way::kCross: Click(box, W - 10, 10); break;
            case Way::kFirst: Click(box, c.ask ? W - 170 : W / 2, H - 27); break;
            case Way::kSecond: Click(box, W - 60, H - 27); break;
            case Way::kEsc: box->PressEscape(); break;
            case Way::kEnter: box->PressEnter(); break;
            case Way::kSystemClose: box->RequestClose(); break;
          }
        });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(SkinMessageBox::Current(), nullptr);
    EXPECT_TRUE(host_->Windows().empty());
  }
}

// Keys as a user types them: "Tab", "S-Tab" (Shift+Tab), "Space", "Enter",
// "Esc", separated by spaces.
void Type(platform::Window* w, const std::string& keys) {
  size_t start = 0;
  while (start < keys.size()) {
    size_t end = keys.find(' ', start);
    if (end == std::string::npos) end = keys.size();
    const std::string key = keys.substr(start, end - start);
    if (key == "Tab") w->PressKey(platform::kKeyTab);
    if (key == "S-Tab") w->PressKey(platform::kKeyTab, true);
    if (key == "Space") w->PressKey(platform::kKeySpace);
    if (key == "Enter") w->PressKey(platform::kKeyEnter);
    if (key == "Esc") w->PressKey(platform::kKeyEscape);
    start = end + 1;
  }
}

// Enter with no button focused presses the box's default button: the safe
// answer of a question ("No" to cancelling, "Continue" after a refused
// elevation). Esc first leaves nothing focused and closes a question as No.
TEST_F(MessageBoxTest, EnterWithNothingFocusedPressesTheDefaultButton) {
  const struct {
    bool sized;
    int defaultButton;
    const char* keys;
    int result;
  } cases[] = {
      {false, kBoxSecondButton, "Enter", kBoxSecondButton},
      {false, kBoxSecondButton, "Tab Enter", kBoxFirstButton},  // the focused button wins
      {false, kBoxFirstButton, "Enter", kBoxFirstButton},
      {false, kBoxSecondButton, "Esc", kBoxSecondButton},
      {true, kBoxFirstButton, "Enter", kBoxFirstButton},
      {true, kBoxSecondButton, "Enter", kBoxSecondButton},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.sized ? "sized, " : "ask, ") << "default " << c.defaultButton << ": "
                                    << c.keys);
    const int result = RunWithHelper(
        [&] {
          return c.sized ? MessageBoxAskSized(nullptr, "Quillmoor", "Continue?", "Continue", "Abort", 600, 260,
                                              c.defaultButton)
                         : MessageBoxAsk(nullptr, "Quillmoor", "Stop?", "Yes", "No", c.defaultButton);
        },
        [&] {
          platform::Window* box = WaitForBox();
          ASSERT_NE(box, nullptr);
          Type(box, c.keys);
        });
    EXPECT_EQ(result, c.result);
  }
}

TEST_F(MessageBoxTest, KeysMoveBetweenTheButtonsAndPressTheFocusedOne) {
  // Tab goes first button, second button (when shown), cross, and around.
  const struct {
    bool ask;
    const char* keys;
    int result;
  } cases[] = {
      {false, "Enter", 1629},
      {false, "Tab Enter", 1629},
      {false, "Tab Tab Enter", 1612},
      {false, "Tab Tab Tab Space", 1629},
      {false, "S-Tab Space", 1612},
      {false, "Tab Esc", 1628},
      {true, "Tab Tab Enter", 1630},
      {true, "S-Tab S-Tab Enter", 1630},
      {true, "Tab Tab Tab Tab Enter", 1629},
      {true, "Space Enter", 1629},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.ask ? "ask: " : "ok: ") + c.keys);
    const int result = RunWithHelper(
        [&] {
          return c.ask ? MessageBoxAsk(nullptr, "Quillmoor", "Stop?", "Yes", "No")
                       : MessageBoxOk(nullptr, "Quillmoor", "Done.", "OK");
        },
        [&] {
          platform::Window* box = WaitForBox();
          ASSERT_NE(box, nullptr);
          Type(box, c.keys);
        });
    EXPECT_EQ(result, c.result);
  }
}

TEST_F(MessageBoxTest, TheFocusedButtonIsMarkedAndToldToAssistiveTechnology) {
  platform::Image before, after;
  std::vector<platform::AccessibleItem> items;
  RunWithHelper([] { return MessageBoxAsk(nullptr, "Quillmoor", "Stop?", "Yes", "No"); },
                [&] {
                  platform::Window* box = WaitForBox();
                  ASSERT_NE(box, nullptr);
                  before = PaintedFrame(box);
                  Type(box, "Tab Tab");
                  after = PaintedFrame(box);
                  items = box->AccessibleItems();
                  box->PressEscape();
                });
  // The second button's frame: a dotted outline 1 px inside it, in its
  // text colour; nothing of it without the focus.
  const int left = W - 110, top = H - 43;
  EXPECT_EQ(Px(after, left + 1, top + 1), 0xFFFFFFu);
  EXPECT_NE(Px(after, left + 2, top + 1), 0xFFFFFFu);
  EXPECT_EQ(Px(after, left + 3, top + 1), 0xFFFFFFu);
  EXPECT_NE(Px(before, left + 1, top + 1), 0xFFFFFFu);
  for (int x = W - 220; x < W - 120; ++x) ASSERT_EQ(Px(after, x, top + 1), Px(before, x, top + 1)) << x;

  using Role = platform::AccessibleItem::Role;
  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(items[0].name, "Quillmoor");
  EXPECT_EQ(items[1].name, "Stop?");
  EXPECT_EQ(items[1].role, Role::kLabel);
  EXPECT_EQ(items[2].name, "Yes");
  EXPECT_EQ(items[2].role, Role::kPushButton);
  EXPECT_FALSE(items[2].focused);
  EXPECT_EQ(items[3].name, "No");
  EXPECT_TRUE(items[3].focused);
  EXPECT_EQ(items[4].role, Role::kPushButton);  // the cross
  EXPECT_EQ(items[4].rect, (platform::Rect{W - 19, 0, W - 2, 21}));
}

TEST_F(MessageBoxTest, OneButtonIsCentredAndTheBandsArePainted) {
  platform::Image frame;
  CommonRect first;
  bool secondVisible = true;
  RunWithHelper([] { return MessageBoxOk(nullptr, "Quillmoor", "Done.", "OK"); },
                [&] {
                  platform::Window* box = WaitForBox();
                  ASSERT_NE(box, nullptr);
                  frame = PaintedFrame(box);
                  host_->RunOnWindowThread([&] {
                    first = SkinMessageBox::Current()->firstButton->GetRect();
                    secondVisible = SkinMessageBox::Current()->secondButton->IsVisible();
                  });
                  box->PressEscape();
                });
  EXPECT_EQ(first.ToRect(), (platform::Rect{W / 2 - 50, H - 43, W / 2 + 50, H - 11}));
  EXPECT_FALSE(secondVisible);
  ASSERT_EQ(frame.Width(), W);
  ASSERT_EQ(frame.Height(), H);
  EXPECT_EQ(Px(frame, 300, 34), 0x4A47B5u);  // title band
  EXPECT_EQ(Px(frame, 300, 37), 0xFFFFFFu);  // page
  EXPECT_EQ(Px(frame, 5, H - 54), 0xF7FBFDu);  // footer band
  BitmapHandle button = LoadSkinBitmap(176);
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(Px(frame, W / 2 - 50 + 3, H - 43 + 3), button->Pixel(3, 3) & 0xFFFFFF);
  EXPECT_EQ(Px(frame, W - 60, H - 27), 0xF7FBFDu);  // no second button
}

TEST_F(MessageBoxTest, LongMessageWrapsAndSitsBetweenTheBands) {
  const std::string message =
      "Are you sure to cancel the process? If so, the installation will be stopped and the files "
      "downloaded so far are kept for the next attempt, which continues where this one ended.";
  platform::Image frame;
  CommonRect label, extent;
  RunWithHelper([&] { return MessageBoxAsk(nullptr, "Quillmoor", message, "Yes", "No"); },
                [&] {
                  platform::Window* box = WaitForBox();
                  ASSERT_NE(box, nullptr);
                  frame = PaintedFrame(box);
                  // The box's painter writes the measured extent: read it under its lock.
                  host_->RunOnWindowThread([&] {
                    SkinMessageBox* shown = SkinMessageBox::Current();
                    std::lock_guard<std::recursive_mutex> hold(shown->paintLock);
                    label = shown->messageLabel->GetRect();
                    extent = shown->messageLabel->GetTextRect();
                  });
                  box->PressEscape();
                });
  EXPECT_EQ(label.ToRect(), (platform::Rect{60, 36, W - 10, H - 54}));
  EXPECT_GT(extent.height, 30);  // more than one line
  EXPECT_LE(extent.right, W - 10);
  int first = -1, last = -1;
  for (int y = 36; y < H - 54; ++y) {
    for (int x = 60; x < W - 10; ++x) {
      if (Px(frame, x, y) != 0xFFFFFF) {
        if (first < 0) first = y;
        last = y;
        break;
      }
    }
  }
  ASSERT_GE(first, 0);
  const int shift = (label.height - extent.height) / 2;
  EXPECT_GE(first, 36 + shift);
  EXPECT_LE(last, 36 + shift + extent.height);
  // The empty space above the text and below it differ by little more than
  // the font's descent.
  EXPECT_LE(std::abs((first - 36) - ((H - 54) - last)), 8);
}

TEST_F(MessageBoxTest, SizedQuestionBoxFromAWorkerThread) {
  std::atomic<int> result{0};
  std::thread worker([&] { result = MessageBoxAskSized(nullptr, "Quillmoor", "Retry?", "Retry", "Cancel", 400, 200); });
  platform::Rect rect, icon;
  std::thread helper([&] {
    platform::Window* box = WaitForBox();
    ASSERT_NE(box, nullptr);
    rect = box->GetWindowRect();
    host_->RunOnWindowThread([&] { icon = SkinMessageBox::Current()->icon->GetRect().ToRect(); });
    Click(box, 400 - 170, 200 - 27);
  });
  // The test thread is the window thread: it runs the box for the worker.
  EXPECT_TRUE(host_->Pump([&] { return result != 0; }, 60000));
  worker.join();
  helper.join();
  EXPECT_EQ(result, 1629);
  EXPECT_EQ(rect.Width(), 400);
  EXPECT_EQ(rect.Height(), 200);
  EXPECT_EQ(icon, (platform::Rect{20, 100 - 34, 72, 100 + 18}));
}

// The close confirmation open on the window thread while a worker asks
// another question: both boxes paint and answer, and closing either leaves
// the other working.
TEST_F(MessageBoxTest, TwoBoxesOpenAtOnceEachPaintAndAnswer) {
  BitmapHandle normal = LoadSkinBitmap(176), hover = LoadSkinBitmap(174);
  ASSERT_TRUE(normal && hover);
  ASSERT_NE(normal->Pixel(3, 3) & 0xFFFFFF, hover->Pixel(3, 3) & 0xFFFFFF);
  for (const bool olderClosesFirst : {false, true}) {
    SCOPED_TRACE(olderClosesFirst ? "older box closed first" : "newer box closed first");
    std::atomic<int> newerResult{0};
    std::thread worker;
    const int olderResult = RunWithHelper(
        [] { return MessageBoxAsk(nullptr, "Quillmoor", "Stop?", "Yes", "No"); },
        [&] {
          platform::Window* older = WaitForBox();
          ASSERT_NE(older, nullptr);
          worker = std::thread([&] { newerResult = MessageBoxAsk(nullptr, "Quillmoor", "Retry?", "Retry", "Cancel"); });
          platform::Window* newer = host_->WaitForWindow(
              [older](platform::Window* w) {
                return w != older && w->kind() == platform::WindowKind::kSkinned && w->IsVisible();
              },
              30000);
          ASSERT_NE(newer, nullptr);
          std::vector<WindowHandle> listed;
          host_->RunOnWindowThread([&] {
            for (SkinMessageBox* box : SkinMessageBox::OpenBoxes()) listed.push_back(box->hwnd);
          });
          EXPECT_EQ(listed, (std::vector<WindowHandle>{older, newer}));

          for (platform::Window* box : {older, newer}) {
            box->Send(platform::kMsgMouseMove, 0, PackPoint(W - 170, H - 27));
            EXPECT_TRUE(ShowsFirstButton(box, hover));
          }
          platform::Window* first = olderClosesFirst ? older : newer;
          platform::Window* other = olderClosesFirst ? newer : older;
          Click(first, W - 170, H - 27);
          other->Send(platform::kMsgMouseMove, 0, PackPoint(5, 100));
          EXPECT_TRUE(ShowsFirstButton(other, normal));
          Click(other, W - 60, H - 27);
        });
    if (worker.joinable()) worker.join();
    EXPECT_EQ(olderResult, olderClosesFirst ? 1629 : 1630);
    EXPECT_EQ(newerResult, olderClosesFirst ? 1630 : 1629);
    EXPECT_TRUE(SkinMessageBox::OpenBoxes().empty());
    EXPECT_TRUE(host_->Windows().empty());
  }
}

}  // namespace
