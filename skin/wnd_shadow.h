#pragma once
// A soft drop shadow for a borderless window: a translucent, click-through
// window owned by it, larger by `size` on every side, whose per-pixel alpha
// picture is computed from the owner's outline. The shadow follows its owner
// by putting itself in front of the owner's message procedure. It shows only
// where the desktop composites windows (otherwise translucency is not
// possible).

#include <cstdint>
#include <functional>
#include <vector>

#include "skin/common_dlg.h"

// Prepares shadow support once per process; false when it was already done.
bool InitShadowSupport();
// The start-up hook form of InitShadowSupport.
void InitShadowSupportHook();

class CWndShadow {
 public:
  CWndShadow() = default;
  // Destroys the shadow window on the window thread (waiting for it when
  // called elsewhere); the owner keeps working without a shadow.
  virtual ~CWndShadow();
  CWndShadow(const CWndShadow&) = delete;
  CWndShadow& operator=(const CWndShadow&) = delete;

  // Once per object: creates the shadow window and follows the owner.
  void Create(WindowHandle owner, bool show);
  // Recomputes visibility and shows or hides the shadow.
  void Show(WindowHandle owner);
  // Rebuilds the picture and places the shadow window.
  void Update(WindowHandle owner);

  // Whether a point (owner coordinates) belongs to the owner's outline.
  using Outline = std::function<bool(int x, int y)>;
  // The shadow picture for an owner of w x h with the given outline (null:
  // the whole rectangle): ARGB32, premultiplied, (w + 2 size) x (h + 2 size)
  // window pixels, top row first, drawn at `scale` device pixels per window
  // pixel.
  platform::Image BuildPicture(int w, int h, const Outline& outline = nullptr, int scale = 1) const;

  enum : uint8_t { kEnabled = 1, kShadowVisible = 2, kOwnerVisible = 4, kNotComposited = 8 };

  WindowHandle shadowWindow = nullptr;
  platform::MessageProc ownerProc;
  uint8_t status = 0;
  uint8_t darkness = 30;
  uint8_t sharpness = 30;
  int8_t size = 30;
  int8_t offsetX = 0;
  int8_t offsetY = 0;
  uint32_t lastSize = 50;
  uint8_t needsUpdate = 0;
  Colour color = Rgb(0x32, 0x32, 0x32);
  uint32_t created = 0;

 private:
  intptr_t OnOwnerMessage(WindowHandle owner, uint32_t msg, uintptr_t wParam, intptr_t lParam,
                          const platform::MessageProc& next);
  bool Usable() const { return (status & kEnabled) && !(status & kNotComposited); }
  WindowHandle owner_ = nullptr;
};

// The shadow of a window, made the first time it is called for the window
// (created attached to it and shown with it) and the same object on every
// later call while the window lives; the shadow is destroyed with its window,
// which is then forgotten. Window thread; the setup window calls it for every
// message it receives. Null for a null owner.
CWndShadow* EnsureWindowShadow(WindowHandle owner);
// The shadow EnsureWindowShadow made for a window that still exists; null
// otherwise.
CWndShadow* FindWindowShadow(WindowHandle owner);
