// The drop shadow: its picture and the shadow window that follows its owner.

#include "skin/wnd_shadow.h"
#include "tests/skin/skin_fixture.h"

namespace {

// The alpha sits in the top byte of a pixel, above three colour bytes, so the shift alone isolates
// it.
int Alpha(const platform::Image& picture, int x, int y) { return int(picture.Pixel(x, y) >> 24); }

TEST(ShadowPictureTest, SizeAndAlphaProfile) {
  CWndShadow shadow;
  const platform::Image picture = shadow.BuildPicture(200, 100);
  // The shadow adds a margin of 30 pixels on each side: 200 + 2 x 30 = 260 wide and 100 + 2 x 30 =
  // 160 high.
  ASSERT_EQ(picture.Width(), 260);
  ASSERT_EQ(picture.Height(), 160);
  // Owner at x 30..229, y 30..129 of the picture.
  const struct {
    // Alphas are cut to whole numbers, not rounded. At x 29 the distance d to the owner's edge at
    // 30 is 1, so (1 - 1/31) x 30 = 29.03 gives 29. At x 0, d is 30 and 0.97 gives 0. In a corner
    // d is the straight line to the owner's corner: (20, 20) lies 14.1 from (30, 30), which gives
    // 16.3 and so 16.
    int x, y, alpha;
  } cases[] = {
      {29, 80, 29},  {15, 80, 15},  {0, 80, 0},       // left: (1 - d / 31) x 30
      {230, 80, 29}, {231, 80, 28}, {259, 80, 0},     // right
      {130, 5, 5},   {130, 159, 0}, {130, 130, 29},   // top and bottom
      {20, 20, 16},                                   // round corner, d = 14.1
      {0, 0, 0},                                      // beyond the corner radius
      {30, 30, 0},   {100, 80, 0},  {229, 129, 0},    // under the owner
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    EXPECT_EQ(Alpha(picture, c.x, c.y), c.alpha);
  }
  // Premultiplied #323232: every channel is 0x32 x alpha / 255.
  const uint32_t p = picture.Pixel(29, 80);
  // Integer division drops the fraction here as well: 50 x 29 / 255 = 5.69 becomes 5, so the whole
  // pixel is 0x1D050505.
  const uint32_t channel = 0x32 * 29 / 255;
  EXPECT_EQ(p, (29u << 24) | (channel << 16) | (channel << 8) | channel);
}

TEST(ShadowPictureTest, NothingUnderTheOwnerNotEvenInItsHoles) {
  CWndShadow shadow;
  // The outline is false for a block of 40 x 20, x 80..119 and y 40..59, and true everywhere else.
  auto outline = [](int x, int y) { return !(x >= 80 && x < 120 && y >= 40 && y < 60); };
  const platform::Image picture = shadow.BuildPicture(200, 100, outline);
  // These bounds are the owner's whole area within the picture, so the hole is covered too: a
  // shadow showing through it would fail here.
  for (int y = 30; y < 130; ++y) {
    for (int x = 30; x < 230; ++x) {
      ASSERT_EQ(Alpha(picture, x, y), 0) << x << "," << y;
    }
  }
  // Just left of the owner the shadow keeps its usual strength, which rules out a picture that
  // passed the loop by being blank.
  EXPECT_EQ(Alpha(picture, 29, 80), 29);
}

class ShadowWindowTest : public OffscreenTest {
 protected:
  // The owner comes back placed but still hidden, so a test can create the shadow first and then
  // watch it appear. Shadow support is initialised before the window exists.
  platform::Window* MakeOwner() {
    InitShadowSupport();
    platform::WindowOptions options;
    options.width = 622;
    options.height = 405;
    platform::Window* owner = host_->CreateWindow(options, nullptr);
    // The expected shadow rectangles are worked out from this position and size.
    owner->Move(100, 80, 622, 405);
    return owner;
  }
  // Finds the shadow window through the host's list, matching both kind and owner, and gives null
  // when the owner has none. It asks the host and not the CWndShadow, so the tests see what really
  // exists on the desktop.
  platform::Window* ShadowOf(platform::Window* owner) {
    for (platform::Window* w : host_->Windows()) {
      if (w->kind() == platform::WindowKind::kShadow && w->owner() == owner) return w;
    }
    return nullptr;
  }
};

TEST_F(ShadowWindowTest, FollowsItsOwner) {
  platform::Window* owner = MakeOwner();
  CWndShadow shadow;
  shadow.Create(owner, true);
  platform::Window* window = ShadowOf(owner);
  ASSERT_NE(window, nullptr);
  EXPECT_FALSE(window->IsVisible());  // the owner is not shown yet

  owner->Show();
  EXPECT_TRUE(window->IsVisible());
  // The shadow starts 30 pixels left of and above the owner, 100 - 30 = 70 and 80 - 30 = 50, and
  // is 622 + 60 = 682 by 405 + 60 = 465.
  EXPECT_EQ(window->GetWindowRect(), (platform::Rect{70, 50, 70 + 682, 50 + 465}));
  EXPECT_EQ(window->TranslucentPicture().Height(), 465);

  owner->Move(300, 200, 622, 405);
  EXPECT_EQ(window->GetWindowRect(), (platform::Rect{270, 170, 270 + 682, 170 + 465}));

  // A new size needs a new picture as well as a new rectangle, so both are checked for 580 + 60 =
  // 640.
  owner->Move(300, 200, 622, 580);  // the options panel opens
  EXPECT_EQ(window->GetWindowRect().Height(), 640);
  EXPECT_EQ(window->TranslucentPicture().Height(), 640);

  owner->Minimize();
  EXPECT_FALSE(window->IsVisible());
  owner->Restore();
  EXPECT_TRUE(window->IsVisible());
  owner->Hide();
  EXPECT_FALSE(window->IsVisible());

  // The owner goes while the CWndShadow is still in scope. Its window must go with the owner, and
  // the object's destructor then runs with no window left.
  owner->Destroy();
  EXPECT_TRUE(host_->Windows().empty());
}

TEST_F(ShadowWindowTest, HiddenWhereTheDesktopDoesNotComposite) {
  host_->SetComposited(false);
  platform::Window* owner = MakeOwner();
  CWndShadow shadow;
  shadow.Create(owner, true);
  owner->Show();
  platform::Window* window = ShadowOf(owner);
  // The shadow window exists even without compositing; it is just kept hidden, ready to be shown
  // later.
  ASSERT_NE(window, nullptr);
  EXPECT_FALSE(window->IsVisible());

  host_->SetComposited(true);
  // The message goes to the owner, and the shadow has to pick the change up from there and show
  // itself without being created again.
  owner->Send(platform::kMsgCompositionChanged, 0, 0);
  EXPECT_TRUE(window->IsVisible());
  owner->Destroy();
}

// The shadow the setup window's procedure asks for on every message: made
// once, shown with its owner, gone with it; a window made later (even at the
// same address) gets its own.
TEST_F(ShadowWindowTest, EnsuredShadowLivesAsLongAsItsOwner) {
  platform::Window* owner = MakeOwner();
  CWndShadow* shadow = EnsureWindowShadow(owner);
  ASSERT_NE(shadow, nullptr);
  // A repeated call must hand back the existing shadow; the window count of 2, owner plus one
  // shadow, confirms that no second one was made.
  EXPECT_EQ(EnsureWindowShadow(owner), shadow);
  EXPECT_EQ(host_->Windows().size(), 2u);
  owner->Show();
  platform::Window* window = ShadowOf(owner);
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->IsVisible());

  owner->Destroy();
  EXPECT_TRUE(host_->Windows().empty());
  EXPECT_EQ(FindWindowShadow(owner), nullptr);

  platform::Window* next = MakeOwner();
  CWndShadow* nextShadow = EnsureWindowShadow(next);
  ASSERT_NE(nextShadow, nullptr);
  // The new shadow is compared with the lookup and not with the first one, whose address it may
  // reuse.
  EXPECT_EQ(FindWindowShadow(next), nextShadow);
  next->Show();
  ASSERT_NE(ShadowOf(next), nullptr);
  EXPECT_TRUE(ShadowOf(next)->IsVisible());
  next->Destroy();
  EXPECT_TRUE(host_->Windows().empty());
}

TEST_F(ShadowWindowTest, AShadowDestroyedBeforeItsOwnerTakesItsWindow) {
  platform::Window* owner = MakeOwner();
  {
    CWndShadow shadow;
    shadow.Create(owner, true);
    owner->Show();
    ASSERT_NE(ShadowOf(owner), nullptr);
  }
  // The end of the block destroyed the CWndShadow while the owner was still visible, so the shadow
  // window must be gone and the owner be the one window left.
  EXPECT_EQ(ShadowOf(owner), nullptr);
  EXPECT_EQ(host_->Windows().size(), 1u);
  // The owner goes on without it.
  owner->Move(300, 200, 622, 580);
  owner->Hide();
  owner->Destroy();
  EXPECT_TRUE(host_->Windows().empty());
}

}  // namespace
