// Every language's close question renders in the message box with glyphs
// for all its characters, and fits between the bands.

#include <set>

#include "app/language.h"
#include "skin/skin_message_box.h"
#include "tests/skin/skin_fixture.h"

namespace {

using LanguagesTest = OffscreenTest;

TEST_F(LanguagesTest, CloseQuestionRendersInEveryLanguage) {
  // Windows language ids of the sixteen tables (primary | sub-language << 10).
  const uint32_t ids[] = {0x0409, 0x0C0A, 0x0804, 0x0404, 0x0405, 0x0407, 0x040C, 0x040E,
                          0x0410, 0x0411, 0x0413, 0x0414, 0x0415, 0x0416, 0x0419, 0x041D};
  const platform::Font* font = platform::CreateFont({"微软雅黑", 14, false, false});
  // The check sees a character no installed font has (a private-use one).
  ASSERT_GT(platform::CountMissingGlyphs("Quill \xEE\x80\x80", font), 0);
  std::set<std::string> texts;
  for (uint32_t id : ids) {
    ASSERT_TRUE(InitLanguage("Quillmoor", id));
    const std::string text = GetLangText(92);
    SCOPED_TRACE(GetLanguageCode() + ": " + text);
    EXPECT_NE(text, "UnKnow");
    texts.insert(text);
    EXPECT_EQ(platform::CountMissingGlyphs(text, font), 0);

    CommonRect label, extent;
    int inkPixels = 0;
    RunWithHelper([&] { return MessageBoxAsk(nullptr, "Quillmoor", text, GetLangText(19), GetLangText(20)); },
                  [&] {
                    platform::Window* box = WaitForBox();
                    ASSERT_NE(box, nullptr);
                    box->Send(platform::kMsgPaint, 0, 0);
                    const platform::Image frame = box->Shown();
                    // The box's painter writes the measured extent: read it under its lock.
                    host_->RunOnWindowThread([&] {
                      SkinMessageBox* shown = SkinMessageBox::Current();
                      std::lock_guard<std::recursive_mutex> hold(shown->paintLock);
                      label = shown->messageLabel->GetRect();
                      extent = shown->messageLabel->GetTextRect();
                    });
                    for (int y = label.top; y < label.bottom; ++y) {
                      for (int x = label.left; x < label.right; ++x) inkPixels += (frame.Pixel(x, y) & 0xFFFFFF) != 0xFFFFFF;
                    }
                    box->PressEscape();
                  });
    EXPECT_GT(inkPixels, 200);
    EXPECT_LE(extent.height, label.height);
    EXPECT_LE(extent.right, label.right);
  }
  EXPECT_EQ(texts.size(), 16u);
}

}  // namespace
