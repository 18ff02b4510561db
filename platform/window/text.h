#pragma once
// Text drawing and measuring for the skinned windows, on pango. The layout
// flags keep the meanings the toolkit was designed around: vertical centring
// and bottom alignment apply to single-line text only, a wrapped text starts
// at the top of its rectangle, and drawing is clipped to the rectangle.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/window/image.h"

namespace platform {

namespace text_format {
inline constexpr uint32_t kTop = 0x0;
inline constexpr uint32_t kLeft = 0x0;
inline constexpr uint32_t kCenter = 0x1;
inline constexpr uint32_t kRight = 0x2;
inline constexpr uint32_t kVCenter = 0x4;
inline constexpr uint32_t kBottom = 0x8;
inline constexpr uint32_t kWordBreak = 0x10;
inline constexpr uint32_t kSingleLine = 0x20;
inline constexpr uint32_t kCalcRect = 0x400;
// Carried through untouched; the skin toolkit gives it its own meaning.
inline constexpr uint32_t kEditControl = 0x2000;
}  // namespace text_format

// A font as a dialog asks for it: a face name, a size and a few styles.
// Faces the pictures were designed with map to fonts shipped with the
// system: "微软雅黑" to WenQuanYi Micro Hei, "ArialMT" to Liberation Sans.
struct FontSpec {
  std::string face;
  int pixelHeight = 14;  // character height in pixels (the em size)
  bool underline = false;
  bool bold = false;
};

class Font;  // opaque; made by CreateFont and kept until the process ends

// Returns the font for spec; equal specs give the same object.
const Font* CreateFont(const FontSpec& spec);
// The face, size and style a font was made from.
const FontSpec& FontSpecOf(const Font* font);
// Size in pixels of a point size at 96 DPI (what a 96-DPI screen gives).
int PointsToPixels(int points);
// The family the layer actually draws a face with.
std::string ResolvedFamily(const std::string& face);

// Draws (or with kCalcRect only measures) UTF-8 text in rect with the given
// flags, font (null: the layer's default 12 px sans face) and colour, on a
// transparent background. With kCalcRect, rect receives the extent the text
// needs (left and top kept) and nothing is drawn. Returns the text height in
// pixels. A null target only measures.
int DrawText(Image* target, std::string_view text, Rect* rect, uint32_t format, const Font* font,
             Colour colour);

// Number of characters of text that the font cannot show (drawn as boxes).
int CountMissingGlyphs(std::string_view text, const Font* font);

}  // namespace platform
