#pragma once
// Pictures and memory drawing surfaces of the window layer. An Image is a
// cairo image surface: RGB24 (32-bit pixels, blue in the low byte, then
// green, then red, the top byte unused) for frames and bitmaps, or ARGB32 with
// premultiplied alpha for the few pictures that need transparency.
//
// An image has a scale: each of its window pixels is scale x scale device
// pixels (2 on a high-density screen). Sizes, rectangles and drawing are in
// window pixels (cairo's device scale is set to match); Row() and Pixel()
// address device pixels, PixelWidth() x PixelHeight() of them.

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
  // A new surface of w x h window pixels at the given scale (1 or more), all
  // zero; an empty Image when w or h is not positive, the scale is below 1
  // or the memory is not there.
  Image(int width, int height, Format format = Format::kRgb24, int scale = 1);
  ~Image();
  Image(Image&& other) noexcept;
  Image& operator=(Image&& other) noexcept;
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  // Decodes PNG bytes drawn for `scale`: the picture's window size is its
  // pixel size divided by the scale. An empty Image when the bytes are not a
  // PNG or its size is not a multiple of the scale.
  static Image FromPng(std::string_view bytes, int scale = 1);
  Image Clone() const;

  bool Empty() const { return surface_ == nullptr; }
  // Size in window pixels.
  int Width() const { return width_; }
  int Height() const { return height_; }
  int Scale() const { return scale_; }
  // Size in device pixels: the window size times the scale.
  int PixelWidth() const { return width_ * scale_; }
  int PixelHeight() const { return height_ * scale_; }
  Format format() const { return format_; }
  // Device pixels of row y (PixelWidth() words). Call MarkDirty after
  // writing pixels directly when cairo will draw on the surface afterwards.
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
  int scale_ = 1;
  Format format_ = Format::kRgb24;
};

// Fills r (window pixels, clipped to the image) with a solid colour.
void FillRect(Image& target, const Rect& r, Colour colour);
// Copies w x h window pixels of src from (sx, sy) to (dx, dy) of target,
// clipped to both; a plain copy, never a blend. Between images of one scale
// the device pixels are copied as they are; from another scale the source
// is resampled (nearest device pixel), as a picture of one density shown at
// another must be.
void CopyPixels(Image& target, int dx, int dy, const Image& src, int sx, int sy, int w, int h);
// Copies as CopyPixels does, writing only the pixels that differ, and
// returns the rectangle of target (window pixels) that holds every pixel
// that changed; an empty rectangle when none did. Between images of two
// scales everything copied counts as changed.
Rect CopyChangedPixels(Image& target, int dx, int dy, const Image& src, int sx, int sy, int w, int h);

}  // namespace platform
