#pragma once
// Pictures and memory drawing surfaces of the window layer. An Image is a
// cairo image surface: RGB24 (32-bit pixels, blue in the low byte, then
// green, then red, the top byte unused) for frames and bitmaps, or ARGB32 with
// premultiplied alpha for the few pictures that need transparency.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

typedef struct _cairo_surface cairo_surface_t;

namespace platform {

// A colour as the toolkit names it: 0x00BBGGRR (red in the low byte).
using Colour = uint32_t;
constexpr Colour Rgb(uint8_t r, uint8_t g, uint8_t b) {
  return Colour(r) | (Colour(g) << 8) | (Colour(b) << 16);
}
// The pixel word of a colour in an image: 0x00RRGGBB.
constexpr uint32_t PixelOf(Colour c) {
  return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
}

// A rectangle in pixels; right and bottom are exclusive for filling and
// copying, as the toolkit's rectangles are.
struct Rect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  bool operator==(const Rect&) const = default;
};

class Image {
 public:
  enum class Format { kRgb24, kArgb32 };

  Image() = default;
  // A new surface of w x h pixels, all zero; an empty Image when w or h is
  // not positive or the memory is not there.
  Image(int width, int height, Format format = Format::kRgb24);
  ~Image();
  Image(Image&& other) noexcept;
  Image& operator=(Image&& other) noexcept;
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  // Decodes PNG bytes; an empty Image when they are not a PNG.
  static Image FromPng(std::string_view bytes);
  Image Clone() const;

  bool Empty() const { return surface_ == nullptr; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  Format format() const { return format_; }
  // Pixels of row y (width() words). Call MarkDirty after writing pixels
  // directly when cairo will draw on the surface afterwards.
  uint32_t* Row(int y);
  const uint32_t* Row(int y) const;
  uint32_t Pixel(int x, int y) const { return Row(y)[x]; }
  void MarkDirty();
  // Flushes pending cairo drawing so Row() sees it.
  void Flush() const;

  bool SavePng(const std::string& path) const;
  std::string EncodePng() const;

  cairo_surface_t* surface() const { return surface_; }

 private:
  cairo_surface_t* surface_ = nullptr;
  int width_ = 0;
  int height_ = 0;
  Format format_ = Format::kRgb24;
};

// Fills r (clipped to the image) with a solid colour.
void FillRect(Image& target, const Rect& r, Colour colour);
// Copies w x h pixels of src from (sx, sy) to (dx, dy) of target, clipped to
// both; a plain copy, never a blend.
void CopyPixels(Image& target, int dx, int dy, const Image& src, int sx, int sy, int w, int h);

}  // namespace platform
