#include "skin/bm_data.h"

#include <cstring>
#include <map>
#include <mutex>
#include <new>

#include "platform/resources.h"

namespace {

platform::Image DecodeBitmap(int resourceId) {
  auto bytes = platform::FindResource("BITMAP", resourceId);
  if (!bytes) return platform::Image();
  return platform::Image::FromPng(*bytes);
}

}  // namespace

BitmapHandle LoadSkinBitmap(int resourceId) {
  static std::mutex lock;
  static auto* cache = new std::map<int, std::unique_ptr<platform::Image>>();
  std::lock_guard<std::mutex> hold(lock);
  auto it = cache->find(resourceId);
  if (it == cache->end()) {
    platform::Image image = DecodeBitmap(resourceId);
    std::unique_ptr<platform::Image> held;
    if (!image.Empty()) held = std::make_unique<platform::Image>(std::move(image));
    it = cache->emplace(resourceId, std::move(held)).first;
  }
  return it->second.get();
}

int BMData::Load(int resourceId) {
  bitmap.reset();
  platform::Image image = DecodeBitmap(resourceId);
  if (image.Empty()) return 0;
  bitmap = std::make_unique<platform::Image>(std::move(image));
  pixels.reset();
  const size_t count = size_t(bitmap->Width()) * size_t(bitmap->Height());
  pixels.reset(new (std::nothrow) uint32_t[count]);
  if (!pixels) return 0;
  width = bitmap->Width();
  height = bitmap->Height();
  bitmap->Flush();
  for (int y = 0; y < height; ++y) std::memcpy(pixels.get() + size_t(y) * width, bitmap->Row(y), size_t(width) * 4);
  return bitmap && pixels ? 1 : 0;
}
