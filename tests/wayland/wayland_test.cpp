// The real installer as a Wayland client (GDK_BACKEND=wayland) of a Weston
// desktop of the test's own, used with the keyboard and the pointer and
// photographed through the compositor: the window with its shadow in its
// own transparent margin, a move by its banner, the options panel, the
// folder chooser and the close question as windows of their own above their
// owner. The pictures are
// kept as <build>/screenshots/wayland-<page>.png. A screen reader's view
// (AT-SPI, read with pyatspi) is the same as on X11.

#include <cairo.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "tests/e2e/installer_fixture.h"
#include "tests/support/weston.h"

namespace {

namespace fs = std::filesystem;
using qmtest::Str;

// The compositor's output, inside an X server of 1024 x 768.
constexpr int kOutputWidth = 900, kOutputHeight = 700;
// Where the pointer rests while pictures are taken: the output's last
// pixel, which no window reaches. Weston keeps drawing its cursor there (a
// few pixels of it on the output); the pictures leave that corner out.
constexpr int kRestX = kOutputWidth - 1, kRestY = kOutputHeight - 1;
constexpr int kCursorCorner = 8;
constexpr int kOriginCursor = 32;
constexpr int kPageWidth = 622, kPageHeight = 405, kOptionsHeight = 580;
constexpr int kBoxWidth = 480, kBoxHeight = 225;
// The close question's colours: its title band and its footer.
constexpr uint32_t kTitleBand = 0x4A47B5, kFooterBand = 0xF7FBFD;
// Neither test installs: should a key go astray and press Install, or the
// countdown run out, the download crawls and no package run starts (the
// progress channel is the machine's) before the test ends the installer.
const std::vector<std::string> kSlowMirror = {"--throttle", "2000"};
// The shadow reaches this far around the window's content.
constexpr int kShadowReach = 30;

struct Area {
  int left = 0, top = 0, right = -1, bottom = -1;  // inclusive
  int width() const { return right - left + 1; }
  int height() const { return bottom - top + 1; }
  bool empty() const { return right < left; }
  void Add(int x, int y) {
    if (empty()) {
      left = right = x;
      top = bottom = y;
    }
    left = std::min(left, x);
    right = std::max(right, x);
    top = std::min(top, y);
    bottom = std::max(bottom, y);
  }
};

std::ostream& operator<<(std::ostream& out, const Area& a) {
  return out << a.width() << "x" << a.height() << " at " << a.left << "," << a.top;
}

// A screenshot's pixels, 0xRRGGBB.
class Shot {
 public:
  explicit Shot(const std::string& path) {
    cairo_surface_t* png = cairo_image_surface_create_from_png(path.c_str());
    if (cairo_surface_status(png) == CAIRO_STATUS_SUCCESS) {
      width_ = cairo_image_surface_get_width(png);
      height_ = cairo_image_surface_get_height(png);
      const unsigned char* data = cairo_image_surface_get_data(png);
      const int stride = cairo_image_surface_get_stride(png);
      pixels_.resize(size_t(width_) * height_);
      for (int y = 0; y < height_; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(data + size_t(y) * stride);
        for (int x = 0; x < width_; ++x) pixels_[size_t(y) * width_ + x] = row[x] & 0xFFFFFF;
      }
    }
    cairo_surface_destroy(png);
  }
  int width() const { return width_; }
  int height() const { return height_; }
  bool Inside(int x, int y) const { return x >= 0 && y >= 0 && x < width_ && y < height_; }
  uint32_t At(int x, int y) const { return Inside(x, y) ? pixels_[size_t(y) * width_ + x] : 0; }

  // Where windows are drawn: pixels farther from the desktop's colour than
  // a shadow darkens it.
  Area Drawn() const {
    Area a;
    for (int y = 0; y < height_; ++y) {
      for (int x = 0; x < width_; ++x) {
        if (!Cursor(x, y) && Distance(At(x, y), qmtest::Weston::kDesktopColour) > 40) a.Add(x, y);
      }
    }
    return a;
  }
  // Where pixels of exactly this colour are.
  Area Of(uint32_t colour) const {
    Area a;
    for (int y = 0; y < height_; ++y) {
      for (int x = 0; x < width_; ++x) {
        if (!Cursor(x, y) && At(x, y) == colour) a.Add(x, y);
      }
    }
    return a;
  }
  // How much darker than the desktop a pixel is, in its least darkened
  // channel (0 or less: not darker).
  int Darkening(int x, int y) const {
    const uint32_t p = At(x, y), d = qmtest::Weston::kDesktopColour;
    int least = 255;
    for (int shift : {16, 8, 0}) least = std::min(least, int((d >> shift) & 0xFF) - int((p >> shift) & 0xFF));
    return least;
  }
  // Saves the area, `border` pixels around it included, as a PNG file.
  bool SaveCrop(const Area& area, int border, const std::string& path) const {
    const int left = std::max(area.left - border, 0), top = std::max(area.top - border, 0);
    const int right = std::min(area.right + border, width_ - 1), bottom = std::min(area.bottom + border, height_ - 1);
    cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_RGB24, right - left + 1, bottom - top + 1);
    unsigned char* data = cairo_image_surface_get_data(out);
    const int stride = cairo_image_surface_get_stride(out);
    for (int y = top; y <= bottom; ++y) {
      auto* row = reinterpret_cast<uint32_t*>(data + size_t(y - top) * stride);
      for (int x = left; x <= right; ++x) row[x - left] = At(x, y);
    }
    cairo_surface_mark_dirty(out);
    const bool saved = cairo_surface_write_to_png(out, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(out);
    return saved;
  }

 private:
  // The cursor's corner at the resting place, and the output's origin,
  // where Weston draws its cursor until the pointer first moves over its
  // output (a pointer that rests where it was when Weston's window mapped
  // has not moved for it). No window of the tests lies in either corner.
  static bool Cursor(int x, int y) {
    return (x > kRestX - kCursorCorner && y > kRestY - kCursorCorner) || (x < kOriginCursor && y < kOriginCursor);
  }
  static int Distance(uint32_t a, uint32_t b) {
    int most = 0;
    for (int shift : {16, 8, 0}) most = std::max(most, std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)));
    return most;
  }
  int width_ = 0, height_ = 0;
  std::vector<uint32_t> pixels_;
};

class WaylandTest : public qmtest::InstallerTest {
 protected:
  void SetUp() override {
    weston_ = std::make_unique<qmtest::Weston>(dir_.Sub("weston-runtime"), dir_.Sub("weston.log"), XDisplay(),
                                               kOutputWidth, kOutputHeight);
    ASSERT_FALSE(weston_->socket().empty()) << "weston did not start:\n" << WestonLog();
    // Weston's window on the X server: the keyboard's way in.
    ASSERT_TRUE(qmtest::WaitUntil([&] {
      std::string ids;
      Xdotool({"search", "--class", "Weston Compositor"}, &ids);
      output_ = ids.substr(0, ids.find('\n'));
      return !output_.empty();
    })) << "weston shows no window on the X server\n"
        << WestonLog();
    // Some X servers hand Weston the pointer's moves as steps from where it
    // was, and Weston starts its own pointer at the output's origin: a move
    // to the screen's origin brings both there (Weston stops at its edge),
    // and from then on they agree on every position over the output.
    EXPECT_EQ(Xdotool({"mousemove", "--sync", "0", "0"}), 0);
    PointerAway();
    // On Wayland only: no X server for the installer, which would prefer it.
    extraEnv_ = {"GDK_BACKEND=wayland", "WAYLAND_DISPLAY=" + weston_->socket(), "DISPLAY="};
  }

  std::string WestonLog() const { return qmtest::ReadFileBytes(dir_.Sub("weston.log")); }

  // The pointer to its resting place (from elsewhere: xdotool waits for a
  // move).
  void PointerAway() const {
    EXPECT_EQ(Xdotool({"mousemove", "--sync", std::to_string(kRestX), std::to_string(kRestY)}), 0);
  }

  // Key presses into the compositor, which gives them to its focused window.
  void Keys(const std::vector<std::string>& keys) const {
    EXPECT_EQ(Xdotool({"windowfocus", "--sync", output_}), 0) << "weston's window took no focus";
    std::vector<std::string> args = {"key", "--delay", "150"};
    args.insert(args.end(), keys.begin(), keys.end());
    EXPECT_EQ(Xdotool(args), 0) << "xdotool could not press the keys";
  }

  // Screenshots until one satisfies `shows` (generous bound); its path, or
  // "" when none did. Then the last picture stays, for a look, as
  // <build>/screenshots/wayland-last-<name>.png.
  std::string ShotWhen(const std::string& name, const std::function<bool(const Shot&)>& shows) const {
    const std::string path = dir_.Sub(name + ".png");
    const bool seen = qmtest::WaitUntil([&] { return weston_->Screenshot(path) && shows(Shot(path)); }, 60000);
    if (seen) return path;
    std::error_code ec;
    fs::copy_file(path, PictureFolder() + "/wayland-last-" + name + ".png", fs::copy_options::overwrite_existing, ec);
    ADD_FAILURE() << "the last picture of " << name << " shows windows in " << Shot(path).Drawn();
    return {};
  }

  // The shadow around the window's content, as the pixels show it: on every
  // side darkest next to the content, lighter farther out, and the desktop
  // itself past its reach.
  static void ExpectShadowAround(const Shot& shot, const Area& content, const char* page) {
    struct Side {
      const char* name;
      int x, y, dx, dy;  // a point on the content's edge and the way out
    };
    const int midX = (content.left + content.right) / 2, midY = (content.top + content.bottom) / 2;
    for (const Side& s : {Side{"left", content.left - 1, midY, -1, 0}, Side{"right", content.right + 1, midY, 1, 0},
                          Side{"top", midX, content.top - 1, 0, -1}, Side{"bottom", midX, content.bottom + 1, 0, 1}}) {
      auto darkening = [&](int distance) { return shot.Darkening(s.x + s.dx * distance, s.y + s.dy * distance); };
      const int near = darkening(2), middle = darkening(kShadowReach / 2), beyond = darkening(kShadowReach + 8);
      EXPECT_GE(near, 6) << page << ": no shadow at the " << s.name << " edge of the window " << content;
      EXPECT_GT(near, middle) << page << ": the shadow does not fade out at the " << s.name << " edge";
      EXPECT_GE(middle, 1) << page << ": the shadow ends too early at the " << s.name << " edge";
      EXPECT_EQ(beyond, 0) << page << ": the desktop is darkened past the shadow at the " << s.name << " edge";
    }
  }

  static std::string PictureFolder() {
    const std::string folder = std::string(QM_BUILD_DIR) + "/screenshots";
    fs::create_directories(folder);
    return folder;
  }

  std::unique_ptr<qmtest::Weston> weston_;
  std::string output_;
};

TEST_F(WaylandTest, OnAWaylandDesktopTheWindowDrawsItsShadowMovesByItsBannerAndOpensItsDialogsAboveItself) {
  ServePackage(1, kSlowMirror);
  StartInstaller();

  // The start page: a window of the page's size, with its shadow around it.
  auto window = [](const Shot& shot, int height) {
    const Area drawn = shot.Drawn();
    return drawn.width() == kPageWidth && drawn.height() == height;
  };
  const std::string start = ShotWhen("start", [&](const Shot& s) { return window(s, kPageHeight); });
  ASSERT_FALSE(start.empty()) << "the setup window did not show on the Wayland desktop\n" << Story() << WestonLog();
  const Shot startShot(start);
  const Area page = startShot.Drawn();
  ExpectShadowAround(startShot, page, "start page");
  EXPECT_TRUE(startShot.SaveCrop(page, kShadowReach + 6, PictureFolder() + "/wayland-start.png"));

  // Tab to "Custom" (after the install button); Space opens the options
  // panel, and the shadow grows with the window. First of all: the
  // countdown stops there, before it can start the installation.
  // On a loaded machine the compositor has now and then passed the first
  // keys on before the window had the keyboard: while the start page still
  // waits, a click on its banner gives it the keyboard and the keys go again.
  auto optionsOpen = [&](const Shot& s) { return window(s, kOptionsHeight); };
  for (int attempt = 0; attempt < 3; ++attempt) {
    Keys({"Tab", "Tab", "space"});
    const std::string path = dir_.Sub("options-try.png");
    if (qmtest::WaitUntil([&] { return weston_->Screenshot(path) && optionsOpen(Shot(path)); }, 10000)) break;
    if (InstallLog().find("Install started") != std::string::npos) break;
    EXPECT_EQ(Xdotool({"mousemove", "--sync", std::to_string(page.left + 300), std::to_string(page.top + 30),
                       "click", "1"}),
              0);
    PointerAway();
  }
  const std::string options = ShotWhen("options", optionsOpen);
  ASSERT_FALSE(options.empty()) << "Space on Custom did not open the options panel\n" << Story();
  const Shot optionsShot(options);
  Area panel = optionsShot.Drawn();
  ExpectShadowAround(optionsShot, panel, "options panel");
  EXPECT_TRUE(optionsShot.SaveCrop(panel, kShadowReach + 6, PictureFolder() + "/wayland-options.png"));

  // A press on the banner, away from its controls, and a drag: the
  // compositor moves the window, its shadow with it.
  const int toLeft = panel.left > 120 ? 40 : 200, toTop = panel.top > 100 ? 40 : 80;
  const int pressX = panel.left + 450, pressY = panel.top + 30;
  EXPECT_EQ(Xdotool({"mousemove", "--sync", std::to_string(pressX), std::to_string(pressY), "mousedown", "1"}), 0);
  for (int step = 1; step <= 4; ++step) {
    EXPECT_EQ(Xdotool({"mousemove", "--sync", std::to_string(pressX + (toLeft - panel.left) * step / 4),
                       std::to_string(pressY + (toTop - panel.top) * step / 4)}),
              0);
  }
  EXPECT_EQ(Xdotool({"mouseup", "1"}), 0);
  PointerAway();
  const std::string moved = ShotWhen("moved", [&](const Shot& s) {
    const Area a = s.Drawn();
    return window(s, kOptionsHeight) && a.left == toLeft && a.top == toTop;
  });
  EXPECT_FALSE(moved.empty()) << "dragging the banner did not move the window to " << toLeft << "," << toTop;
  if (!moved.empty()) {
    panel = Shot(moved).Drawn();
    ExpectShadowAround(Shot(moved), panel, "moved options panel");
  }

  // On past "Accept", the licence link and the folder entry, Space on the
  // folder button opens the folder chooser: a window of its own, larger than
  // the setup window, over it. Esc closes it and leaves the panel as it was.
  Keys({"Tab", "Tab", "Tab", "Tab", "space"});
  const std::string chooser = ShotWhen("chooser", [&](const Shot& s) {
    const Area a = s.Drawn();
    return a.width() > panel.width() + 60 && a.height() > panel.height() / 2;
  });
  ASSERT_FALSE(chooser.empty()) << "the folder button opened no chooser\n" << Story();
  EXPECT_TRUE(Shot(chooser).SaveCrop(Shot(chooser).Drawn(), 0, PictureFolder() + "/wayland-chooser.png"));
  Keys({"Escape"});
  const std::string closed = ShotWhen("chooser-closed", [&](const Shot& s) {
    const Area a = s.Drawn();
    return a.left == panel.left && a.top == panel.top && a.width() == panel.width() && a.height() == panel.height();
  });
  EXPECT_FALSE(closed.empty()) << "Esc did not close the chooser\n" << Story();

  // Esc takes the close button's road: the question is a window of its own,
  // whole on the output, above its owner, which stays where it was.
  Keys({"Escape"});
  const std::string asked = ShotWhen("question", [&](const Shot& s) { return s.Of(kTitleBand).width() == kBoxWidth; });
  ASSERT_FALSE(asked.empty()) << "Esc asked nothing\n" << Story();
  const Shot askedShot(asked);
  const Area band = askedShot.Of(kTitleBand);
  const Area box{band.left, band.top, band.left + kBoxWidth - 1, band.top + kBoxHeight - 1};
  EXPECT_GE(box.left, 0);
  EXPECT_GE(box.top, 0);
  EXPECT_LT(box.right, kOutputWidth) << "the question is not whole on the output: " << box;
  EXPECT_LT(box.bottom, kOutputHeight) << "the question is not whole on the output: " << box;
  // Its footer ends where a box of its size ends.
  EXPECT_EQ(askedShot.At(box.left + 4, box.bottom - 2), kFooterBand) << box;
  EXPECT_EQ(askedShot.At(box.right - 2, box.bottom - 2), kFooterBand) << box;
  Area both = panel;
  both.Add(box.left, box.top);
  both.Add(box.right, box.bottom);
  const Area drawn = askedShot.Drawn();
  EXPECT_EQ(drawn.left, both.left) << "the owner did not stay where it was";
  EXPECT_EQ(drawn.top, both.top) << "the owner did not stay where it was";
  EXPECT_EQ(drawn.right, both.right);
  EXPECT_EQ(drawn.bottom, both.bottom);
  EXPECT_TRUE(askedShot.SaveCrop(both, kShadowReach + 6, PictureFolder() + "/wayland-question.png"));

  // Tab focuses "Yes", Enter presses it: the installer ends.
  Keys({"Tab", "Return"});
  const int code = WaitForExit(60);
  EXPECT_EQ(code, 0) << Story();
  const CJsonObject final = FinalReport();
  EXPECT_EQ(Str(final, "close_way"), "botton") << "Esc is the close button's road";
  EXPECT_EQ(Str(final, "install_status"), "cancel");
  EXPECT_EQ(Str(final, "auto_install"), "false");
  // GTK found the compositor's seat and nothing went wrong on the way.
  EXPECT_EQ(Output().find("CRITICAL"), std::string::npos) << Output();
  EXPECT_EQ(Output().find("assertion"), std::string::npos) << Output();
}

// A session bus of the test's own, on which the installer's accessibility
// bridge finds the accessibility bus (started by the bus on demand), the
// reader of tests/setup presses "Close" and the question's "Yes" through
// their actions, as on X11.
TEST_F(WaylandTest, AScreenReaderReadsAndPressesTheControlsAsOnX11) {
  const std::string bus = dir_.Sub("session-bus");
  qmtest::GroupProcess daemon({"/usr/bin/dbus-daemon", "--session", "--nofork", "--address=unix:path=" + bus}, {},
                              dir_.Sub("dbus.out"));
  ASSERT_TRUE(qmtest::WaitUntil([&] {
    struct stat st {};
    return stat(bus.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
  })) << "no session bus:\n"
      << qmtest::ReadFileBytes(dir_.Sub("dbus.out"));
  const std::string address = "DBUS_SESSION_BUS_ADDRESS=unix:path=" + bus;
  ServePackage(1, kSlowMirror);
  extraEnv_.insert(extraEnv_.end(), {address, "NO_AT_BRIDGE="});
  StartInstaller();
  std::string output;
  const int status = qmtest::RunProgram(
      {"/usr/bin/python3", std::string(QM_SOURCE_DIR) + "/tests/setup/accessible_reader.py", "Close", "Yes"},
      {address, "DISPLAY="}, &output, 180);
  ASSERT_EQ(status, 0) << output << Story();
  std::vector<std::string> lines;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  auto has = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
  EXPECT_TRUE(has("item\tpush button\tClick to Install\tshowing,enabled,focusable")) << output;
  EXPECT_TRUE(has("item\tcheck box\tCustom\tshowing,enabled,focusable")) << output;
  EXPECT_TRUE(has("item\tpush button\tClose\tshowing,enabled,focusable")) << output;
  EXPECT_NE(output.find("changed\tInstallation will start automatically in "), std::string::npos)
      << "the countdown was not announced\n"
      << output;
  EXPECT_TRUE(
      has("box\tlabel\tAre you sure to cancel the process? If so, the installation will be stopped.\tshowing,enabled"))
      << output;
  EXPECT_TRUE(has("box\tpush button\tYes\tshowing,enabled,focusable")) << output;
  EXPECT_EQ(WaitForExit(60), 0) << Story();
  EXPECT_EQ(Str(FinalReport(), "close_way"), "botton") << "Close was pressed";
}

}  // namespace
