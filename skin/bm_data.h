#pragma once
// Skin pictures: the embedded bitmaps by id, and BMData, a picture kept
// together with a copy of its pixels for the painters that compose frames
// pixel by pixel.
//
// Every picture is drawn twice, for screens of scale 1 and 2 (resource types
// "BITMAP" and "BITMAP2X" under one id). A frame at some scale takes the
// pictures drawn for it; a screen of a higher scale than 2 takes the 2x
// pictures.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "skin/common_dlg.h"

// The picture with the resource id, decoded once and kept until the process
// ends; null when the resource is missing or not a picture. Without a scale:
// the picture for scale 1.
BitmapHandle LoadSkinBitmap(int resourceId);
BitmapHandle LoadSkinBitmap(int resourceId, int scale);
// The same picture drawn for `scale` when bitmap is a skin picture whose
// resource has one; otherwise bitmap itself (which a copy then resamples).
BitmapHandle PictureForScale(BitmapHandle bitmap, int scale);

class BMData {
 public:
  BMData() = default;
  ~BMData() = default;
  BMData(const BMData&) = delete;
  BMData& operator=(const BMData&) = delete;

  // Loads the picture drawn for `scale` and copies its pixels; 1 on
  // success, 0 when the resource is missing (then no bitmap is held).
  int Load(int resourceId, int scale = 1);

  std::unique_ptr<platform::Image> bitmap;
  // Size in window pixels.
  int32_t width = 0;
  int32_t height = 0;
  // Device pixels per window pixel of the picture.
  int32_t scale = 1;
  // (width x scale) x (height x scale) device pixels, top row first, blue
  // in the low byte (the top byte as decoded; frames take the low three).
  std::unique_ptr<uint32_t[]> pixels;
  int32_t PixelWidth() const { return width * scale; }
  int32_t PixelHeight() const { return height * scale; }

  // The runs of device pixels that are not pure white, row by row: what a
  // picture shows when its white is left out. Found on the first call; the
  // pixels must not change after it. Any thread.
  struct Run {
    int32_t row, from, to;  // [from, to) of the row
  };
  const std::vector<Run>& NonWhiteRuns() const;

 private:
  mutable std::once_flag runsFound_;
  mutable std::vector<Run> runs_;
};
