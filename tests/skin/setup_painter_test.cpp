// The setup window's painters on the offscreen host: a small dialog with the
// controls the painters draw, figures set by hand and a clock moved by hand.
// Each page is compared pixel by pixel with the pictures and texts it must
// show.

#include "skin/setup_painter.h"

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "app/language.h"
#include "app/product_config.h"
#include "platform/clock.h"
#include "skin/circular_progress.h"
#include "tests/skin/skin_fixture.h"

namespace {

constexpr int W = kFrameWidth, H = kFrameHeight;
constexpr uint32_t kWhite = 0xFFFFFF;
namespace dt = platform::text_format;

uint32_t Px(const platform::Image& image, int x, int y) { return image.Pixel(x, y) & 0xFFFFFF; }

// Pixels of r that differ between the two images.
int Differences(const platform::Image& a, const platform::Image& b, platform::Rect r) {
  int n = 0;
  for (int y = r.top; y < r.bottom; ++y) {
    for (int x = r.left; x < r.right; ++x) n += Px(a, x, y) != Px(b, x, y);
  }
  return n;
}

// Draws a text of a reference frame as the painter draws it and checks that
// it put ink inside its rectangle: were text drawing to draw nothing, the
// reference and the painter's frame would both lack the text and agree.
void DrawReferenceText(platform::Image& image, const std::string& text, platform::Rect r, uint32_t format,
                       const platform::Font* font, uint32_t colour) {
  platform::Image before(image.Width(), image.Height());
  platform::CopyPixels(before, 0, 0, image, 0, 0, image.Width(), image.Height());
  const platform::Rect box = r;
  platform::DrawText(&image, text, &r, format, font, colour);
  // A few pixels for every character that is not a space (UTF-8 lead bytes).
  int glyphs = 0;
  for (unsigned char c : text) glyphs += c != ' ' && (c & 0xC0) != 0x80;
  EXPECT_GE(Differences(before, image, box), 4 * glyphs) << "no ink for \"" << text << "\"";
}

const BMData& Picture(int id) {
  static std::map<int, BMData>* pictures = new std::map<int, BMData>();
  BMData& p = (*pictures)[id];
  if (!p.pixels) p.Load(id);
  return p;
}

struct DrawnText {
  std::string text;
  platform::Rect rect;
  uint32_t format;
};

class SetupPainterTest : public OffscreenTest {
 protected:
  void SetUp() override {
    OffscreenTest::SetUp();
    InitLanguage("Quillmoor", 0x0409);
    dlg_.fixedSize = 1;
    dlg_.designWidth = W;
    dlg_.designHeight = H;
    window_ = CreateModelessDialog(
        {platform::WindowKind::kSkinned, W, H, ""}, nullptr,
        [this](platform::Window* w, uint32_t m, uintptr_t wp, intptr_t lp) { return dlg_.DialogProc(w, m, wp, lp); });

    close_ = std::make_unique<ButtonCtrlEx>(window_, W - 22, 0, W - 5, 21);
    close_->SetDrawBitmap(true)->SetBitmaps(LoadSkinBitmap(140), LoadSkinBitmap(143), LoadSkinBitmap(142), nullptr);
    install_ = std::make_unique<ButtonColorCtrlEx>(window_, W / 2 - 90, H - 51, W / 2 + 90, H - 11);
    install_->SetText("Try Again");
    install_->SetFillColors(Rgb(0xFF, 0xED, 0xC7), 0, 0, 0);
    status_ = std::make_unique<StaticCtrl>(window_, 3, H - 94, W - 3, H - 57);
    status_->SetText("Installation will start automatically in 30 seconds.");
    toggle_ = std::make_unique<CheckButtonCtrlEx>(window_, W - 148, H - 46, W - 13, H - 20);
    toggle_->SetText("Custom");
    controls_ = {status_.get(), install_.get(), toggle_.get(), close_.get()};

    SetupPaintSource source;
    source.dialog = &dlg_;
    source.paintControls = &controls_;
    source.closeButton = close_.get();
    source.installButton = install_.get();
    source.statusLabel = status_.get();
    source.customToggle = toggle_.get();
    source.pathEditRect = CommonRect(44, H + 43, 549, H + 69);
    source.figures = &figures_;
    source.readTransfer = [this](bool segments, TransferSnapshot* out) {
      std::lock_guard<std::mutex> hold(lock_);
      segmentsAsked_.push_back(segments);
      *out = transfer_;
      return downloading_;
    };
    if (manualClock_) source.tick = [this] { return now_.load(); };
    painter_ = std::make_unique<SetupPainter>(source);
    painter_->Init();
  }
  void TearDown() override {
    figures_.closing = true;
    painter_.reset();
    window_->Destroy();
    OffscreenTest::TearDown();
  }

  platform::Image PaintAndShow() {
    painter_->Paint();
    return window_->Shown();
  }
  void SetTransfer(uint64_t received, uint64_t total) {
    std::lock_guard<std::mutex> hold(lock_);
    downloading_ = true;
    transfer_.received = received;
    transfer_.total = total;
  }
  // A white page with the texts drawn as the download page draws them.
  static platform::Image TextReference(const std::vector<DrawnText>& texts) {
    platform::Image out(W, H);
    platform::FillRect(out, {0, 0, W, H}, Rgb(0xFF, 0xFF, 0xFF));
    const platform::Font* body = platform::CreateFont({IsJapaneseSystem() ? "微软雅黑" : "ArialMT", 14});
    for (const DrawnText& t : texts) DrawReferenceText(out, t.text, t.rect, t.format, body, GetAccentColours()[0]);
    return out;
  }

  bool manualClock_ = true;
  std::atomic<uint32_t> now_{100000};
  CommonDlg dlg_;
  WindowHandle window_ = nullptr;
  std::unique_ptr<ButtonCtrlEx> close_;
  std::unique_ptr<ButtonColorCtrlEx> install_;
  std::unique_ptr<StaticCtrl> status_;
  std::unique_ptr<CheckButtonCtrlEx> toggle_;
  std::vector<CommonCtrl*> controls_;
  SetupFigures figures_;
  std::mutex lock_;
  bool downloading_ = false;
  TransferSnapshot transfer_;
  std::vector<bool> segmentsAsked_;
  std::unique_ptr<SetupPainter> painter_;
};

constexpr platform::Rect kTextRow{0, H - 47, W, H - 27};

TEST_F(SetupPainterTest, StartPageWithTheOptionsPanelOpenLeavesTheEntryAlone) {
  platform::Image shown = PaintAndShow();
  EXPECT_EQ(Px(shown, 300, 100), kWhite);
  EXPECT_EQ(Px(shown, 5, H - 67), 0xF7FBFDu);
  EXPECT_EQ(Px(shown, 5, H - 68), kWhite);

  const platform::Rect r = window_->GetWindowRect();
  window_->Move(r.left, r.top, W, H + 175);  // what opening the panel does; the new rows are black
  {
    std::lock_guard<std::recursive_mutex> hold(dlg_.paintLock);
    toggle_->SetChecked(true);
  }
  shown = PaintAndShow();
  EXPECT_EQ(Px(shown, 5, H - 1), 0xF7FBFDu);
  EXPECT_EQ(Px(shown, 300, H + 100), 0xFCFEFFu);
  EXPECT_EQ(Px(shown, 5, H + 174), 0xFCFEFFu);
  int painted = 0;
  for (int y = H + 43; y < H + 69; ++y) {
    for (int x = 44; x < 549; ++x) painted += Px(shown, x, y) != 0;
  }
  EXPECT_EQ(painted, 0);
  for (auto [x, y] : {std::pair{43, H + 50}, {549, H + 50}, {300, H + 42}, {300, H + 69}}) {
    SCOPED_TRACE(testing::Message() << x << "," << y);
    EXPECT_EQ(Px(shown, x, y), 0xFCFEFFu);
  }
}

TEST_F(SetupPainterTest, DownloadTextsFollowTheTransfer) {
  figures_.page = PageProgress;
  const uint32_t centred = dt::kSingleLine | dt::kVCenter | dt::kCenter;
  const platform::Rect wide{40, H - 47, W - 40, H - 27};
  const struct {
    const char* name;
    bool downloading;
    uint64_t received, total;
    std::vector<DrawnText> texts;
  } cases[] = {
      {"under way",  // the first sample: 2000 bytes since tick 0, 100 s ago
       true,
       2000,
       10000,
       {{"20Byte/s", {20, H - 47, 120, H - 27}, dt::kSingleLine | dt::kVCenter | dt::kLeft},
        {"20%", {W - 120, H - 47, W - 20, H - 27}, dt::kSingleLine | dt::kVCenter | dt::kRight},
        {"Downloading setup file...", {W / 2 - 150, H - 47, W / 2 + 150, H - 27}, centred}}},
      {"no downloader", false, 0, 0, {{"Gathering download information...", wide, centred}}},
      {"nothing known", true, 0, 0, {{"Gathering download information...", wide, centred}}},
      {"nothing received", true, 0, 10000, {{"Checking data, please wait...", wide, centred}}},
      {"all received", true, 10000, 10000, {{"Checking data, please wait...", wide, centred}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard<std::mutex> hold(lock_);
      downloading_ = c.downloading;
      transfer_.received = c.received;
      transfer_.total = c.total;
    }
    const platform::Image shown = PaintAndShow();
    EXPECT_EQ(Differences(shown, TextReference(c.texts), kTextRow), 0);
  }
}

// The painters only read what they show: a frame changes no figure and no
// control of the window.
TEST_F(SetupPainterTest, PaintingWritesNoStateOfTheWindow) {
  figures_.page = PageProgress;
  figures_.installPermille = 420;
  status_->SetVisible(true);
  {
    std::lock_guard<std::mutex> hold(lock_);
    downloading_ = true;
    transfer_ = {2000, 10000, 777, true, {}};
  }
  painter_->Paint();
  EXPECT_EQ(painter_->LastPercentText(), "20%");
  EXPECT_EQ(figures_.page.load(), 1);
  EXPECT_EQ(figures_.installPermille.load(), 420);
  EXPECT_TRUE(status_->IsVisible());
}

TEST_F(SetupPainterTest, SpeedChangesAtMostOnceASecond) {
  figures_.page = PageProgress;
  const platform::Rect speedRect{20, H - 47, 120, H - 27};
  const struct {
    uint32_t now;
    uint64_t received;
    const char* speed;
  } steps[] = {
      {100000, 1000, "10Byte/s"},     // first sample: 1000 bytes since tick 0
      {100500, 600000, "10Byte/s"},   // half a second later: kept
      {101000, 700000, "10Byte/s"},   // one second: still kept
      {101001, 1201000, "1.14MB/s"},  // more than a second: 1200000 bytes in 1.001 s
  };
  platform::Image first;
  for (const auto& s : steps) {
    SCOPED_TRACE(s.now);
    now_ = s.now;
    SetTransfer(s.received, 100000000);
    const platform::Image shown = PaintAndShow();
    EXPECT_EQ(painter_->LastSpeedText(), s.speed);
    if (first.Empty()) first = shown.Clone();
    EXPECT_EQ(Differences(shown, first, speedRect) == 0, std::string(s.speed) == "10Byte/s");
  }
}

TEST_F(SetupPainterTest, InformationViewIsFedAtMostOnceASecond) {
  figures_.page = PageProgress;
  SetTransfer(1000, 100000);
  for (uint32_t t : {100000u, 100400u, 100999u, 101000u, 101500u, 102100u}) {
    now_ = t;
    painter_->Paint();
  }
  std::lock_guard<std::mutex> hold(lock_);
  EXPECT_EQ(segmentsAsked_, (std::vector<bool>{true, false, false, true, false, true}));
}

TEST_F(SetupPainterTest, RingOfTheDownloadPageIsMadeOfTheTwoLogos) {
  figures_.page = PageProgress;
  figures_.ringPercent = 50;
  const platform::Image shown = PaintAndShow();
  const BMData& plain = Picture(190);
  const BMData& ringed = Picture(183);
  ASSERT_EQ(plain.width, 311);
  ASSERT_EQ(ringed.width, 311);
  int wrong = 0, distinct = 0;
  for (int r = 0; r < 311; ++r) {
    for (int c = 0; c < 311; ++c) {
      const bool left = c < 155 || (c == 155 && r >= 155);
      const uint32_t a = plain.pixels[r * 311 + c] & 0xFFFFFF, b = ringed.pixels[r * 311 + c] & 0xFFFFFF;
      distinct += a != b;
      wrong += Px(shown, kLogoX + c, kLogoY + r) != (left ? b : a);
    }
  }
  EXPECT_GT(distinct, 1000);  // the pictures differ where the ring is
  EXPECT_EQ(wrong, 0);
}

TEST_F(SetupPainterTest, FailedPageShowsTheGreyLogoAndTheSite) {
  figures_.page = PageFailed;
  const platform::Image shown = PaintAndShow();
  platform::Image expected(W, H);
  platform::FillRect(expected, {0, 0, W, H}, Rgb(0xFF, 0xFF, 0xFF));
  CopyPicture(expected, Picture(182), kLogoX, kLogoY);
  expected.MarkDirty();
  const std::string text = GetLangText(45);
  ASSERT_NE(text.find(GetVendorDomain()), std::string::npos);
  platform::Rect r{30, kLogoY + 80, W - 30, kLogoY + 160};
  DrawReferenceText(expected, text, r, dt::kWordBreak | dt::kVCenter | dt::kCenter,
                    platform::CreateFont({IsJapaneseSystem() ? "微软雅黑" : "ArialMT", 14}), GetAccentColours()[2]);
  EXPECT_EQ(Differences(shown, expected, {0, 22, W, H - 67}), 0);
  EXPECT_EQ(Px(shown, 5, H - 5), 0xF7FBFDu);
  EXPECT_EQ(Px(shown, W / 2 - 85, H - 30), 0xFFEDC7u);  // the install button
}

TEST_F(SetupPainterTest, FinishedPageShowsTheBanner) {
  figures_.page = PageFinished;
  status_->SetVisible(false);
  const platform::Image shown = PaintAndShow();
  platform::Image expected(W, H);
  CopyPicture(expected, Picture(185), 0, 0);
  EXPECT_EQ(Differences(shown, expected, {0, 22, W, H - 67}), 0);
  EXPECT_EQ(Px(shown, 5, H - 5), 0xF7FBFDu);
}

// A frame is composed when something it shows changed and only then: idle
// looks compose nothing, and each change below composes exactly one frame,
// which the window then shows.
TEST_F(SetupPainterTest, AFrameIsComposedOnlyWhenWhatItShowsChanged) {
  using Change = std::function<void()>;
  const struct {
    const char* name;
    Change change;
    bool shows;  // composes a frame
  } cases[] = {
      {"nothing", [] {}, false},
      {"the countdown", [&] { status_->SetText("Installation will start automatically in 29 seconds."); }, true},
      {"the same countdown again", [&] { status_->SetText("Installation will start automatically in 29 seconds."); },
       false},
      {"hover", [&] { install_->state = Hover; }, true},
      {"focus", [&] { install_->focused = 1; }, true},
      {"a caption", [&] { install_->SetText("Install Now"); }, true},
      {"the download page", [&] { figures_.page = PageProgress; }, true},
      {"a figure no page shows", [&] { figures_.installPermille = 500; }, false},
      {"the download ring", [&] { figures_.ringPercent = 40; }, true},
      {"the bytes received", [&] { SetTransfer(3000, 10000); }, true},
      {"the same bytes received", [&] { SetTransfer(3000, 10000); }, false},
      {"the failed page", [&] { figures_.page = PageFailed; }, true},
      {"a scale of 2", [&] { host_->SetScale(2); }, true},
  };
  painter_->Paint();
  ASSERT_EQ(painter_->FramesComposed(), 1u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const uint64_t before = painter_->FramesComposed();
    const platform::Image shownBefore = window_->Shown();
    {
      std::lock_guard<std::recursive_mutex> hold(dlg_.paintLock);
      c.change();
    }
    for (int i = 0; i < 20; ++i) painter_->Paint();  // as the repaint thread looks
    EXPECT_EQ(painter_->FramesComposed(), before + (c.shows ? 1 : 0));
    const platform::Image shown = window_->Shown();
    if (c.shows && shown.Scale() == shownBefore.Scale()) {
      EXPECT_GT(Differences(shown, shownBefore, {0, 0, W, H}), 0) << "the change is not shown";
    }
  }
}

// The animation with the clock moved by hand: the window, given only what
// changed from one frame to the next, ends up showing what a frame composed
// afresh shows (the rings born at the same times, the disc grown to 10 %,
// the percentage and the close button over them).
TEST_F(SetupPainterTest, TheWindowShowsEachAnimationFrameWhole) {
  install_->SetVisible(false);
  toggle_->SetVisible(false);
  status_->SetVisible(false);
  figures_.page = PageProgress;
  figures_.downloadFinished = true;
  figures_.animationMode = kAnimationRipple;
  figures_.installPermille = 100;
  painter_->Paint();
  painter_->StartProducer();
  const uint32_t start = platform::TickCount();
  // Paints until `frames` more frames were composed (at most 30 s): the
  // third one after the clock moved was composed at the new time.
  auto takeFrames = [&](uint64_t frames) {
    const uint64_t until = painter_->FramesComposed() + frames;
    while (painter_->FramesComposed() < until && platform::TickCount() - start < 30000) {
      painter_->Paint();
      platform::SleepMs(1);
    }
    return painter_->FramesComposed() >= until;
  };
  // Frames at the starting time first: the first ring is born then.
  std::vector<uint32_t> times = {now_.load()};
  ASSERT_TRUE(takeFrames(3));
  for (int i = 0; i < 30; ++i) {
    now_ += 37 + 60 * (i % 3);  // rings move by a few pixels and by many
    times.push_back(now_.load());
    ASSERT_TRUE(takeFrames(3));
  }
  ASSERT_TRUE(takeFrames(20));  // the disc has grown to its 10 %
  const platform::Image shown = window_->Shown();
  figures_.closing = true;
  painter_->Join();

  BMData logo, banner;
  ASSERT_EQ(logo.Load(132), 1);
  ASSERT_EQ(banner.Load(185), 1);
  RippleAnimation fresh;
  platform::Image expected(W, H);
  for (uint32_t t : times) fresh.Compose(expected, t, 100, logo, banner);
  fresh.SetRevealRadius(60);
  fresh.Compose(expected, times.back(), 100, logo, banner);
  ASSERT_EQ(fresh.revealRadius(), 60);
  DrawInstallPercent(&expected, "10%", platform::CreateFont({"微软雅黑", platform::PointsToPixels(22)}), 60);
  for (CommonCtrl* c : controls_) c->Draw(&expected);
  EXPECT_EQ(Differences(shown, expected, {0, 0, W, H}), 0);
}

// The start page, whose controls change one at a time (the countdown, a
// hover, the focus, a caption, a check, a control hidden or moved): after
// each change the window shows what the page composed whole shows.
TEST_F(SetupPainterTest, TheStartPageShowsEachChangeOfItsControls) {
  auto composedWhole = [&] {
    platform::Image page(W, H);
    CopyPicture(page, Picture(191), 0, 0);
    page.MarkDirty();
    platform::FillRect(page, {0, H - 67, W, H}, Rgb(0xF7, 0xFB, 0xFD));
    for (CommonCtrl* c : controls_) c->Draw(&page);
    return page;
  };
  using Change = std::function<void()>;
  const struct {
    const char* name;
    Change change;
  } cases[] = {
      {"the countdown", [&] { status_->SetText("Installation will start automatically in 29 seconds."); }},
      {"hover", [&] { install_->state = Hover; }},
      {"focus", [&] { install_->focused = 1; }},
      {"a caption", [&] { install_->SetText("Install Now"); }},
      {"a check box hovered", [&] { toggle_->state = Hover; }},
      {"a control hidden", [&] { status_->SetVisible(false); }},
      {"a control moved", [&] { install_->rect = CommonRect(W / 2 - 120, H - 51, W / 2 + 60, H - 11); }},
      {"two at once", [&] { install_->state = Normal, status_->SetVisible(true); }},
  };
  painter_->Paint();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard<std::recursive_mutex> hold(dlg_.paintLock);
      c.change();
    }
    const platform::Image shown = PaintAndShow();
    EXPECT_EQ(Differences(shown, composedWhole(), {0, 0, W, H}), 0);
  }
}

class SetupPainterThreadTest : public SetupPainterTest {
 protected:
  void SetUp() override {
    manualClock_ = false;
    SetupPainterTest::SetUp();
  }
  // Waits until what the window shows passes `check`; at most 30 s.
  bool WaitForShown(const std::function<bool(const platform::Image&)>& check) {
    const uint32_t start = platform::TickCount();
    while (platform::TickCount() - start < 30000) {
      if (check(window_->Shown())) return true;
      platform::SleepMs(5);
    }
    return false;
  }
};

TEST_F(SetupPainterThreadTest, ProducerFramesReachTheWindowThroughTheExchange) {
  // The progress page's look, as the window sets it.
  install_->SetVisible(false);
  toggle_->SetVisible(false);
  status_->SetVisible(false);
  // What 10 % looks like: the banner disc under the percentage. Drawn before
  // the painting threads start: the text libraries hand their caches from
  // thread to thread in ways the thread sanitizer cannot follow.
  platform::Image expected(W, H);
  CopyPicture(expected, Picture(185), 0, 0);
  expected.MarkDirty();
  platform::Rect r{W / 2 - 50, H - 80, W / 2 + 50, H - 20};
  DrawReferenceText(expected, "10%", r, dt::kSingleLine | dt::kVCenter | dt::kCenter,
                    platform::CreateFont({"微软雅黑", platform::PointsToPixels(22)}), Rgb(0xFF, 0xFF, 0xFF));
  figures_.page = PageProgress;
  figures_.downloadFinished = true;
  figures_.animationMode = kAnimationStill;
  painter_->StartRepaintThread();
  painter_->StartProducer();
  const BMData& logo = Picture(190);
  EXPECT_TRUE(WaitForShown([&](const platform::Image& shown) {
    for (int r = 0; r < 311; r += 7) {
      for (int c = 0; c < 311; c += 7) {
        if (Px(shown, kLogoX + c, kLogoY + r) != (logo.pixels[r * 311 + c] & 0xFFFFFF)) return false;
      }
    }
    return true;
  }));
  EXPECT_GE(painter_->StillFramesProduced(), 1);

  // Ripples with the banner disc: at 10 % it covers the percentage text.
  figures_.animationMode = kAnimationRipple;
  figures_.installPermille = 100;
  EXPECT_TRUE(WaitForShown([&](const platform::Image& shown) {
    figures_.installPermille = 100;  // as the installer's progress keeps arriving
    return Differences(shown, expected, r) == 0;
  }));
  figures_.closing = true;
  painter_->Join();
}

TEST_F(SetupPainterThreadTest, ProducerStartsAgainAfterAFailedDownload) {
  figures_.page = PageProgress;
  figures_.animationMode = kAnimationStill;  // the download painter runs: nobody takes frames
  painter_->StartProducer();
  const uint32_t start = platform::TickCount();
  auto waitFor = [&](const std::function<bool()>& done) {
    while (!done() && platform::TickCount() - start < 30000) platform::SleepMs(5);
    return done();
  };
  ASSERT_TRUE(waitFor([&] { return painter_->StillFramesProduced() == 2; }));  // both buffers filled
  figures_.page = PageFailed;
  ASSERT_TRUE(waitFor([&] { return !painter_->ProducerRunning(); }));
  EXPECT_EQ(painter_->StillFramesProduced(), 2);

  figures_.page = PageProgress;  // "Try Again"
  painter_->StartProducer();
  figures_.downloadFinished = true;
  painter_->Paint();  // takes a frame, which frees a buffer for the producer
  EXPECT_TRUE(waitFor([&] { return painter_->StillFramesProduced() == 3; }));
}

// The progress page shows the producer's frames: every frame of the running
// animation is composed, the still logo once however often it is produced.
TEST_F(SetupPainterThreadTest, StillFramesAreComposedOnceAndAnimationFramesEachTime) {
  figures_.page = PageProgress;
  figures_.downloadFinished = true;
  figures_.animationMode = kAnimationStill;
  painter_->StartProducer();
  const uint32_t start = platform::TickCount();
  // Paints until `frames` more producer frames were taken (at most 30 s).
  auto takeFrames = [&](int frames, const std::function<int()>& produced) {
    const int until = produced() + frames;
    while (produced() < until && platform::TickCount() - start < 30000) {
      painter_->Paint();
      platform::SleepMs(1);
    }
    return produced() >= until;
  };
  ASSERT_TRUE(takeFrames(4, [&] { return painter_->StillFramesProduced(); }));
  EXPECT_EQ(painter_->FramesComposed(), 1u);

  // Each ripple frame differs from the last: every one taken is composed.
  figures_.animationMode = kAnimationRipple;
  figures_.installPermille = 300;
  EXPECT_TRUE(takeFrames(10, [&] { return int(painter_->FramesComposed()); }));
  figures_.closing = true;
  painter_->Join();
}

// A window that moves to a screen of twice the density: the next frames are
// composed at its scale from the pictures drawn for it, by the page painters
// and by the producer (whose buffers and tables were made for scale 1).
TEST_F(SetupPainterThreadTest, FramesFollowTheWindowToAScreenOfTwiceTheDensity) {
  install_->SetVisible(false);
  toggle_->SetVisible(false);
  status_->SetVisible(false);
  figures_.page = PageFinished;
  EXPECT_EQ(PaintAndShow().Scale(), 1);
  host_->SetScale(2);
  const platform::Image shown = PaintAndShow();
  ASSERT_EQ(shown.Scale(), 2);
  EXPECT_EQ(painter_->FrameScale(), 2);
  BMData banner, logo;
  ASSERT_EQ(banner.Load(185, 2), 1);
  ASSERT_EQ(logo.Load(190, 2), 1);
  auto deviceDifferences = [](const platform::Image& a, const platform::Image& b, platform::Rect r) {
    int n = 0;
    for (int y = 2 * r.top; y < 2 * r.bottom; ++y) {
      for (int x = 2 * r.left; x < 2 * r.right; ++x) n += Px(a, x, y) != Px(b, x, y);
    }
    return n;
  };
  platform::Image expected(W, H, platform::Image::Format::kRgb24, 2);
  CopyPicture(expected, banner, 0, 0);
  EXPECT_EQ(deviceDifferences(shown, expected, {0, 22, W, H - 67}), 0);

  figures_.page = PageProgress;
  figures_.downloadFinished = true;
  figures_.animationMode = kAnimationStill;
  painter_->StartRepaintThread();
  painter_->StartProducer();
  EXPECT_TRUE(WaitForShown([&](const platform::Image& frame) {
    if (frame.Scale() != 2) return false;
    for (int r = 0; r < 622; r += 5) {
      for (int c = 0; c < 622; c += 5) {
        if (Px(frame, 2 * kLogoX + c, 2 * kLogoY + r) != (logo.pixels[r * 622 + c] & 0xFFFFFF)) return false;
      }
    }
    return true;
  }));
  figures_.closing = true;
  painter_->Join();
}

}  // namespace

// The texts the painters draw themselves fit their places in every language,
// with a glyph for every character.
TEST_F(SetupPainterTest, PaintedTextsFitInEveryLanguage) {
  const uint32_t ids[] = {0x0409, 0x0C0A, 0x0804, 0x0404, 0x0405, 0x0407, 0x040C, 0x040E,
                          0x0410, 0x0411, 0x0413, 0x0414, 0x0415, 0x0416, 0x0419, 0x041D};
  const platform::Font* body = platform::CreateFont({IsJapaneseSystem() ? "微软雅黑" : "ArialMT", 14});
  const struct {
    int id;
    int width, height;
    uint32_t format;
  } places[] = {
      {54, 300, 20, dt::kSingleLine},
      {48, W - 80, 20, dt::kSingleLine},
      {49, W - 80, 20, dt::kSingleLine},
      {45, W - 60, 80, dt::kWordBreak},
  };
  for (uint32_t language : ids) {
    ASSERT_TRUE(InitLanguage("Quillmoor", language));
    for (const auto& p : places) {
      const std::string text = GetLangText(p.id);
      SCOPED_TRACE(GetLanguageCode() + " " + std::to_string(p.id) + ": " + text);
      EXPECT_EQ(platform::CountMissingGlyphs(text, body), 0);
      platform::Rect extent{0, 0, p.width, 0};
      platform::DrawText(nullptr, text, &extent, p.format | dt::kCalcRect, body, 0);
      EXPECT_LE(extent.Width(), p.width);
      EXPECT_LE(extent.Height(), p.height);
    }
  }
}
