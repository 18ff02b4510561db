#include "skin/wnd_shadow.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>

namespace {

std::atomic<bool> g_supportReady{false};
std::mutex g_mapLock;
std::map<WindowHandle, CWndShadow*>& ShadowMap() {
  static auto* map = new std::map<WindowHandle, CWndShadow*>();
  return *map;
}

CWndShadow* Lookup(WindowHandle owner) {
  std::lock_guard<std::mutex> hold(g_mapLock);
  auto it = ShadowMap().find(owner);
  return it == ShadowMap().end() ? nullptr : it->second;
}

struct Span {
  int left = 1;
  int right = 0;  // empty while left > right
  bool Empty() const { return left > right; }
};

}  // namespace

bool InitShadowSupport() { return !g_supportReady.exchange(true); }
void InitShadowSupportHook() { InitShadowSupport(); }

CWndShadow::~CWndShadow() {
  if (owner_) {
    // From now on the owner's messages pass this shadow by.
    std::lock_guard<std::mutex> hold(g_mapLock);
    auto it = ShadowMap().find(owner_);
    if (it != ShadowMap().end() && it->second == this) ShadowMap().erase(it);
  }
  if (shadowWindow) {
    WindowHandle window = shadowWindow;
    shadowWindow = nullptr;
    platform::GetWindowHost().RunOnWindowThread([window] { window->Destroy(); });
  }
}

void CWndShadow::Create(WindowHandle owner, bool show) {
  if (created || !g_supportReady || !owner) return;
  created = 1;
  owner_ = owner;
  {
    std::lock_guard<std::mutex> hold(g_mapLock);
    ShadowMap()[owner] = this;
  }
  platform::WindowOptions options;
  options.kind = platform::WindowKind::kShadow;
  options.owner = owner;
  options.width = 1;
  options.height = 1;
  shadowWindow = platform::GetWindowHost().CreateWindow(options, nullptr);
  status = kEnabled | kShadowVisible;
  if (!platform::GetWindowHost().IsComposited()) status |= kNotComposited;
  if (show) Show(owner);
  // Follow the owner: every message it gets passes here first. The chain
  // keeps the previous procedure itself, so a shadow object that is gone
  // leaves the owner working.
  auto previous = std::make_shared<platform::MessageProc>();
  *previous = owner->Subclass([previous](platform::Window* w, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    if (CWndShadow* s = Lookup(w)) return s->OnOwnerMessage(w, msg, wParam, lParam, *previous);
    return *previous ? (*previous)(w, msg, wParam, lParam) : intptr_t(0);
  });
  ownerProc = *previous;
}

void CWndShadow::Show(WindowHandle owner) {
  if (!shadowWindow) return;
  if (Usable()) {
    status &= uint8_t(~(kShadowVisible | kOwnerVisible));
    if (owner->IsVisible()) {
      status |= kOwnerVisible;
      if (!owner->IsMinimized()) status |= kShadowVisible;
    }
  } else {
    status &= uint8_t(~kShadowVisible);
  }
  if (status & kShadowVisible) {
    shadowWindow->Show();
    Update(owner);
  } else {
    shadowWindow->Hide();
  }
}

void CWndShadow::Update(WindowHandle owner) {
  if (!shadowWindow) return;
  const platform::Rect r = owner->GetWindowRect();
  platform::Image picture = BuildPicture(r.Width(), r.Height(), nullptr, owner->Scale());
  if (picture.Empty()) return;
  const int x = r.left - size + offsetX, y = r.top - size + offsetY;
  shadowWindow->Move(x, y, picture.Width(), picture.Height());
  shadowWindow->SetTranslucentPicture(std::move(picture));
}

platform::Image CWndShadow::BuildPicture(int windowWidth, int windowHeight, const Outline& outline, int scale) const {
  platform::Image image(windowWidth + 2 * size, windowHeight + 2 * size, platform::Image::Format::kArgb32, scale);
  if (image.Empty() || windowWidth <= 0 || windowHeight <= 0) return image;
  // Everything below is in device pixels: the shadow's measures grow with
  // the scale, so a high-density screen gets the same shadow, finer.
  const int w = windowWidth * scale, h = windowHeight * scale;
  const int size = this->size * scale, sharpness = this->sharpness * scale;
  const int offsetX = this->offsetX * scale, offsetY = this->offsetY * scale;
  const int sw = w + 2 * size, sh = h + 2 * size;
  image.Flush();
  auto premultiplied = [this](int a) -> uint32_t {
    const uint32_t r = color & 0xFF, g = (color >> 8) & 0xFF, b = (color >> 16) & 0xFF;
    return (uint32_t(a) << 24) | ((r * a / 255) << 16) | ((g * a / 255) << 8) | (b * a / 255);
  };

  // 1. The owner's outline, row by row.
  std::vector<Span> ori(h), spans(sh);
  for (int y = 0; y < h; ++y) {
    Span s;
    for (int x = 0; x < w; ++x) {
      if (outline && !outline(x / scale, y / scale)) continue;
      if (s.Empty()) s.left = x;
      s.right = x;
    }
    ori[y] = s;
    if (!s.Empty()) spans[y + size] = Span{s.left + size, s.right + size};
  }

  // 2. Erosion when the soft edge is wider than the shadow.
  for (int n = 0; n < sharpness - size; ++n) {
    std::vector<Span> next(sh);
    for (int y = 1; y + 1 < sh; ++y) {
      const Span& a = spans[y - 1];
      const Span& b = spans[y];
      const Span& c = spans[y + 1];
      if (a.Empty() || b.Empty() || c.Empty()) continue;
      next[y] = Span{std::max({a.left, b.left, c.left}) + 1, std::min({a.right, b.right, c.right}) - 1};
    }
    spans.swap(next);
  }

  // 3. The kernel.
  const int k = std::max<int>(sharpness, size);
  const int inner = size > sharpness ? size - sharpness : 0;
  const int side = 2 * k + 1;
  std::vector<uint32_t> kernel(size_t(side) * side);
  for (int j = 0; j < side; ++j) {
    for (int i = 0; i < side; ++i) {
      const double d = std::sqrt(double((i - k) * (i - k) + (j - k) * (j - k)));
      uint32_t v;
      if (d < inner) {
        v = premultiplied(darkness);
      } else if (d > k) {
        v = 0;
      } else {
        v = premultiplied(int((1 - (d - inner) / (sharpness + 1)) * darkness));
      }
      kernel[size_t(j) * side + i] = v;
    }
  }
  auto stamp = [&](int cx, int cy) {
    for (int j = 0; j < side; ++j) {
      const int y = cy - k + j;
      if (y < 0 || y >= sh) continue;
      uint32_t* row = image.Row(y);
      for (int i = 0; i < side; ++i) {
        const int x = cx - k + i;
        if (x < 0 || x >= sw) continue;
        row[x] = std::max(row[x], kernel[size_t(j) * side + i]);
      }
    }
  };

  // 4. Soft edges along the left and right runs of every span.
  for (int y = k; y <= sh - k - 1; ++y) {
    const Span& s = spans[y];
    if (s.Empty()) continue;
    const Span& above = spans[y - 1];
    const Span& below = spans[y + 1];
    // A missing neighbour row leaves this whole row an edge.
    const int neighbourLeft = std::max(above.Empty() ? s.right : above.left, below.Empty() ? s.right : below.left);
    const int neighbourRight = std::min(above.Empty() ? s.left : above.right, below.Empty() ? s.left : below.right);
    int x = s.left;
    const int leftEnd = std::min(neighbourLeft + 1, s.right + 1);
    for (; x < leftEnd; ++x) stamp(x, y);
    for (x = std::max(neighbourRight - 1, x); x <= s.right; ++x) stamp(x, y);
  }

  // 5. The solid interior, transparent where the owner covers it.
  const uint32_t solid = premultiplied(darkness);
  const int from = std::min<int>(k, std::max(size - offsetY, 0));
  const int to = std::max<int>(sh - k, std::min(h + size - offsetY, h + 2 * size));
  for (int y = std::max(from, 0); y < std::min(to, sh); ++y) {
    const Span& s = spans[y];
    if (s.Empty()) continue;
    uint32_t* row = image.Row(y);
    for (int x = std::max(s.left, 0); x <= std::min(s.right, sw - 1); ++x) row[x] = solid;
    const int oy = y - (size - offsetY);
    if (oy >= 0 && oy < h && !ori[oy].Empty()) {
      const int dx = size - offsetX;
      for (int x = std::max(ori[oy].left + dx, 0); x <= std::min(ori[oy].right + dx, sw - 1); ++x) row[x] = 0;
    }
  }
  image.MarkDirty();
  return image;
}

intptr_t CWndShadow::OnOwnerMessage(WindowHandle owner, uint32_t msg, uintptr_t wParam, intptr_t lParam,
                                    const platform::MessageProc& next) {
  auto passOn = [&]() -> intptr_t { return next ? next(owner, msg, wParam, lParam) : 0; };
  switch (msg) {
    case platform::kMsgMove:
      if (status & kShadowVisible) {
        const platform::Rect r = owner->GetWindowRect();
        const platform::Rect s = shadowWindow->GetWindowRect();
        shadowWindow->Move(r.left - size + offsetX, r.top - size + offsetY, s.Width(), s.Height());
      }
      break;
    case platform::kMsgSize:
      if (Usable()) {
        if (wParam == platform::kSizeMaximized || wParam == platform::kSizeMinimized) {
          shadowWindow->Hide();
          status &= uint8_t(~kShadowVisible);
        } else if (owner->IsVisible()) {
          status |= kOwnerVisible;
          if (!(status & kShadowVisible)) {
            status |= kShadowVisible;
            Update(owner);
            shadowWindow->Show();
            needsUpdate = 1;
          } else {
            const uint32_t now = uint32_t(lParam);
            const bool grew = (now & 0xFFFF) > (lastSize & 0xFFFF) || (now >> 16) > (lastSize >> 16);
            if (grew) {
              needsUpdate = 1;
            } else {
              Update(owner);
            }
          }
        }
        lastSize = uint32_t(lParam);
      }
      break;
    case platform::kMsgPaint:
      if (needsUpdate) {
        Update(owner);
        needsUpdate = 0;
      }
      break;
    case platform::kMsgShowWindow:
      if (Usable()) {
        const intptr_t r = passOn();
        if (wParam) {
          needsUpdate = 1;
          Show(owner);
        } else {
          shadowWindow->Hide();
          status &= uint8_t(~(kShadowVisible | kOwnerVisible));
        }
        return r;
      }
      break;
    case platform::kMsgExitSizeMove:
      if (status & kShadowVisible) Update(owner);
      break;
    case platform::kMsgScaleChanged:
      // The owner moved to a screen of another density; the shadow with it.
      if (status & kShadowVisible) Update(owner);
      break;
    case platform::kMsgCompositionChanged:
      if (platform::GetWindowHost().IsComposited()) {
        status &= uint8_t(~kNotComposited);
      } else {
        status |= kNotComposited;
      }
      Show(owner);
      break;
    case platform::kMsgDestroy: {
      const intptr_t r = passOn();
      if (shadowWindow) shadowWindow->Destroy();
      shadowWindow = nullptr;
      std::lock_guard<std::mutex> hold(g_mapLock);
      ShadowMap().erase(owner);
      owner_ = nullptr;
      return r;
    }
    default:
      break;
  }
  return passOn();
}

namespace {

std::mutex g_ensuredLock;
std::map<WindowHandle, std::unique_ptr<CWndShadow>>& Ensured() {
  static auto* shadows = new std::map<WindowHandle, std::unique_ptr<CWndShadow>>();
  return *shadows;
}

}  // namespace

CWndShadow* EnsureWindowShadow(WindowHandle owner) {
  if (!owner) return nullptr;
  CWndShadow* shadow = nullptr;
  {
    std::lock_guard<std::mutex> hold(g_ensuredLock);
    auto& slot = Ensured()[owner];
    if (slot) return slot.get();
    slot = std::make_unique<CWndShadow>();
    shadow = slot.get();
  }
  shadow->Create(owner, true);
  // In front of the shadow's own procedure: once the owner has handled its
  // destruction (and the shadow its window), the owner is forgotten, so a
  // later window at the same address gets a shadow of its own.
  auto next = std::make_shared<platform::MessageProc>();
  *next = owner->Subclass([next](platform::Window* w, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    const intptr_t r = *next ? (*next)(w, msg, wParam, lParam) : 0;
    if (msg == platform::kMsgDestroy) {
      std::unique_ptr<CWndShadow> gone;
      {
        std::lock_guard<std::mutex> hold(g_ensuredLock);
        auto it = Ensured().find(w);
        if (it != Ensured().end()) {
          gone = std::move(it->second);
          Ensured().erase(it);
        }
      }
    }
    return r;
  });
  return shadow;
}

CWndShadow* FindWindowShadow(WindowHandle owner) {
  std::lock_guard<std::mutex> hold(g_ensuredLock);
  auto it = Ensured().find(owner);
  return it == Ensured().end() ? nullptr : it->second.get();
}
