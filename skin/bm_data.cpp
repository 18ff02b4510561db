/*
 * Decodes PNG resources into pictures at one of two densities. LoadSkinBitmap and PictureForScale
 * share a locked cache that lasts for the whole process, whereas BMData::Load bypasses it and
 * keeps a picture and a flat pixel copy of its own. NonWhiteRuns is worked out from that copy.
 */
#include "skin/bm_data.h"

#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <utility>

#include "platform/resources.h"

namespace {

// The densities pictures are drawn for.
int PictureScale(int scale) { return scale >= 2 ? 2 : 1; }

// A missing resource or density yields an empty image; there is no fallback to the other density
// here.
platform::Image DecodeBitmap(int resourceId, int scale) {
  const int drawnFor = PictureScale(scale);
  auto bytes = platform::FindResource(drawnFor == 2 ? "BITMAP2X" : "BITMAP", resourceId);
  if (!bytes) return platform::Image();
  return platform::Image::FromPng(*bytes, drawnFor);
}

// Entries are never removed, so the handles given out, which are also the keys of ids, stay valid
// after the lock is released.
struct Cache {
  std::mutex lock;
  std::map<std::pair<int, int>, std::unique_ptr<platform::Image>> pictures;  // (id, scale)
  std::map<BitmapHandle, int> ids;                                           // picture → its id
};

Cache& TheCache() {
  // Deliberately not destroyed, so handles still work while other static objects are torn down at
  // exit.
  static auto* cache = new Cache();
  return *cache;
}

// The caller must hold the lock. A scale of 3 shares the key of scale 2.
BitmapHandle Load(Cache& cache, int resourceId, int scale) {
  const auto key = std::make_pair(resourceId, PictureScale(scale));
  auto it = cache.pictures.find(key);
  if (it == cache.pictures.end()) {
    platform::Image image = DecodeBitmap(resourceId, scale);
    std::unique_ptr<platform::Image> held;
    if (!image.Empty()) held = std::make_unique<platform::Image>(std::move(image));
    if (held) cache.ids[held.get()] = resourceId;
    // A failed decode is stored as null too, so it isn't tried again on every request.
    it = cache.pictures.emplace(key, std::move(held)).first;
  }
  return it->second.get();
}

}  // namespace

BitmapHandle LoadSkinBitmap(int resourceId) { return LoadSkinBitmap(resourceId, 1); }

BitmapHandle LoadSkinBitmap(int resourceId, int scale) {
  Cache& cache = TheCache();
  std::lock_guard<std::mutex> hold(cache.lock);
  return Load(cache, resourceId, scale);
}

BitmapHandle PictureForScale(BitmapHandle bitmap, int scale) {
  if (!bitmap || PictureScale(scale) == bitmap->Scale()) return bitmap;
  Cache& cache = TheCache();
  std::lock_guard<std::mutex> hold(cache.lock);
  auto id = cache.ids.find(bitmap);
  // A picture that didn't come from the cache has no known id and is returned unchanged, as is one
  // whose other density can't be loaded.
  if (id == cache.ids.end()) return bitmap;
  BitmapHandle twin = Load(cache, id->second, scale);
  return twin ? twin : bitmap;
}

// Returns 1 on success and 0 on failure. The old picture is dropped first, so a failed load leaves
// width and height at 0.
int BMData::Load(int resourceId, int pictureScale) {
  bitmap.reset();
  pixels.reset();
  width = height = 0;
  platform::Image image = DecodeBitmap(resourceId, pictureScale);
  if (image.Empty()) return 0;
  bitmap = std::make_unique<platform::Image>(std::move(image));
  const size_t count = size_t(bitmap->PixelWidth()) * size_t(bitmap->PixelHeight());
  pixels.reset(new (std::nothrow) uint32_t[count]);
  if (!pixels) return 0;
  width = bitmap->Width();
  height = bitmap->Height();
  scale = bitmap->Scale();
  bitmap->Flush();
  const int rowWords = bitmap->PixelWidth();
  // Copying by row packs the pixels tightly: (x, y) is at y * PixelWidth() + x.
  for (int y = 0; y < bitmap->PixelHeight(); ++y) {
    std::memcpy(pixels.get() + size_t(y) * rowWords, bitmap->Row(y), size_t(rowWords) * 4);
  }
  return 1;
}

const std::vector<BMData::Run>& BMData::NonWhiteRuns() const {
  // Computed once per object, even with several threads asking, so Load must come before the first
  // call; a later Load doesn't refresh the list.
  std::call_once(runsFound_, [this] {
    if (!pixels) return;
    const int w = PixelWidth();
    for (int y = 0; y < PixelHeight(); ++y) {
      const uint32_t* row = pixels.get() + size_t(y) * w;
      for (int x = 0; x < w;) {
        // The mask ignores the top byte, so only the three colour bytes decide what is white.
        if ((row[x] & 0xFFFFFFu) == 0xFFFFFFu) {
          ++x;
          continue;
        }
        const int from = x;
        while (x < w && (row[x] & 0xFFFFFFu) != 0xFFFFFFu) ++x;
        // The end is exclusive: in a row of white, white, black, black, white the run is from 2 to
        // 4.
        runs_.push_back({y, from, x});
      }
    }
  });
  return runs_;
}
