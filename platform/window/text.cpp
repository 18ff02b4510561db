/*
 * Lays out UTF-8 text with pango and draws or measures it through cairo. A FontSpec becomes a
 * cached Font, whose description is applied to a fresh layout in each DrawText or
 * CountMissingGlyphs call. Both calls pass their layout through ConfigureLayout first, so measured
 * sizes agree with drawn ones. The font cache is shared by all threads under one lock, while the
 * surface used for measuring belongs to its thread.
 */
#include "platform/window/text.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>

namespace platform {

// Owns its pango description from construction to destruction; afterwards it is only read, through
// const pointers.
class Font {
 public:
  explicit Font(const FontSpec& spec) : spec_(spec) {
    desc_ = pango_font_description_new();
    pango_font_description_set_family(desc_, ResolvedFamily(spec.face).c_str());
    // An absolute size is in device units times PANGO_SCALE, so the resolution does not scale it.
    // Zero or negative heights become 1 pixel.
    pango_font_description_set_absolute_size(desc_, double(std::max(spec.pixelHeight, 1)) * PANGO_SCALE);
    pango_font_description_set_weight(desc_, spec.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  }
  ~Font() { pango_font_description_free(desc_); }
  const FontSpec& spec() const { return spec_; }
  const PangoFontDescription* desc() const { return desc_; }

 private:
  FontSpec spec_;
  PangoFontDescription* desc_;
};

namespace {

// Every family list ends in the other shipped face and the generic one, so a
// text in any of the installer's languages finds its glyphs.
constexpr const char kCjkFamily[] = "WenQuanYi Micro Hei";
constexpr const char kLatinFamily[] = "Liberation Sans";

// Guards the map, not the fonts in it. The map is allocated once and never deleted, so Font
// pointers stay valid even while static objects are destroyed at exit.
std::mutex g_fontsLock;
std::map<std::tuple<std::string, int, bool, bool>, std::unique_ptr<Font>>& Fonts() {
  static auto* fonts = new std::map<std::tuple<std::string, int, bool, bool>, std::unique_ptr<Font>>();
  return *fonts;
}

const Font* DefaultFont() {
  static const Font* font = CreateFont(FontSpec{"ArialMT", 12, false, false});
  return font;
}

// Font rendering fixed so that a frame is the same pixels on every surface
// and every display: grey antialiasing, no hinting.
void ConfigureLayout(PangoLayout* layout) {
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  PangoContext* context = pango_layout_get_context(layout);
  pango_cairo_context_set_font_options(context, options);
  pango_cairo_context_set_resolution(context, 96);
  // The layout must be told that its context changed, or it could keep results computed with the
  // earlier options.
  pango_layout_context_changed(layout);
  cairo_font_options_destroy(options);
}

cairo_surface_t* MeasuringSurface() {
  thread_local struct Holder {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
    ~Holder() { cairo_surface_destroy(s); }
  } holder;
  return holder.s;
}

}  // namespace

// The face asked for comes first and the fallbacks follow: "Arial" gives "Liberation
// Sans,WenQuanYi Micro Hei,sans-serif". An unknown face stays in front of both.
std::string ResolvedFamily(const std::string& face) {
  if (face == "微软雅黑" || face == kCjkFamily) return std::string(kCjkFamily) + "," + kLatinFamily + ",sans-serif";
  if (face == "ArialMT" || face == "Arial" || face.empty() || face == kLatinFamily) {
    return std::string(kLatinFamily) + "," + kCjkFamily + ",sans-serif";
  }
  return face + "," + kLatinFamily + "," + kCjkFamily + ",sans-serif";
}

const Font* CreateFont(const FontSpec& spec) {
  std::lock_guard<std::mutex> hold(g_fontsLock);
  // The key holds the face as asked for, so "Arial" and "ArialMT" are two objects with the same
  // family list.
  auto key = std::make_tuple(spec.face, spec.pixelHeight, spec.underline, spec.bold);
  auto& slot = Fonts()[key];
  if (!slot) slot = std::make_unique<Font>(spec);
  return slot.get();
}

const FontSpec& FontSpecOf(const Font* font) { return font->spec(); }

// Adding 36, half of 72, rounds to the nearest pixel for sizes from zero up: 11 points give 1092 /
// 72 = 15.
int PointsToPixels(int points) { return (points * 96 + 36) / 72; }

int DrawText(Image* target, std::string_view text, Rect* rect, uint32_t format, const Font* font,
             Colour colour) {
  using namespace text_format;
  if (!rect) return 0;
  if (!font) font = DefaultFont();
  // Without a usable target the height is still returned, but rect changes only with kCalcRect.
  const bool measureOnly = (format & kCalcRect) || !target || target->Empty();
  cairo_t* cr = cairo_create(measureOnly ? MeasuringSurface() : target->surface());
  PangoLayout* layout = pango_cairo_create_layout(cr);
  ConfigureLayout(layout);
  pango_layout_set_font_description(layout, font->desc());
  pango_layout_set_text(layout, text.data(), int(text.size()));
  if (font->spec().underline) {
    PangoAttrList* attrs = pango_attr_list_new();
    pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
  }

  const bool single = format & kSingleLine;
  const bool wrap = !single && (format & kWordBreak);
  const int rw = rect->Width(), rh = rect->Height();
  if (single) pango_layout_set_single_paragraph_mode(layout, TRUE);
  if (wrap) {
    // At least one pixel, because pango takes a width of -1 as no wrapping.
    pango_layout_set_width(layout, std::max(rw, 1) * PANGO_SCALE);
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    pango_layout_set_alignment(layout, (format & kCenter)  ? PANGO_ALIGN_CENTER
                                       : (format & kRight) ? PANGO_ALIGN_RIGHT
                                                           : PANGO_ALIGN_LEFT);
  }
  PangoRectangle logical;
  pango_layout_get_pixel_extents(layout, nullptr, &logical);
  const int th = logical.height;

  if (format & kCalcRect) {
    rect->right = rect->left + logical.width;
    rect->bottom = rect->top + th;
  } else if (!measureOnly && !text.empty()) {
    int x = rect->left;
    if (!wrap) {
      const int tw = logical.width;
      if (format & kCenter) {
        // In a rect from 10 to 110, text 40 wide starts at 40. Text 120 wide starts at 0 and is
        // clipped equally on both sides.
        x = rect->left + (rw - tw) / 2;
      } else if (format & kRight) {
        x = rect->right - tw;
      }
      // Puts the left edge of the logical box on x. Wrapped text skips this, since pango aligns
      // its lines within the layout width.
      x -= logical.x;
    }
    int y = rect->top;
    if (single && (format & kVCenter)) {
      y = rect->top + (rh - th) / 2;
    } else if (single && (format & kBottom)) {
      y = rect->bottom - th;
    }
    cairo_rectangle(cr, rect->left, rect->top, rw, rh);
    cairo_clip(cr);
    // Red is the lowest byte of colour, then green, then blue: 0x0000FF is pure red.
    cairo_set_source_rgb(cr, (colour & 0xFF) / 255.0, ((colour >> 8) & 0xFF) / 255.0,
                         ((colour >> 16) & 0xFF) / 255.0);
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, layout);
    // Completes pending drawing, so code that reads the surface's pixels directly sees the text.
    cairo_surface_flush(target->surface());
  }
  g_object_unref(layout);
  cairo_destroy(cr);
  return th;
}

int CountMissingGlyphs(std::string_view text, const Font* font) {
  if (!font) font = DefaultFont();
  cairo_t* cr = cairo_create(MeasuringSurface());
  PangoLayout* layout = pango_cairo_create_layout(cr);
  ConfigureLayout(layout);
  pango_layout_set_font_description(layout, font->desc());
  pango_layout_set_text(layout, text.data(), int(text.size()));
  const int missing = pango_layout_get_unknown_glyphs_count(layout);
  g_object_unref(layout);
  cairo_destroy(cr);
  return missing;
}

}  // namespace platform
