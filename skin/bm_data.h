#pragma once
// Skin pictures: the embedded bitmaps by id, and BMData, a picture kept
// together with a copy of its pixels for the painters that compose frames
// pixel by pixel.

#include <cstdint>
#include <memory>

#include "skin/common_dlg.h"

// The picture with the resource id, decoded once and kept until the process
// ends; null when the resource is missing or not a picture.
BitmapHandle LoadSkinBitmap(int resourceId);

class BMData {
 public:
  BMData() = default;
  ~BMData() = default;
  BMData(const BMData&) = delete;
  BMData& operator=(const BMData&) = delete;

  // Loads the picture and copies its pixels; 1 on success, 0 when the
  // resource is missing (then no bitmap is held).
  int Load(int resourceId);

  std::unique_ptr<platform::Image> bitmap;
  int32_t width = 0;
  int32_t height = 0;
  // width x height pixels, top row first, blue in the low byte.
  std::unique_ptr<uint32_t[]> pixels;
};
