// The dialog base and the owner-drawn controls on the offscreen host.

#include <vector>

#include "platform/resources.h"
#include "skin/bm_data.h"
#include "skin/common_ctrl.h"
#include "tests/skin/skin_fixture.h"

namespace {

using platform::PackPoint;

// A dialog that routes the mouse to its buttons the way the installer's
// windows do and records the commands it gets.
class ProbeDlg : public CommonDlg {
 public:
  // Every button sees every mouse message, with no stop at the first hit, because a button that is
  // missed may still have to drop its hover or pressed state. The sum tells the dialog whether a
  // control took the press; 0 leaves the spot free for dragging the window.
  intptr_t OnMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) override {
    // The point is unpacked for any message but read just by the mouse cases, where lParam really
    // holds one.
    const int x = platform::PointX(lParam), y = platform::PointY(lParam);
    intptr_t sum = 0;
    switch (msg) {
      case platform::kMsgLButtonDown:
        for (auto* b : buttons) sum += b->OnLButtonDown(x, y);
        return sum;
      case platform::kMsgLButtonUp:
        for (auto* b : buttons) sum += b->OnLButtonUp(x, y);
        return sum;
      case platform::kMsgMouseMove:
        for (auto* b : buttons) b->OnMouseMove(x, y);
        return 0;
      default:
        return 0;
    }
  }
  // Keeps both parameters, since their layout depends on the button's param. Commands that end the
  // dialog do not arrive here.
  intptr_t OnCommand(uintptr_t wParam, intptr_t lParam) override {
    commands.push_back({wParam, lParam});
    return 1;
  }
  // Focus follows the order of the list: the first Tab reaches buttons[0] and the second
  // buttons[1].
  std::vector<FocusStop> FocusOrder() override {
    std::vector<FocusStop> order;
    for (auto* b : buttons) order.push_back({b});
    return order;
  }
  intptr_t OnEnterKey() override {
    ++enterKeys;
    return 1;
  }
  int enterKeys = 0;
  // The dialog does not own these. They point at controls local to a test, so each test clears the
  // list before its controls go out of scope.
  std::vector<ButtonCtrlEx*> buttons;
  std::vector<std::pair<uintptr_t, intptr_t>> commands;
};

class ToolkitTest : public OffscreenTest {
 protected:
  void SetUp() override {
    // The host must be in place first, as the dialog window is created on it. That host is the
    // offscreen one, which is what makes the cast to OffscreenWindow valid.
    OffscreenTest::SetUp();
    window_ = static_cast<platform::OffscreenWindow*>(CreateModelessDialog(
        {platform::WindowKind::kSkinned, 300, 200, ""}, nullptr,
        [this](platform::Window* w, uint32_t m, uintptr_t wp, intptr_t lp) { return dlg_.DialogProc(w, m, wp, lp); }));
  }
  void TearDown() override {
    // The window goes before the host is removed, and while dlg_, which its procedure calls, is
    // still alive.
    window_->Destroy();
    OffscreenTest::TearDown();
  }
  ProbeDlg dlg_;
  platform::OffscreenWindow* window_ = nullptr;
};

enum class Ev { kMove, kDown, kUp, kDisable, kEnable };
// One input and the state it must lead to. The coordinates are unused for kDisable and kEnable,
// which act on the button directly.
struct Step {
  Ev ev;
  int x, y;
  ControlState state;  // after the step
};

TEST_F(ToolkitTest, ButtonStateMachine) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    size_t commands;
  };
  // The hit area includes all four edges, so (50, 30) hits and (51, 30) misses. Leaving with the
  // mouse down forgets the press: coming back gives Hover, not Pressed, and the release sends
  // nothing. Enabling does not change the state by itself; it stays Disabled until the next mouse
  // move works it out afresh.
  const Case cases[] = {
      {"click", {{Ev::kMove, 20, 20, Hover}, {Ev::kDown, 20, 20, Pressed}, {Ev::kUp, 20, 20, Hover}}, 1},
      {"leave and return cancels the click",
       {{Ev::kDown, 20, 20, Pressed},
        {Ev::kMove, 80, 80, Normal},
        {Ev::kMove, 20, 20, Hover},
        {Ev::kUp, 20, 20, Hover}},
       0},
      {"release outside", {{Ev::kDown, 20, 20, Pressed}, {Ev::kUp, 90, 20, Normal}}, 0},
      {"right and bottom edges hit", {{Ev::kDown, 50, 30, Pressed}, {Ev::kUp, 50, 30, Hover}}, 1},
      {"left and top edges hit", {{Ev::kDown, 10, 10, Pressed}, {Ev::kUp, 10, 10, Hover}}, 1},
      {"one past the edge misses", {{Ev::kDown, 51, 30, Normal}, {Ev::kUp, 51, 30, Normal}}, 0},
      {"disable while hovered",
       {{Ev::kMove, 20, 20, Hover},
        {Ev::kDisable, 0, 0, Disabled},
        {Ev::kMove, 80, 80, Disabled},
        {Ev::kDown, 20, 20, Disabled},
        {Ev::kEnable, 0, 0, Disabled},
        {Ev::kMove, 20, 20, Hover}},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new button for each case starts from Normal. It is given the window so that its command
    // travels through it to dlg_.
    ButtonCtrlEx button(window_, 10, 10, 50, 30);
    button.SetId(1614);
    dlg_.buttons = {&button};
    dlg_.commands.clear();
    for (size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE(i);
      const Step& s = c.steps[i];
      // Mouse steps go through the window, which exercises the dialog's routing as well as the
      // button.
      switch (s.ev) {
        case Ev::kMove: window_->Send(platform::kMsgMouseMove, 0, PackPoint(s.x, s.y)); break;
        case Ev::kDown: window_->Send(platform::kMsgLButtonDown, platform::kMouseLeftButton, PackPoint(s.x, s.y)); break;
        case Ev::kUp: window_->Send(platform::kMsgLButtonUp, 0, PackPoint(s.x, s.y)); break;
        case Ev::kDisable: button.SetEnabled(false); break;
        case Ev::kEnable: button.SetEnabled(true); break;
      }
      EXPECT_EQ(button.state, s.state);
    }
    // Checked after the last step, so a command sent too early or twice is counted too.
    EXPECT_EQ(dlg_.commands.size(), c.commands);
    dlg_.buttons.clear();
  }
}

// Enter on a focused check box is the window's Enter (its default control),
// as with nothing focused; Space ticks the box; Enter on a button presses it.
TEST_F(ToolkitTest, EnterOnAFocusedCheckBoxIsTheWindowsEnter) {
  // Focus starts on nothing, so one Tab lands on the button and two land on the check box. Enter
  // there raises the enterKeys count and sends no command, while Space sends the box's own id,
  // 1700.
  const struct {
    std::vector<platform::Key> keys;
    int enterKeys;
    std::vector<uintptr_t> commands;
  } cases[] = {
      {{platform::kKeyEnter}, 1, {}},
      {{platform::kKeyTab, platform::kKeyEnter}, 0, {1614}},
      {{platform::kKeyTab, platform::kKeyTab, platform::kKeyEnter}, 1, {}},
      {{platform::kKeyTab, platform::kKeyTab, platform::kKeySpace}, 0, {1700}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "keys " << c.keys.size() << ", last " << c.keys.back());
    ButtonCtrlEx button(window_, 10, 10, 50, 30);
    button.SetId(1614);
    CheckButtonCtrl box(window_, 60, 10, 120, 30);
    box.SetId(1700);
    dlg_.buttons = {&button, &box};
    dlg_.commands.clear();
    // The dialog is shared by all cases, so its counter and command list must start empty each
    // time.
    dlg_.enterKeys = 0;
    for (platform::Key key : c.keys) dlg_.OnKeyDown(key, false);
    EXPECT_EQ(dlg_.enterKeys, c.enterKeys);
    std::vector<uintptr_t> got;
    // Neither control sets a param, so the id arrives in the first value of each command.
    for (const auto& command : dlg_.commands) got.push_back(command.first);
    EXPECT_EQ(got, c.commands);
    dlg_.buttons.clear();
  }
}

TEST_F(ToolkitTest, CommandFormsFollowParam) {
  // A param of -1 means none: the id goes in wParam and lParam is 0. With any other value tried
  // here, 0 included, the param takes wParam and the id moves to lParam.
  const struct {
    int param;
    uintptr_t wParam;
    intptr_t lParam;
  } cases[] = {{-1, 1614, 0}, {7, 7, 1614}, {0, 0, 1614}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.param);
    ButtonCtrlEx button(window_, 0, 0, 40, 40);
    button.SetId(1614)->SetParam(c.param);
    dlg_.commands.clear();
    // The button is called directly and is not in dlg_.buttons; the command still reaches the
    // dialog through the window. The press has to come first, since a release without one sends
    // nothing.
    button.OnLButtonDown(5, 5);
    EXPECT_EQ(button.OnLButtonUp(5, 5), 1);
    ASSERT_EQ(dlg_.commands.size(), 1u);
    EXPECT_EQ(dlg_.commands[0].first, c.wParam);
    EXPECT_EQ(dlg_.commands[0].second, c.lParam);
  }
}

// Bit 1 lets kIdCancel end the dialog and bit 2 lets kIdOk do so. With flags 1, Cancel ends it but
// OK is passed on as an ordinary command; 3 ends on both and 0 on neither.
TEST_F(ToolkitTest, EndFlagsDecideWhichCommandsEndTheDialog) {
  const struct {
    uint32_t endFlags;
    int command;
    bool ends;
  } cases[] = {{3, kIdOk, true},      {3, kIdCancel, true}, {1, kIdOk, false}, {1, kIdCancel, true},
               {2, kIdCancel, false}, {2, kIdOk, true},     {0, kIdOk, false}, {0, kIdCancel, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "endFlags " << c.endFlags << " command " << c.command);
    // The window remembers that it was ended, so without the reset a case that expects false could
    // see the result of the one before.
    window_->ResetEnded();
    dlg_.endFlags = c.endFlags;
    dlg_.commands.clear();
    window_->Send(platform::kMsgCommand, c.command, 0);
    EXPECT_EQ(window_->ended(), c.ends);
    // A command either ends the dialog or reaches OnCommand, not both.
    EXPECT_EQ(dlg_.commands.size(), c.ends ? 0u : 1u);
  }
}

TEST_F(ToolkitTest, FreeSpotDragsAndControlCaptures) {
  ButtonCtrlEx button(window_, 10, 10, 50, 30);
  dlg_.buttons = {&button};
  // Mouse messages carry window coordinates but the drag is reported in screen coordinates, so the
  // window's origin is needed for the comparison.
  const platform::Rect r = window_->GetWindowRect();

  // The point (200, 150) lies outside the button, so no control takes the press and the dialog
  // starts a drag without capturing the mouse.
  window_->Send(platform::kMsgLButtonDown, platform::kMouseLeftButton, PackPoint(200, 150));
  EXPECT_EQ(window_->dragCount(), 1);
  EXPECT_EQ(window_->lastDragX(), r.left + 200);
  EXPECT_EQ(window_->lastDragY(), r.top + 150);
  EXPECT_FALSE(window_->HasCapture());

  window_->Send(platform::kMsgLButtonDown, platform::kMouseLeftButton, PackPoint(20, 20));
  // The count stays at 1: a press on the button captures the mouse instead of dragging the window,
  // and the release lets go of it.
  EXPECT_EQ(window_->dragCount(), 1);
  EXPECT_TRUE(window_->HasCapture());
  window_->Send(platform::kMsgLButtonUp, 0, PackPoint(20, 20));
  EXPECT_FALSE(window_->HasCapture());
  dlg_.buttons.clear();
}

TEST_F(ToolkitTest, InitDialogCentresTheDesignedSize) {
  dlg_.fixedSize = 1;
  dlg_.designWidth = 622;
  dlg_.designHeight = 405;
  window_->Send(platform::kMsgInitDialog, 0, 0);
  // Centred on the 1280 x 1024 host: (1280 - 622) / 2 = 329, and (1024 - 405) / 2 = 309.5, cut to
  // 309.
  EXPECT_EQ(window_->GetWindowRect(), (platform::Rect{329, 309, 329 + 622, 309 + 405}));
}

// Deflate moves each edge inwards by n and Inflate outwards, so deflating by -5 equals inflating
// by 5. Left and top stop at 0: 3 - 5 = -2 becomes 0, while the right edge still moves from 50 to
// 55.
TEST(CommonRectTest, DeflateAndInflateClampLeftAndTop) {
  const struct {
    CommonRect start;
    int n;
    bool inflate;
    int l, t, r, b;
  } cases[] = {{{10, 20, 110, 70}, 5, false, 15, 25, 105, 65},
               {{10, 20, 110, 70}, 5, true, 5, 15, 115, 75},
               {{3, 2, 50, 40}, 5, true, 0, 0, 55, 45},
               {{3, 2, 50, 40}, -5, false, 0, 0, 55, 45}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.n << (c.inflate ? " inflate" : " deflate"));
    CommonRect r = c.start;
    c.inflate ? r.Inflate(c.n) : r.Deflate(c.n);
    EXPECT_EQ(r.ToRect(), (platform::Rect{c.l, c.t, c.r, c.b}));
    // The size must follow the clamped edges: the third case is 55 wide, not 47 + 10 = 57. The
    // zero rectangle carries the same size.
    EXPECT_EQ(r.width, c.r - c.l);
    EXPECT_EQ(r.height, c.b - c.t);
    EXPECT_EQ(r.zero.right, r.width);
    EXPECT_EQ(r.zero.bottom, r.height);
  }
}

// Drops the alpha so that pictures and frames compare by colour alone.
uint32_t Px(const platform::Image& image, int x, int y) { return image.Pixel(x, y) & 0xFFFFFF; }

TEST(ControlDrawTest, ColorButtonBorderAndFill) {
  // This background matches no border or fill in the table, so an untouched pixel can be told from
  // a painted one.
  const Colour background = Rgb(0x10, 0x20, 0x30);
  const Colour orange = Rgb(0xF1, 0x8F, 0x04), cream = Rgb(0xFF, 0xED, 0xC7);
  const struct {
    const char* name;
    ControlState state;
    Colour border, fill;
    Colour edge, ring, inner;  // expected at (10,10), (11,11) and (12,12)
  } cases[] = {
      {"border and face", Normal, orange, cream, orange, orange, cream},
      {"border equal to fill is solid", Hover, orange, orange, orange, orange, orange},
      {"colours of 0 leave the background", Pressed, 0, 0, background, background, background},
      {"border 0 shows the face inside only", Disabled, 0, cream, background, background, cream},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::Image frame(200, 100);
    platform::FillRect(frame, {0, 0, 200, 100}, background);
    // Drawing needs no window, hence the null; the colours, state and rectangle are enough.
    ButtonColorCtrlEx button(nullptr, 10, 10, 110, 50);
    button.SetBorderWidth(2);
    // Just the slot of the state under test gets the case's colours. If Draw picked another
    // state's slot, it would find 0 and leave the background showing. The state serves as the
    // index, so the order of the setters' arguments has to match the enum.
    Colour borders[4] = {0, 0, 0, 0}, fills[4] = {0, 0, 0, 0};
    borders[c.state] = c.border;
    fills[c.state] = c.fill;
    button.SetBorderColors(borders[0], borders[1], borders[2], borders[3]);
    button.SetFillColors(fills[0], fills[1], fills[2], fills[3]);
    button.state = c.state;
    EXPECT_EQ(button.Draw(&frame), 1);
    EXPECT_EQ(Px(frame, 10, 10), platform::PixelOf(c.edge));
    EXPECT_EQ(Px(frame, 11, 11), platform::PixelOf(c.ring));
    EXPECT_EQ(Px(frame, 12, 12), platform::PixelOf(c.inner));
    // Right and bottom are exclusive when drawing: with a border of 2 the face ends at (107, 47),
    // the border covers 108 and 109 across, and (110, 50) is already background. The hit test
    // differs, as it includes those edges.
    EXPECT_EQ(Px(frame, 107, 47), platform::PixelOf(c.inner));
    EXPECT_EQ(Px(frame, 109, 49), platform::PixelOf(c.edge));
    EXPECT_EQ(Px(frame, 110, 50), platform::PixelOf(background));
    EXPECT_EQ(Px(frame, 9, 9), platform::PixelOf(background));
  }
}

// Compares the whole picture with the part of the frame whose top left corner is (x, y). The
// picture must not be null.
bool SamePicture(const platform::Image& frame, int x, int y, BitmapHandle picture) {
  for (int j = 0; j < picture->Height(); ++j) {
    for (int i = 0; i < picture->Width(); ++i) {
      if (Px(frame, x + i, y + j) != (picture->Pixel(i, j) & 0xFFFFFF)) return false;
    }
  }
  return true;
}

TEST(ControlDrawTest, CheckBoxPicksItsPictureByStateAndCheck) {
  BitmapHandle empty = LoadSkinBitmap(157), emptyHover = LoadSkinBitmap(158), ticked = LoadSkinBitmap(159),
               tickedHover = LoadSkinBitmap(160);
  // A missing picture must stop the test here, because the comparison dereferences the handles.
  ASSERT_TRUE(empty && emptyHover && ticked && tickedHover);
  const struct {
    bool checked;
    ControlState state;
    // While pressed, the box already shows what the click will bring: unchecked shows the tick,
    // checked shows the empty box.
    BitmapHandle shown;
  } cases[] = {{false, Normal, empty},  {false, Hover, emptyHover},   {false, Pressed, ticked},
               {true, Normal, ticked},  {true, Hover, tickedHover},   {true, Pressed, empty}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "checked " << c.checked << " state " << c.state);
    platform::Image frame(200, 40);
    CheckButtonCtrlEx box(nullptr, 44, 5, 180, 25);
    box.SetBitmaps(empty, emptyHover, ticked, nullptr);
    box.SetCheckedBitmaps(ticked, tickedHover, empty, nullptr);
    // Both rectangles are relative to the control at (44, 5): the picture lands at 44 + 0, 5 + 3 =
    // (44, 8) and the label starts at x 44 + 20 = 64.
    box.SetBoxRect(0, 3, 14, 14)->SetLabelRect(20, 0, 111, 20);
    box.SetDrawBitmap(true);
    box.SetChecked(c.checked);
    box.SetText("Accept");
    box.state = c.state;
    EXPECT_EQ(box.Draw(&frame), 1);
    EXPECT_TRUE(SamePicture(frame, 44, 8, c.shown));
    EXPECT_EQ(box.GetTextRect().left, 64);
    EXPECT_GT(box.GetTextRect().width, 0);
  }
}

TEST(ControlDrawTest, LinkUnderlinesItselfWhileHoveredOrPressed) {
  FontHandle plain = platform::CreateFont({"微软雅黑", 14, false, false});
  FontHandle underlined = platform::CreateFont({"微软雅黑", 14, true, false});
  // The longest horizontal run of ink: an underline spans the whole text.
  auto longestRun = [&](ControlState state) {
    platform::Image frame(200, 30);
    platform::FillRect(frame, {0, 0, 200, 30}, Rgb(0xFF, 0xFF, 0xFF));
    HyLinkCtrlEx link(nullptr, 0, 0, 200, 30);
    link.SetText("User License Agreement")->SetFont(plain)->SetFormat(dt::kSingleLine | dt::kVCenter);
    link.SetTextColors(Rgb(0x19, 0x8C, 0xE5), Rgb(0x19, 0x8C, 0xE5), Rgb(0x19, 0x8C, 0xE5), Rgb(0x19, 0x8C, 0xE5));
    // One underlined font serves both Hover and Pressed; Normal and Disabled keep the plain one.
    link.SetHoverFont(underlined);
    link.state = state;
    EXPECT_EQ(link.Draw(&frame), 1);
    int longest = 0;
    for (int y = 0; y < 30; ++y) {
      int run = 0;
      for (int x = 0; x < 200; ++x) {
        // A white pixel ends the run, so gaps between letters keep runs short in plain text, while
        // an underline bridges them.
        run = (frame.Pixel(x, y) & 0xFFFFFF) != 0xFFFFFF ? run + 1 : 0;
        longest = std::max(longest, run);
      }
    }
    return longest;
  };
  // The strokes of single letters stay below 30 pixels and the whole text is wider than 100, which
  // leaves a clear gap between the two outcomes.
  EXPECT_LT(longestRun(Normal), 30);
  EXPECT_LT(longestRun(Disabled), 30);
  EXPECT_GT(longestRun(Hover), 100);
  EXPECT_GT(longestRun(Pressed), 100);
}

// Rows of the frame that hold any pixel other than white.
std::pair<int, int> InkRows(const platform::Image& frame, const platform::Rect& area) {
  // Both stay at -1 when the area holds no ink, which callers have to check before using the rows.
  int first = -1, last = -1;
  for (int y = area.top; y < area.bottom; ++y) {
    for (int x = area.left; x < area.right; ++x) {
      if (Px(frame, x, y) != 0xFFFFFF) {
        if (first < 0) first = y;
        last = y;
        // One inked pixel is enough to count the row.
        break;
      }
    }
  }
  return {first, last};
}

TEST(ControlDrawTest, StaticCentresWrappedTextVerticallyOnlyWhenAsked) {
  const std::string text =
      "A wrapped text of several lines that the static control centres in its rectangle when told to do so.";
  const int top = 40, bottom = 200;
  for (bool centred : {true, false}) {
    SCOPED_TRACE(centred);
    platform::Image frame(300, 240);
    platform::FillRect(frame, {0, 0, 300, 240}, Rgb(0xFF, 0xFF, 0xFF));
    StaticCtrl label(nullptr, 20, top, 220, bottom);
    label.SetFont(platform::CreateFont({"微软雅黑", 14, false, false}));
    // For wrapped text it is kEditControl that asks for vertical centring; without it the text
    // starts at the top.
    label.SetFormat(dt::kWordBreak | (centred ? dt::kEditControl : 0));
    label.SetText(text);
    EXPECT_EQ(label.Draw(&frame), 1);
    const CommonRect measured = label.GetTextRect();
    // The measured rectangle keeps the label's top even when the text is centred, so the shift
    // shows just in the drawn pixels and is worked out again below.
    EXPECT_EQ(measured.top, top);
    EXPECT_GT(measured.height, 40);  // three lines or more
    EXPECT_LT(measured.height, bottom - top);
    auto [first, last] = InkRows(frame, {0, 0, 300, 240});
    ASSERT_GE(first, 0);
    // Half of the free height goes above the text. If it measured 60, the shift would be (160 -
    // 60) / 2 = 50 and the ink would lie between rows 90 and 150.
    const int shift = centred ? (bottom - top - measured.height) / 2 : 0;
    EXPECT_GE(first, top + shift);
    EXPECT_LE(last, top + shift + measured.height);
    // Ink must begin within 8 rows of the expected top, close enough to tell centred text from
    // text at the top.
    EXPECT_LT(first, top + shift + 8);
  }
}

TEST(BitmapTest, LoadKeepsPixelsAndMissingResourcesFail) {
  BMData logo;
  ASSERT_EQ(logo.Load(190), 1);
  EXPECT_EQ(logo.width, 311);
  EXPECT_EQ(logo.height, 311);
  ASSERT_TRUE(logo.bitmap && logo.pixels);
  // The pixel array is stored row by row, so (x, y) is at y x width + x; (155, 155) is the middle
  // of the 311 x 311 picture.
  EXPECT_EQ(logo.pixels[155 * 311 + 155], logo.bitmap->Pixel(155, 155));

  BMData missing;
  // A failed load returns 0 and leaves the bitmap empty, while LoadSkinBitmap reports the same
  // failure with null.
  EXPECT_EQ(missing.Load(9999), 0);
  EXPECT_FALSE(missing.bitmap);
  EXPECT_EQ(LoadSkinBitmap(9999), nullptr);
}

TEST(BitmapTest, EveryPictureHasItsSize) {
  const struct {
    // Pictures that share a size are grouped, and the id in the trace names the one that fails.
    std::vector<int> ids;
    int width, height;
  } sizes[] = {{{132, 133, 182, 183, 190}, 311, 311},
               {{184, 185, 191}, 622, 405},
               {{138, 139, 187, 188}, 206, 45},
               {{140, 142, 143, 144, 146, 147, 148, 149, 150, 151, 178, 179, 180}, 17, 21},
               {{157, 158, 159, 160}, 14, 14},
               {{165, 166, 167, 168}, 14, 8},
               {{169, 170, 171}, 29, 26},
               {{174, 176, 177}, 100, 32},
               {{175}, 30, 30},
               {{192}, 52, 52}};
  for (const auto& s : sizes) {
    for (int id : s.ids) {
      SCOPED_TRACE(id);
      BitmapHandle b = LoadSkinBitmap(id);
      ASSERT_NE(b, nullptr);
      EXPECT_EQ(b->Width(), s.width);
      EXPECT_EQ(b->Height(), s.height);
    }
  }
  // The icon is a PNG resource, found by type and id. Finding it is not enough: it must also
  // decode to a picture that is not empty.
  auto icon = platform::FindResource("ICON", 107);
  ASSERT_TRUE(icon.has_value());
  EXPECT_FALSE(platform::Image::FromPng(*icon).Empty());
}

}  // namespace
