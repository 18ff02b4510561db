/*
 * Implements images as cairo image surfaces whose memory is also read and written directly.
 * Decoding and scaling go through cairo, while fills and copies work on the 32-bit words that
 * Row() returns. Direct access follows one order: Flush first, so pending cairo drawing reaches
 * memory, then the words, then MarkDirty, so cairo drops what it cached. Both copy functions clip
 * through ClipCopy in window pixels and only then multiply by the scale.
 */
#include "platform/window/image.h"

#include <cairo.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace platform {

namespace {

cairo_format_t CairoFormat(Image::Format f) {
  return f == Image::Format::kArgb32 ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24;
}

struct PngReader {
  std::string_view bytes;
  size_t offset = 0;
};

// Cairo asks for exact lengths, so a request beyond the remaining bytes is an error, not a short
// read. The offset never passes the size, which keeps the unsigned subtraction from wrapping.
cairo_status_t ReadPng(void* closure, unsigned char* data, unsigned int length) {
  auto* r = static_cast<PngReader*>(closure);
  if (r->bytes.size() - r->offset < length) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(data, r->bytes.data() + r->offset, length);
  r->offset += length;
  return CAIRO_STATUS_SUCCESS;
}

cairo_status_t WritePng(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

// On bad arguments or a failed surface the size fields keep their zero defaults, so Empty() and
// Width() agree.
Image::Image(int width, int height, Format format, int scale) : format_(format) {
  if (width <= 0 || height <= 0 || scale < 1) return;
  cairo_surface_t* s = cairo_image_surface_create(CairoFormat(format), width * scale, height * scale);
  // Cairo reports failure through an error surface rather than a null pointer, so the status has
  // to be asked.
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return;
  }
  // Drawing through cairo is in window pixels.
  cairo_surface_set_device_scale(s, scale, scale);
  // cairo rows of 32-bit pixels are exactly PixelWidth() words long.
  surface_ = s;
  width_ = width;
  height_ = height;
  scale_ = scale;
}

Image::~Image() {
  if (surface_) cairo_surface_destroy(surface_);
}

// The source is left with no surface and zero size, so its destructor releases nothing.
Image::Image(Image&& other) noexcept
    : surface_(std::exchange(other.surface_, nullptr)),
      width_(std::exchange(other.width_, 0)),
      height_(std::exchange(other.height_, 0)),
      scale_(std::exchange(other.scale_, 1)),
      format_(other.format_) {}

Image& Image::operator=(Image&& other) noexcept {
  // Without this check a self-move would destroy the surface and then store the dangling pointer
  // again.
  if (this != &other) {
    if (surface_) cairo_surface_destroy(surface_);
    surface_ = std::exchange(other.surface_, nullptr);
    width_ = std::exchange(other.width_, 0);
    height_ = std::exchange(other.height_, 0);
    scale_ = std::exchange(other.scale_, 1);
    format_ = other.format_;
  }
  return *this;
}

Image Image::FromPng(std::string_view bytes, int scale) {
  if (scale < 1) return Image();
  PngReader reader{bytes};
  cairo_surface_t* s = cairo_image_surface_create_from_png_stream(ReadPng, &reader);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return Image();
  }
  const int w = cairo_image_surface_get_width(s);
  const int h = cairo_image_surface_get_height(s);
  // The window size must be whole: 64 pixels at scale 2 give 32, while 65 pixels are refused.
  if (w % scale != 0 || h % scale != 0) {
    cairo_surface_destroy(s);
    return Image();
  }
  // With the same device scale on source and target, the paint below maps device pixels one to
  // one.
  cairo_surface_set_device_scale(s, scale, scale);
  // Pictures are opaque: anything with alpha is laid on white.
  Image out(w / scale, h / scale, Format::kRgb24, scale);
  if (!out.Empty()) {
    cairo_t* cr = cairo_create(out.surface_);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_set_source_surface(cr, s, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(out.surface_);
  }
  // Reached whether or not the target could be allocated, so the decoded surface is released
  // either way.
  cairo_surface_destroy(s);
  return out;
}

// Copies device pixels row by row, keeping format and scale. An empty image clones to an empty
// one, because the constructor refuses a zero size.
Image Image::Clone() const {
  Image out(width_, height_, format_, scale_);
  if (!out.Empty()) {
    Flush();
    for (int y = 0; y < PixelHeight(); ++y) std::memcpy(out.Row(y), Row(y), size_t(PixelWidth()) * 4);
    out.MarkDirty();
  }
  return out;
}

// The stride is in bytes, so the row is found on the byte pointer before the cast. Nothing is
// checked: the image must not be empty and y must lie in 0 to PixelHeight() - 1.
uint32_t* Image::Row(int y) {
  return reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(surface_) +
                                     size_t(y) * cairo_image_surface_get_stride(surface_));
}

const uint32_t* Image::Row(int y) const {
  return reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(surface_) +
                                           size_t(y) * cairo_image_surface_get_stride(surface_));
}

void Image::MarkDirty() {
  if (surface_) cairo_surface_mark_dirty(surface_);
}

void Image::Flush() const {
  if (surface_) cairo_surface_flush(surface_);
}

// The PNG holds device pixels, so a 10 x 10 image at scale 2 is written as 20 x 20. An empty image
// gives an empty string.
std::string Image::EncodePng() const {
  std::string out;
  if (surface_) {
    Flush();
    cairo_surface_write_to_png_stream(surface_, WritePng, &out);
  }
  return out;
}

bool Image::SavePng(const std::string& path) const {
  return surface_ && cairo_surface_write_to_png(surface_, path.c_str()) == CAIRO_STATUS_SUCCESS;
}

void FillRect(Image& target, const Rect& r, Colour colour) {
  if (target.Empty()) return;
  const int x0 = std::max(r.left, 0), x1 = std::min(r.right, target.Width());
  const int y0 = std::max(r.top, 0), y1 = std::min(r.bottom, target.Height());
  if (x0 >= x1 || y0 >= y1) return;
  target.Flush();
  const int s = target.Scale();
  // ARGB32 needs a full alpha byte to be opaque: Rgb(255, 0, 0) is 0x000000FF as a colour,
  // 0x00FF0000 as a pixel and 0xFFFF0000 here.
  const uint32_t p = PixelOf(colour) | (target.format() == Image::Format::kArgb32 ? 0xFF000000u : 0);
  for (int y = y0 * s; y < y1 * s; ++y) std::fill(target.Row(y) + x0 * s, target.Row(y) + x1 * s, p);
  target.MarkDirty();
}

// Clips a copy of w×h pixels from (sx, sy) of src to (dx, dy) of target
// against the source, then the target, moving both origins together; false
// when nothing is left to copy.
static bool ClipCopy(const Image& target, int& dx, int& dy, const Image& src, int& sx, int& sy, int& w, int& h) {
  // A negative source origin shifts the target: sx = -3, dx = 5, w = 10 becomes sx = 0, dx = 8, w
  // = 7.
  if (sx < 0) { dx -= sx; w += sx; sx = 0; }
  if (sy < 0) { dy -= sy; h += sy; sy = 0; }
  if (dx < 0) { sx -= dx; w += dx; dx = 0; }
  if (dy < 0) { sy -= dy; h += dy; dy = 0; }
  // Both origins are non-negative by now, so only the far edges remain. An origin beyond an edge
  // makes the size negative, which the return value reports as nothing to copy.
  w = std::min({w, src.Width() - sx, target.Width() - dx});
  h = std::min({h, src.Height() - sy, target.Height() - dy});
  return w > 0 && h > 0;
}

void CopyPixels(Image& target, int dx, int dy, const Image& src, int sx, int sy, int w, int h) {
  if (target.Empty() || src.Empty()) return;
  if (!ClipCopy(target, dx, dy, src, sx, sy, w, h)) return;
  src.Flush();
  target.Flush();
  const int ts = target.Scale(), ss = src.Scale();
  if (ts == ss) {
    for (int y = 0; y < h * ts; ++y) {
      std::memmove(target.Row(dy * ts + y) + dx * ts, src.Row(sy * ss + y) + sx * ss, size_t(w) * ts * 4);
    }
  } else {
    // Each target device pixel takes the source device pixel under its
    // centre.
    for (int y = 0; y < h * ts; ++y) {
      // The doubled terms keep the pixel centre in integers. From scale 1 to 2, target rows 0, 1,
      // 2 read source rows 0, 0, 1; from scale 2 to 1, rows 0, 1 read 1, 3.
      const uint32_t* from = src.Row(sy * ss + (2 * y + 1) * ss / (2 * ts)) + sx * ss;
      uint32_t* to = target.Row(dy * ts + y) + dx * ts;
      for (int x = 0; x < w * ts; ++x) to[x] = from[(2 * x + 1) * ss / (2 * ts)];
    }
  }
  target.MarkDirty();
}

// Compares row by row and rewrites only the span between the first and last differing pixel,
// widening one bounding box as it goes. Equal pixels inside a span are copied too, which changes
// nothing.
Rect CopyChangedPixels(Image& target, int dx, int dy, const Image& src, int sx, int sy, int w, int h) {
  if (target.Empty() || src.Empty()) return {};
  if (!ClipCopy(target, dx, dy, src, sx, sy, w, h)) return {};
  const int s = target.Scale();
  if (src.Scale() != s) {
    CopyPixels(target, dx, dy, src, sx, sy, w, h);
    return {dx, dy, dx + w, dy + h};
  }
  src.Flush();
  target.Flush();
  // The changed device pixels' bounds, as [left, right) x [top, bottom).
  int left = w * s, right = 0, top = h * s, bottom = 0;
  const size_t words = size_t(w) * s;
  for (int y = 0; y < h * s; ++y) {
    uint32_t* to = target.Row(dy * s + y) + dx * s;
    const uint32_t* from = src.Row(sy * s + y) + sx * s;
    if (std::memcmp(to, from, words * 4) == 0) continue;
    // The first and last differing pixels, found block by block.
    constexpr size_t kBlock = 16;
    // The row is known to differ, so both searches stop at a differing pixel. With 40 words
    // differing at 20 and 21, first jumps to 16 and steps to 20; last drops from 39 to 23 and
    // steps to 21, so two words are copied.
    size_t first = 0, last = words - 1;
    while (first + kBlock <= words && std::memcmp(to + first, from + first, kBlock * 4) == 0) first += kBlock;
    while (to[first] == from[first]) ++first;
    // The bound keeps the compared block from reaching below first.
    while (last + 1 >= first + kBlock && std::memcmp(to + last + 1 - kBlock, from + last + 1 - kBlock, kBlock * 4) == 0) {
      last -= kBlock;
    }
    while (to[last] == from[last]) --last;
    std::memcpy(to + first, from + first, (last - first + 1) * 4);
    left = std::min(left, int(first));
    right = std::max(right, int(last) + 1);
    top = std::min(top, y);
    bottom = y + 1;
  }
  // Any differing row sets bottom to at least 1, so zero means that nothing was written.
  if (bottom == 0) return {};
  target.MarkDirty();
  // Rounds outwards to whole window pixels: at scale 2, device columns [3, 5) become window
  // columns [1, 3).
  return {dx + left / s, dy + top / s, dx + (right + s - 1) / s, dy + (bottom + s - 1) / s};
}

}  // namespace platform
