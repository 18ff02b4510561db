// The real setup window on a real X server (Xvfb, the GTK host in this
// process) photographed on each page in English, German, Japanese and
// Russian: <build>/screenshots/<lang>-<page>.png. On every page each text a
// control shows fits the place the control draws it in, with the font it
// draws it with, has a glyph for every character and is in the picture.
// (The texts the painters draw themselves are measured in every language by
// the painter tests.)

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <set>
#include <thread>

#include "app/language.h"
#include "skin/skin_message_box.h"
#include "tests/setup/setup_fixture.h"
#include "tests/support/xvfb.h"

namespace {

namespace fs = std::filesystem;
using qmtest::WaitUntil;

// GTK opens one display per process: the server lives as long as it.
const std::string& SharedDisplay() {
  static qmtest::Xvfb server;
  return server.display();
}

uint32_t Px(const platform::Image& image, int x, int y) { return image.Pixel(x, y) & 0xFFFFFF; }

int Differences(const platform::Image& a, const platform::Image& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height()) return -1;
  int n = 0;
  for (int y = 0; y < a.Height(); ++y) {
    for (int x = 0; x < a.Width(); ++x) n += Px(a, x, y) != Px(b, x, y);
  }
  return n;
}

// Pixels of r (within the picture) that differ from its top-left one.
int Ink(const platform::Image& shot, const platform::Rect& r) {
  const int left = std::max(r.left, 0), top = std::max(r.top, 0);
  int n = 0;
  for (int y = top; y < std::min(r.bottom, shot.Height()); ++y) {
    for (int x = left; x < std::min(r.right, shot.Width()); ++x) n += Px(shot, x, y) != Px(shot, left, top);
  }
  return n;
}

// Where a control draws its text.
platform::Rect TextPlace(CommonCtrl* c) {
  platform::Rect r = c->rect.ToRect();
  if (auto* check = dynamic_cast<CheckButtonCtrlEx*>(c)) {
    r.left += check->labelRect.dx;
    r.top += check->labelRect.dy;
    r.right = r.left + check->labelRect.w;
    r.bottom = r.top + check->labelRect.h;
  } else if (auto* button = dynamic_cast<ButtonColorCtrlEx*>(c)) {
    const int b = button->fillColors[0] ? button->borderWidth : 0;  // a filled face inside its border
    r = {r.left + b, r.top + b, r.right - b, r.bottom - b};
  }
  return r;
}

struct Language {
  int id;
  const char* code;
};
void PrintTo(const Language& language, std::ostream* out) { *out << language.code; }

class SetupScreenshotsTest : public qmtest::SetupFixture, public ::testing::WithParamInterface<Language> {
 protected:
  // Runs the window on the GTK host until it ends while `drive` plays the user.
  void RunOnDisplay(const std::function<void(SetupDlg&)>& drive) { RunWindow(drive); }

  // Saves what the screen shows of the window as <lang>-<page>.png and
  // returns it. A still page is taken once two pictures in a row agree; an
  // animated one as it comes.
  platform::Image Photograph(SetupDlg& dlg, const std::string& page, bool still) {
    dlg.window()->Post(platform::kMsgMouseMove, 0, platform::PackPoint(kSetupWidth / 2, 100));  // nothing hovered
    usleep(300000);
    platform::WindowHost& host = platform::GetWindowHost();
    platform::Rect rect;
    host.RunOnWindowThread([&] { rect = dlg.window()->GetWindowRect(); });
    platform::Image shot = host.CaptureScreen(rect);
    bool settled = !still;
    for (int i = 0; i < 100 && !settled; ++i) {
      usleep(300000);
      platform::Image next = host.CaptureScreen(rect);
      settled = Differences(shot, next) == 0;
      shot = std::move(next);
    }
    SCOPED_TRACE(page);
    EXPECT_TRUE(settled) << "the window never held still";
    EXPECT_EQ(shot.Width(), kSetupWidth);
    const fs::path dir = fs::path(QM_BUILD_DIR) / "screenshots";
    fs::create_directories(dir);
    EXPECT_TRUE(shot.SavePng((dir / (std::string(GetParam().code) + "-" + page + ".png")).string()));
    return shot;
  }

  // Every visible control text of the page fits its place in each font the
  // control draws it with, has all its glyphs and is in the picture;
  // `expected` must be among them.
  void ExpectTextsFit(SetupDlg& dlg, const platform::Image& shot, const std::string& page,
                      const std::vector<CommonCtrl*>& expected) {
    std::lock_guard<std::recursive_mutex> hold(dlg.paintLock);
    std::set<CommonCtrl*> checked;
    for (CommonCtrl* c : dlg.view().paintControls) {
      if (!c->IsVisible() || c->text.empty()) continue;
      checked.insert(c);
      SCOPED_TRACE(page + ": \"" + c->text + "\"");
      const platform::Rect place = TextPlace(c);
      std::vector<FontHandle> fonts = {c->font};
      if (auto* link = dynamic_cast<HyLinkCtrlEx*>(c)) fonts.push_back(link->hoverFont);
      for (FontHandle font : fonts) {
        ASSERT_NE(font, nullptr);
        EXPECT_EQ(platform::CountMissingGlyphs(c->text, font), 0);
        platform::Rect extent = place;
        platform::DrawText(nullptr, c->text, &extent, c->format | dt::kCalcRect, font, 0);
        EXPECT_LE(extent.Width(), place.Width());
        EXPECT_LE(extent.Height(), place.Height());
      }
      EXPECT_GT(Ink(shot, place), 20) << "not in the picture";
    }
    for (CommonCtrl* c : expected) EXPECT_TRUE(checked.count(c)) << page << ": \"" << c->text << "\" not shown";
  }
};

TEST_P(SetupScreenshotsTest, EveryPageShowsItsTextsWhole) {
#ifndef QM_HAVE_GTK
  GTEST_SKIP() << "built without the GTK host (QM_GUI off)";
#endif
  ASSERT_FALSE(SharedDisplay().empty()) << "Xvfb did not start";
  qmtest::ScopedEnv display("DISPLAY", SharedDisplay().c_str());
  qmtest::ScopedEnv backend("GDK_BACKEND", "x11");
  qmtest::ScopedEnv bridge("NO_AT_BRIDGE", "1");
  // The package holds at half way until the installing page has been
  // photographed (it waits for the gate file "500").
  const std::string gate = dir_.Sub("gate");
  fs::create_directories(gate);
  qmtest::ScopedEnv steps("QM_PACKAGE_STEPS", "500,1000");
  qmtest::ScopedEnv gateEnv("QM_PACKAGE_GATE", gate.c_str());
  fs::create_directories(dir_.Sub("home/Documents"));
  qmtest::WriteFileBytes(dir_.Sub("home/Documents/VyxDebugConfig.ini"),
                         "[root]\nsetup_test_language=" + std::to_string(GetParam().id) + "\n");
  // A caret that does not blink, so that the options page holds still.
  fs::create_directories(dir_.Sub("home/.config/gtk-3.0"));
  qmtest::WriteFileBytes(dir_.Sub("home/.config/gtk-3.0/settings.ini"), "[Settings]\ngtk-cursor-blink=false\n");
  std::unique_ptr<platform::WindowHost> gtk = platform::CreateGtkHost();
  ASSERT_NE(gtk, nullptr);
  platform::SetWindowHost(std::move(gtk));
  host_ = nullptr;  // the offscreen host is gone

  // The mirrors are down for the first try and come back slow for the second.
  ServePackage(2);
  std::vector<std::string> addresses;
  for (auto& m : mirrors_) addresses.push_back(m->address() + ":" + std::to_string(m->port()));
  for (auto& m : mirrors_) m->Kill();
  std::vector<std::unique_ptr<qmtest::Child>> revived;
  timing_.countdownMs = 1000;

  RunOnDisplay([&](SetupDlg& dlg) {
    ASSERT_TRUE(WaitUntil([&] { return !TextOf(dlg, dlg.view().statusLabel).empty(); }, 10000));
    ExpectTextsFit(dlg, Photograph(dlg, "start", true), "start",
                   {dlg.view().installButton, dlg.view().statusLabel, dlg.view().noteLabel, dlg.view().customToggle});

    Click(dlg, dlg.view().customToggle);
    ASSERT_TRUE(WaitUntil([&] { return VisibleOf(dlg, dlg.view().acceptCheck); }, 10000));
    const platform::Image options = Photograph(dlg, "options", true);
    EXPECT_EQ(Px(options, 5, kSetupHeight + kOptionsHeight - 1), 0xFCFEFFu) << "the options band";
    ExpectTextsFit(dlg, options, "options",
                   {dlg.view().installButton, dlg.view().customToggle, dlg.view().acceptCheck, dlg.view().licenseLink, dlg.view().desktopShortcutCheck,
                    dlg.view().launchAfterCheck, dlg.view().joinProgramCheck, dlg.view().programLink});
    Click(dlg, dlg.view().launchAfterCheck);  // off: the finished page stays
    Click(dlg, dlg.view().customToggle);
    ASSERT_TRUE(WaitUntil([&] { return !VisibleOf(dlg, dlg.view().acceptCheck); }, 10000));

    Click(dlg, dlg.view().installButton);
    ASSERT_TRUE(WaitForPage(dlg, PageFailed, 60000));
    ASSERT_TRUE(WaitUntil([&] { return TextOf(dlg, dlg.view().installButton) == GetLangText(14); }, 10000));
    ExpectTextsFit(dlg, Photograph(dlg, "failed", true), "failed", {dlg.view().installButton});

    for (const std::string& a : addresses) {
      revived.push_back(std::make_unique<qmtest::Child>(
          std::vector<std::string>{qmtest::BuiltProgram("tools/mirror/qm-mirror"), "--listen", a, "--file", package_,
                                   "--throttle", "500000"},
          "\n"));
    }
    Click(dlg, dlg.view().installButton);
    ASSERT_TRUE(WaitUntil([&] { return dlg.page() == PageProgress && dlg.percent() >= 30; }, 60000));
    ExpectTextsFit(dlg, Photograph(dlg, "downloading", false), "downloading", {});

    ASSERT_TRUE(WaitUntil([&] { return dlg.progress() >= 250 || dlg.page() != PageProgress; }, 60000));
    EXPECT_EQ(dlg.page(), PageProgress) << "the installation went by too fast to be photographed";
    ExpectTextsFit(dlg, Photograph(dlg, "installing", false), "installing", {});
    qmtest::WriteFileBytes(gate + "/500", "");

    ASSERT_TRUE(WaitForPage(dlg, PageFinished, 60000));
    ASSERT_TRUE(WaitUntil([&] { return TextOf(dlg, dlg.view().installButton) == GetLangText(9); }, 10000));
    ExpectTextsFit(dlg, Photograph(dlg, "finished", true), "finished", {dlg.view().installButton});
    Click(dlg, dlg.view().closeButton);
    WaitUntil([&] { return dlg.closing(); }, 10000);
  });
  platform::SetWindowHost(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Languages, SetupScreenshotsTest,
                         ::testing::Values(Language{1033, "en"}, Language{1031, "de"}, Language{1041, "ja"},
                                           Language{1049, "ru"}),
                         [](const ::testing::TestParamInfo<Language>& info) { return std::string(info.param.code); });

}  // namespace
