// Every text the installer shows must fit the place the window gives it in
// every language: measured with pango and the fonts the window uses.
#include <gtest/gtest.h>
#include <pango/pangocairo.h>

#include <string>
#include <vector>

#include "app/lang/tables.h"
#include "app/language.h"
#include "tests/support/test_support.h"

namespace {

constexpr const char kUiFace[] = "WenQuanYi Micro Hei";  // the window's label, button and note font
constexpr const char kBodyFace[] = "Liberation Sans";    // texts painted straight on the page

enum class Font { kLabel, kButton, kNote, kBody };

// Measures text without drawing it: the 8 by 8 surface exists only to give pango a cairo context,
// and one layout is reused, so Size sets font, wrapping, width and text on each call.
class Measurer {
 public:
  Measurer() {
    surface_ = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 8, 8);
    cairo_ = cairo_create(surface_);
    layout_ = pango_cairo_create_layout(cairo_);
  }
  ~Measurer() {
    g_object_unref(layout_);
    cairo_destroy(cairo_);
    cairo_surface_destroy(surface_);
  }

  // Pixel size of `text`; wrapped at `wrapWidth` when that is positive.
  std::pair<int, int> Size(const std::string& text, Font font, bool japaneseSystem, int wrapWidth) {
    const char* face = font == Font::kBody && !japaneseSystem ? kBodyFace : kUiFace;
    const int px = font == Font::kButton ? 27 : font == Font::kNote ? 12 : 14;  // 20 pt = 27 px at 96 dpi
    PangoFontDescription* description = pango_font_description_new();
    pango_font_description_set_family(description, face);
    // An absolute size is in device units, not points, so the result doesn't depend on the
    // configured resolution; 14 px is passed as 14 * PANGO_SCALE.
    pango_font_description_set_absolute_size(description, px * PANGO_SCALE);
    pango_layout_set_font_description(layout_, description);
    // The layout keeps its own copy of the description, so this one can go at once.
    pango_font_description_free(description);
    // Breaks between words first and inside a word only when it is too long for a line, as a
    // folder path can be.
    pango_layout_set_wrap(layout_, PANGO_WRAP_WORD_CHAR);
    // Pango reads -1 as no width limit, so one-line texts report their full natural width.
    pango_layout_set_width(layout_, wrapWidth > 0 ? wrapWidth * PANGO_SCALE : -1);
    pango_layout_set_text(layout_, text.c_str(), -1);
    int width = 0;
    int height = 0;
    pango_layout_get_pixel_size(layout_, &width, &height);
    return {width, height};
  }

 private:
  cairo_surface_t* surface_;
  cairo_t* cairo_;
  PangoLayout* layout_;
};

// Whether fontconfig knows the face; without it pango would measure a
// substitute and the check would mean nothing.
bool HasFamily(const char* face) {
  PangoFontFamily** families = nullptr;
  int count = 0;
  pango_font_map_list_families(pango_cairo_font_map_get_default(), &families, &count);
  bool found = false;
  for (int i = 0; i < count && !found; ++i) found = std::string(pango_font_family_get_name(families[i])) == face;
  // Only the array is the caller's to free; the families belong to the font map.
  g_free(families);
  return found;
}

// Replaces the first match only, and leaves a text without the marker as it is.
std::string Replace(std::string text, const std::string& what, const std::string& with) {
  if (const size_t pos = text.find(what); pos != std::string::npos) text.replace(pos, what.size(), with);
  return text;
}

TEST(LanguageFit, ShownTextsFitTheirPlaces) {
  ASSERT_TRUE(HasFamily(kUiFace)) << kUiFace << " missing (fonts-wqy-microhei)";
  ASSERT_TRUE(HasFamily(kBodyFace)) << kBodyFace << " missing (fonts-liberation)";
  qmtest::TempDir home;
  // Settings looked up under HOME or XDG_CONFIG_HOME then don't come from the account that runs
  // the test.
  qmtest::ScopedEnv homeEnv("HOME", home.path().c_str());
  qmtest::ScopedEnv xdgEnv("XDG_CONFIG_HOME", nullptr);

  const uint32_t languages[] = {0x0409, 0x0C0A, 0x0804, 0x0404, 0x0405, 0x0407, 0x040C, 0x040E,
                                0x0410, 0x0411, 0x0413, 0x0414, 0x0415, 0x0416, 0x0419, 0x041D};
  Measurer measurer;
  for (const uint32_t languageId : languages) {
    // Must come first in the loop: GetLanguageCode, GetLayoutMetric and GetLangText take no
    // language argument and answer for the one set here.
    InitLanguage("Quillmoor", languageId);
    const bool japanese = GetLanguageCode() == "JPN";
    // Read again for each language because the controls' widths can change with it; a button
    // metric of 200, for example, leaves 196 px for the text between its borders.
    const int accept = GetLayoutMetric(0);
    const int licence = GetLayoutMetric(1);
    const int join = GetLayoutMetric(2);
    const int programme = GetLayoutMetric(3);
    const int button = GetLayoutMetric(4);

    struct Place {
      std::string what;
      std::string text;
      Font font;
      int width;
      int height;  // 0: one line; otherwise wrapped at `width` within this height
    };
    // Check box labels start 20 px into the box and end 5 px before its
    // right edge; the install button's border takes 2 px on each side.
    std::vector<Place> places = {
        {"install button", GetLangText(0), Font::kButton, button - 4, 0},
        {"try again button", GetLangText(14), Font::kButton, button - 4, 0},
        {"start link", GetLangText(9), Font::kButton, button + 200 - 4, 0},
        {"custom toggle", GetLangText(1), Font::kLabel, 119, 0},
        {"accept box", GetLangText(2), Font::kLabel, accept - 25, 0},
        {"licence link", GetLangText(3), Font::kLabel, licence, 0},
        {"shortcut box", GetLangText(4), Font::kLabel, 367 - 25, 0},
        {"launch box", GetLangText(55), Font::kLabel, 367 - 25, 0},
        {"join box", GetLangText(7), Font::kLabel, join - 25, 0},
        {"programme link", GetLangText(8), Font::kLabel, programme, 0},
        {"countdown", Replace(GetLangText(53), "XXX", "30"), Font::kLabel, 616, 37},
        {"version note", "1.0.3.1 " + GetLangText(56) + " (19/06/2025)", Font::kNote, 400, 0},
        {"downloading", GetLangText(54), Font::kBody, 300, 0},
        {"checking", GetLangText(48), Font::kBody, 542, 0},
        {"gathering", GetLangText(49), Font::kBody, 542, 0},
        {"download failed", GetLangText(45), Font::kBody, 562, 80},
        {"installation failed", GetLangText(93) + "\n/home/firstname.lastname/Documents/Tallowcrest/Quillmoor/Log/install.log",
         Font::kBody, 562, 80},
        {"installation not started", GetLangText(94), Font::kBody, 562, 80},
        {"box button OK", GetLangText(11), Font::kLabel, 100, 0},
        {"box button Yes", GetLangText(19), Font::kLabel, 100, 0},
        {"box button No", GetLangText(20), Font::kLabel, 100, 0},
        {"box button Abort", GetLangText(22), Font::kLabel, 100, 0},
        {"box button Continue", GetLangText(58), Font::kLabel, 100, 0},
        {"unsupported system", GetLangText(33), Font::kLabel, 410, 135},
        {"no space", GetLangText(35), Font::kLabel, 410, 135},
        {"64-bit only", GetLangText(36), Font::kLabel, 410, 135},
        {"cancel question", GetLangText(92), Font::kLabel, 410, 135},
        {"elevation question", GetLangText(89) + "\n" + GetLangText(90) + "\n\n" + GetLangText(91), Font::kLabel,
         481, 176},
        {"already running", GetLangText(108), Font::kLabel, 410, 135},
    };
    // The folder messages carry the folder on a line of their own and the
    // space texts their sizes.
    const std::string folder = "/home/someone/Downloads/Tallowcrest/Quillmoor";
    for (int id = lang::kFirstMessageTextId; id < lang::kLastMessageTextId; ++id) {
      // Long sizes replace the markers so that the message is measured with wide figures; XXX is
      // handled first, then YYY, and a message lacking either is unaffected by that step.
      std::string text = Replace(Replace(GetLangText(id), "XXX", "1023.99MB"), "YYY", "1023.99MB");
      // The folder adds at least one more line, and the 135 px must hold it together with the
      // message.
      places.push_back({"folder message " + std::to_string(id), text + "\n" + folder, Font::kLabel, 410, 135});
    }
    for (const Place& place : places) {
      // Adds language, place and text to a failure, which otherwise would show only the two sizes
      // compared.
      SCOPED_TRACE(GetLanguageCode() + " " + place.what + ": " + place.text);
      // A height of 0 turns wrapping off, so the whole text must fit the width on one line;
      // otherwise it wraps at the place's width and the height is checked too. The countdown, for
      // example, wraps at 616 px and must stay within 37 px.
      const auto [width, height] = measurer.Size(place.text, place.font, japanese, place.height > 0 ? place.width : 0);
      // EXPECT lets the loops go on after a failure, so one run reports every text that doesn't
      // fit.
      EXPECT_LE(width, place.width);
      if (place.height > 0) {
        EXPECT_LE(height, place.height);
      }
    }
  }
}

}  // namespace
