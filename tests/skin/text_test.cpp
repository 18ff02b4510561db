// Text placement of the window layer: alignment, vertical placement of
// single lines, measuring and clipping.

#include "platform/window/text.h"
#include "tests/skin/skin_fixture.h"

namespace {

namespace tf = platform::text_format;

// Bounds of everything drawn, with all four edges inclusive, unlike the right and bottom of a
// Rect. The value -1 means no ink was found.
struct Ink {
  int left = -1, top = -1, right = -1, bottom = -1;
};

Ink InkOf(const platform::Image& image) {
  Ink ink;
  for (int y = 0; y < image.Height(); ++y) {
    for (int x = 0; x < image.Width(); ++x) {
      // The mask ignores alpha, and anything short of pure white counts as ink, including the soft
      // edges of smoothed glyphs. The image must therefore be filled white before drawing.
      if ((image.Pixel(x, y) & 0xFFFFFF) == 0xFFFFFF) continue;
      if (ink.left < 0 || x < ink.left) ink.left = x;
      // Rows are scanned downwards, so the first row with ink is the top and the latest one is the
      // bottom. Columns need a real minimum and maximum, because a lower row can reach further
      // left or right.
      if (ink.top < 0) ink.top = y;
      ink.right = std::max(ink.right, x);
      ink.bottom = y;
    }
  }
  return ink;
}

TEST(TextTest, PlacementFollowsTheFlags) {
  const platform::Rect box{10, 10, 210, 70};  // 200 x 60
  const struct {
    const char* name;
    uint32_t format;
    // The limits follow from the box: its middle is (10 + 210) / 2 = 110 across and (10 + 70) / 2
    // = 40 down, and its last pixels are 209 and 69. The tolerances leave room for the blank space
    // around glyphs inside their line.
    std::function<void(const Ink&)> check;
  } cases[] = {
      {"left top", tf::kSingleLine, [](const Ink& i) { EXPECT_LE(i.left, 13); EXPECT_LE(i.top, 16); }},
      {"right", tf::kSingleLine | tf::kRight, [](const Ink& i) { EXPECT_GE(i.right, 204); EXPECT_LE(i.right, 209); }},
      {"centre", tf::kSingleLine | tf::kCenter, [](const Ink& i) { EXPECT_NEAR((i.left + i.right) / 2.0, 110, 3); }},
      {"vertical centre", tf::kSingleLine | tf::kVCenter,
       [](const Ink& i) { EXPECT_NEAR((i.top + i.bottom) / 2.0, 40, 4); }},
      {"bottom", tf::kSingleLine | tf::kBottom, [](const Ink& i) { EXPECT_GE(i.bottom, 60); EXPECT_LE(i.bottom, 69); }},
      {"vertical flags need a single line", tf::kWordBreak | tf::kVCenter | tf::kBottom,
       [](const Ink& i) { EXPECT_LE(i.top, 16); }},
  };
  const platform::Font* font = platform::CreateFont({"ArialMT", 16, false, false});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::Image image(240, 90);
    platform::FillRect(image, {0, 0, 240, 90}, platform::Rgb(255, 255, 255));
    // DrawText takes the rectangle by pointer and can write to it, so each case hands over a copy
    // to compare with the box afterwards.
    platform::Rect r = box;
    EXPECT_GT(platform::DrawText(&image, "Quillmoor", &r, c.format, font, platform::Rgb(0x37, 0x37, 0x37)), 0);
    EXPECT_EQ(r, box);  // drawing leaves the rectangle as it was
    const Ink ink = InkOf(image);
    // With no ink at all left would be -1, so this also proves that something was drawn.
    ASSERT_GE(ink.left, box.left);
    ASSERT_LT(ink.right, box.right);
    c.check(ink);
  }
}

TEST(TextTest, MeasuringAndClipping) {
  const platform::Font* font = platform::CreateFont({"微软雅黑", 14, false, false});
  platform::Rect line{5, 7, 500, 100};
  // With kCalcRect nothing is drawn and the image may be null. The left and top stay, while the
  // right and bottom are rewritten to fit the text; the result is the text height.
  const int height = platform::DrawText(nullptr, "Click to Install", &line, tf::kSingleLine | tf::kCalcRect, font, 0);
  EXPECT_EQ(line.left, 5);
  EXPECT_EQ(line.top, 7);
  EXPECT_EQ(line.Height(), height);
  EXPECT_GT(line.Width(), 60);
  EXPECT_LT(line.Width(), 200);

  const std::string longText = "one two three four five six seven eight nine ten eleven twelve";
  // When wrapping, the width of 120 is a limit to keep, whereas the height of 10 is replaced by
  // what the lines need, here more than three single lines.
  platform::Rect wrapped{0, 0, 120, 10};
  platform::DrawText(nullptr, longText, &wrapped, tf::kWordBreak | tf::kCalcRect, font, 0);
  EXPECT_LE(wrapped.Width(), 120);
  EXPECT_GT(wrapped.Height(), 3 * height);

  // Drawing stays inside its rectangle.
  platform::Image image(200, 60);
  platform::FillRect(image, {0, 0, 200, 60}, platform::Rgb(255, 255, 255));
  platform::Rect clip{20, 10, 80, 30};
  // The text is far wider than the 60 pixels of the rectangle, so unclipped ink would run past x
  // 80.
  platform::DrawText(&image, longText, &clip, tf::kSingleLine, font, 0);
  const Ink ink = InkOf(image);
  EXPECT_GE(ink.left, 20);
  EXPECT_LT(ink.right, 80);
  EXPECT_GE(ink.top, 10);
  EXPECT_LT(ink.bottom, 30);
}

}  // namespace
