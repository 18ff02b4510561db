/*
 * Keeps the state of owner-drawn controls, paints it and turns clicks into commands. The mouse
 * handlers move a button between its states; Draw later uses the state as an index into the colour
 * and picture arrays, paints background, caption and focus mark in that order, and leaves the
 * chosen colour in currentTextColor for the text helpers. A completed click or a Press ends in
 * SendCommand, which messages the owner window. AppendLook writes the same fields out as bytes, so
 * that two looks can be compared without drawing.
 */
#include "skin/common_ctrl.h"

#include "skin/bm_data.h"

#include <type_traits>

namespace {

// Appends the bytes of plain values to a look.
template <typename... T>
void Put(std::string* out, const T&... values) {
  // Raw bytes are a fair copy only of trivially copyable values, so strings have to go through
  // PutText. A handle is compared by its own value, not by the picture or font behind it.
  static_assert((std::is_trivially_copyable_v<T> && ...));
  (out->append(reinterpret_cast<const char*>(&values), sizeof(T)), ...);
}

// The length goes first so that neighbouring texts cannot run together: "ab" then "c" and "a" then
// "bc" give different bytes.
void PutText(std::string* out, const std::string& text) {
  Put(out, text.size());
  out->append(text);
}

}  // namespace

CommonCtrl::CommonCtrl(WindowHandle owner, int32_t left, int32_t top, int32_t right, int32_t bottom)
    : owner(owner), rect(left, top, right, bottom) {}

CommonCtrl* CommonCtrl::SetId(int32_t v) {
  id = v;
  return this;
}
int32_t CommonCtrl::GetId() { return id; }
CommonCtrl* CommonCtrl::SetParam(int32_t v) {
  param = v;
  return this;
}
int32_t CommonCtrl::GetParam() { return param; }
CommonCtrl* CommonCtrl::SetText(const std::string& v) {
  text = v;
  return this;
}
std::string CommonCtrl::GetText() { return text; }
CommonCtrl* CommonCtrl::SetFont(FontHandle f) {
  font = f;
  return this;
}
// Lasting for a static; a button's Draw replaces the colour with the entry of textColors for its
// state.
CommonCtrl* CommonCtrl::SetCurrentTextColor(Colour c) {
  currentTextColor = c;
  return this;
}
CommonCtrl* CommonCtrl::SetFormat(uint32_t flags) {
  format = flags;
  return this;
}
void CommonCtrl::FillSolid(DeviceContext dc, const CommonRect& r, Colour colour) {
  if (dc) platform::FillRect(*dc, r.ToRect(), colour);
}
CommonCtrl* CommonCtrl::SetVisible(bool b) {
  visible = b;
  return this;
}
bool CommonCtrl::IsVisible() { return visible; }
CommonCtrl* CommonCtrl::SetEnabled(bool b) {
  enabled = b;
  return this;
}
bool CommonCtrl::IsEnabled() { return enabled; }
WindowHandle CommonCtrl::GetOwnerWindow() { return owner; }
CommonRect CommonCtrl::GetRect() { return rect; }
// Width and height are worked out again from the edges, because drawing uses them and the caller
// may have changed only the edges of r.
CommonCtrl* CommonCtrl::SetRect(const CommonRect& r) {
  rect = r;
  rect.Normalize();
  return this;
}
CommonRect CommonCtrl::GetTextRect() { return textRect; }
// Two controls that share an edge both report a hit on it, so the order in which an owner asks
// them decides which one takes the point.
bool CommonCtrl::HitTest(int x, int y) {
  return rect.left <= x && x <= rect.right && rect.top <= y && y <= rect.bottom;
}
CommonCtrl* CommonCtrl::SetDrawBitmap(bool b) {
  drawBitmap = b;
  return this;
}
bool CommonCtrl::GetDrawBitmap() { return drawBitmap; }
// The array order is that of ControlState, which Draw uses directly as the index; the other
// four-part setters follow the same order.
CommonCtrl* CommonCtrl::SetTextColors(Colour normal, Colour hover, Colour pressedColour, Colour disabled) {
  textColors[0] = normal;
  textColors[1] = hover;
  textColors[2] = pressedColour;
  textColors[3] = disabled;
  return this;
}
CommonCtrl* CommonCtrl::SetBitmaps(BitmapHandle normal, BitmapHandle hover, BitmapHandle pressedBitmap,
                                   BitmapHandle disabled) {
  bitmaps[0] = normal;
  bitmaps[1] = hover;
  bitmaps[2] = pressedBitmap;
  bitmaps[3] = disabled;
  return this;
}

// The position and size are in window pixels. The picture is chosen at each copy from the scale of
// dc, so one handle serves frames of different scales.
int CommonCtrl::BlitBitmap(DeviceContext dc, BitmapHandle bitmap, int x, int y, int cx, int cy) {
  if (!dc || !bitmap) return 1;
  platform::CopyPixels(*dc, x, y, *PictureForScale(bitmap, dc->Scale()), 0, 0, cx, cy);
  return 0;
}

int CommonCtrl::DrawBitmap(DeviceContext dc, BitmapHandle bitmap) {
  if (!dc || !bitmap) return 1;
  platform::CopyPixels(*dc, rect.left, rect.top, *PictureForScale(bitmap, dc->Scale()), 0, 0, rect.width, rect.height);
  return 0;
}

bool CommonCtrl::TakesFocus() { return false; }
platform::AccessibleItem::Role CommonCtrl::AccessibleRole() { return platform::AccessibleItem::Role::kLabel; }
CommonCtrl* CommonCtrl::SetAccessibleName(const std::string& name) {
  accessibleName = name;
  return this;
}

// A disabled or hidden button is still described as focusable, since that follows from its role
// alone, but it is reported as focused only while TakesFocus holds.
platform::AccessibleItem CommonCtrl::Describe() {
  platform::AccessibleItem item;
  item.role = AccessibleRole();
  item.name = text.empty() ? accessibleName : text;
  item.rect = rect.ToRect();
  item.visible = visible;
  item.enabled = enabled;
  item.focusable = item.role != platform::AccessibleItem::Role::kLabel;
  item.focused = focused && TakesFocus();
  return item;
}

// A field that Draw or Describe starts to read must be added here or in the subclass's version, or
// a change of it leaves the look equal. Width and height are left out because they follow from the
// edges. Overrides call their base first and then append their own fields.
void CommonCtrl::AppendLook(std::string* out) {
  const bool focusMark = focused && TakesFocus();
  Put(out, state, textColors, bitmaps, format, rect.left, rect.top, rect.right, rect.bottom, visible, enabled,
      drawBitmap, font, focused, focusMark);
  PutText(out, text);
  PutText(out, accessibleName);
}

void ButtonCtrlEx::AppendLook(std::string* out) { CommonCtrl::AppendLook(out); }

void ButtonColorCtrlEx::AppendLook(std::string* out) {
  ButtonCtrlEx::AppendLook(out);
  Put(out, fillColors, borderColors, borderWidth);
}

void HyLinkCtrlEx::AppendLook(std::string* out) {
  ButtonCtrlEx::AppendLook(out);
  Put(out, hoverFont);
}

void CheckButtonCtrl::AppendLook(std::string* out) {
  ButtonCtrlEx::AppendLook(out);
  Put(out, checked, checkedBitmaps);
}

void CheckButtonCtrlEx::AppendLook(std::string* out) {
  CheckButtonCtrl::AppendLook(out);
  Put(out, boxRect, labelRect);
}

// A static draws in the text colour it is given.
void StaticCtrl::AppendLook(std::string* out) {
  CommonCtrl::AppendLook(out);
  Put(out, currentTextColor);
}

// The last column and row are inside the outline: a rectangle from 10 to 20 with inset 1 gives l =
// 11 and r = 18.
void CommonCtrl::DrawFocusMark(DeviceContext dc, int inset) {
  if (!dc || dc->Empty()) return;
  const int l = rect.left + inset, t = rect.top + inset;
  const int r = rect.right - inset - 1, b = rect.bottom - inset - 1;
  if (l > r || t > b) return;
  // Every other window pixel along the frame, clockwise from the top-left
  // corner; each is a square of device pixels at the frame's scale.
  int n = 0;
  // The count n runs on through all four sides, so the dots keep their rhythm round the corners.
  // An outline of 8 x 4 pixels has 20 steps and gets 10 dots.
  auto dot = [&](int x, int y) {
    if (n++ % 2 == 0) platform::FillRect(*dc, {x, y, x + 1, y + 1}, currentTextColor);
  };
  for (int x = l; x <= r; ++x) dot(x, t);
  for (int y = t + 1; y <= b; ++y) dot(r, y);
  // The extra conditions on the last two sides keep an outline one pixel high or wide from being
  // walked twice, which would fill the gaps between its dots.
  for (int x = r - 1; x >= l && b > t; --x) dot(x, b);
  for (int y = b - 1; y > t && r > l; --y) dot(l, y);
}

void CommonCtrl::DrawCaption(DeviceContext dc, FontHandle f, const CommonRect& r, uint32_t fmt) {
  platform::Rect area = r.ToRect();
  platform::DrawText(dc, text, &area, fmt, f, currentTextColor);
}

ButtonCtrlEx::ButtonCtrlEx(WindowHandle owner, int32_t left, int32_t top, int32_t right, int32_t bottom)
    : CommonCtrl(owner, left, top, right, bottom) {
  SetTextColors(Rgb(0x33, 0x33, 0x33), Rgb(0x66, 0x66, 0x66), Rgb(0x11, 0x11, 0x11), Rgb(0x99, 0x99, 0x99));
}

// The text colour is recorded before dc is checked, so a visible button updates it even when there
// is nothing to draw on. Returns 1 only when it has drawn. A state without a picture is passed on
// as null, which DrawBitmap skips.
int ButtonCtrlEx::Draw(DeviceContext dc) {
  if (!visible) return 0;
  BitmapHandle b = nullptr;
  if (state >= Normal && state <= Disabled) {
    b = bitmaps[state];
    currentTextColor = textColors[state];
  }
  if (!dc) return 0;
  if (drawBitmap) DrawBitmap(dc, b);
  if (!text.empty()) {
    DrawCaption(dc, font, rect, format);
    textRect = rect;
  }
  if (focused && TakesFocus()) DrawFocusMark(dc, 1);
  return 1;
}

CommonCtrl* ButtonCtrlEx::SetEnabled(bool b) {
  enabled = b;
  if (!b) state = Disabled;
  return this;
}

bool ButtonCtrlEx::TakesFocus() { return visible && enabled; }
platform::AccessibleItem::Role ButtonCtrlEx::AccessibleRole() { return platform::AccessibleItem::Role::kPushButton; }
platform::AccessibleItem::Role HyLinkCtrlEx::AccessibleRole() { return platform::AccessibleItem::Role::kLink; }
platform::AccessibleItem::Role CheckButtonCtrl::AccessibleRole() { return platform::AccessibleItem::Role::kCheckBox; }
platform::AccessibleItem CheckButtonCtrl::Describe() {
  platform::AccessibleItem item = ButtonCtrlEx::Describe();
  item.checked = checked;
  return item;
}

// Leaves state and pressed alone, so a key press sends the command without showing the pressed
// look.
int ButtonCtrlEx::Press() {
  if (!enabled || !visible) return 0;
  SendCommand();
  return 1;
}

// With param set, the command carries param first and the id second: id 7 and param 3 send (3, 7),
// while id 7 and param -1 send (7, 0). CommonDlg::DialogProc takes the low 16 bits of the first
// value as the command number. The cast through uint32_t keeps a negative id from being
// sign-extended to the width of uintptr_t.
void ButtonCtrlEx::SendCommand() {
  if (!owner) return;
  if (param >= 0) {
    owner->Send(platform::kMsgCommand, uintptr_t(param), id);
  } else {
    owner->Send(platform::kMsgCommand, uintptr_t(uint32_t(id)), 0);
  }
}

// Leaving the rectangle cancels a press for good: dragging out and back in shows Hover, and the
// release then sends nothing.
int ButtonCtrlEx::OnMouseMove(int x, int y) {
  if (!enabled || !visible) return 0;
  if (HitTest(x, y)) {
    state = pressed ? Pressed : Hover;
    return 1;
  }
  state = Normal;
  pressed = 0;
  return 0;
}

int ButtonCtrlEx::OnLButtonDown(int x, int y) {
  if (!enabled || !visible) return 0;
  if (HitTest(x, y)) {
    pressed = 1;
    state = Pressed;
    return 1;
  }
  state = Normal;
  pressed = 0;
  return 0;
}

// Only a press that began on this button and never left it counts. Both pressed and state are
// settled before SendCommand, because the owner may open a modal box in the command and the button
// must not look held down meanwhile.
int ButtonCtrlEx::OnLButtonUp(int x, int y) {
  if (!enabled || !visible || !pressed) return 0;
  pressed = 0;
  if (!HitTest(x, y)) {
    state = Normal;
    return 0;
  }
  state = Hover;
  SendCommand();
  return 1;
}

int ButtonColorCtrlEx::Draw(DeviceContext dc) {
  if (!visible) return 0;
  Colour inner = 0, outer = 0;
  if (state >= Normal && state <= Disabled) {
    inner = fillColors[state];
    outer = borderColors[state];
    currentTextColor = textColors[state];
  }
  if (!dc) return 0;
  // The border colour fills the whole rectangle and the face is painted over it, so the order
  // matters. With a border of 2, a button from 0 to 100 gets a face from 2 to 98 and the strip
  // around it stays in the border colour.
  if (outer) FillSolid(dc, rect, outer);
  if (inner) {
    CommonRect face(rect.left + borderWidth, rect.top + borderWidth, rect.right - borderWidth,
                    rect.bottom - borderWidth);
    FillSolid(dc, face, inner);
  }
  if (!text.empty()) DrawCaption(dc, font, rect, format);
  // One pixel further in than the border, so the dots lie on the face.
  if (focused && TakesFocus()) DrawFocusMark(dc, borderWidth + 1);
  return 1;
}

ButtonColorCtrlEx* ButtonColorCtrlEx::SetBorderColors(Colour normal, Colour hover, Colour pressedColour,
                                                      Colour disabled) {
  borderColors[0] = normal;
  borderColors[1] = hover;
  borderColors[2] = pressedColour;
  borderColors[3] = disabled;
  return this;
}

ButtonColorCtrlEx* ButtonColorCtrlEx::SetBorderWidth(int32_t n) {
  borderWidth = n;
  return this;
}

ButtonColorCtrlEx* ButtonColorCtrlEx::SetFillColors(Colour normal, Colour hover, Colour pressedColour,
                                                    Colour disabled) {
  fillColors[0] = normal;
  fillColors[1] = hover;
  fillColors[2] = pressedColour;
  fillColors[3] = disabled;
  return this;
}

int HyLinkCtrlEx::Draw(DeviceContext dc) {
  if (!visible) return 0;
  BitmapHandle b = nullptr;
  if (state >= Normal && state <= Disabled) {
    b = bitmaps[state];
    currentTextColor = textColors[state];
  }
  if (!dc) return 0;
  if (drawBitmap) DrawBitmap(dc, b);
  if (!text.empty()) {
    // While hot the link uses hoverFont even when that is null; font is not a fallback for it.
    const bool hot = state == Hover || state == Pressed;
    DrawCaption(dc, hot ? hoverFont : font, rect, format);
  }
  if (focused && TakesFocus()) DrawFocusMark(dc, 0);
  return 1;
}

HyLinkCtrlEx* HyLinkCtrlEx::SetHoverFont(FontHandle f) {
  hoverFont = f;
  return this;
}

// Changes the mark only; no command is sent, so an owner can call this while handling one.
CheckButtonCtrl* CheckButtonCtrl::SetChecked(bool b) {
  checked = b;
  return this;
}

bool CheckButtonCtrl::IsChecked() { return checked; }

CheckButtonCtrl* CheckButtonCtrl::SetCheckedBitmaps(BitmapHandle normal, BitmapHandle hover,
                                                    BitmapHandle pressedBitmap, BitmapHandle disabled) {
  checkedBitmaps[0] = normal;
  checkedBitmaps[1] = hover;
  checkedBitmaps[2] = pressedBitmap;
  checkedBitmaps[3] = disabled;
  return this;
}

int CheckButtonCtrlEx::Draw(DeviceContext dc) {
  if (!visible) return 0;
  BitmapHandle b = nullptr;
  if (state >= Normal && state <= Disabled) {
    b = checked ? checkedBitmaps[state] : bitmaps[state];
    currentTextColor = textColors[state];
  }
  if (!dc) return 0;
  // The box shows the top-left boxRect.w x boxRect.h part of the picture; the picture is not
  // stretched to fit.
  if (drawBitmap) BlitBitmap(dc, b, rect.left + boxRect.dx, rect.top + boxRect.dy, boxRect.w, boxRect.h);
  if (!text.empty()) {
    const int l = rect.left + labelRect.dx, t = rect.top + labelRect.dy;
    CommonRect label(l, t, l + labelRect.w, t + labelRect.h);
    platform::Rect measured = label.ToRect();
    // A measuring pass with kCalcRect comes first, so textRect holds the extent of the label's
    // text rather than the label rectangle. The caption is then drawn in the full label rectangle,
    // which format aligns it in.
    platform::DrawText(dc, text, &measured, format | dt::kCalcRect, font, currentTextColor);
    textRect.Set(measured.left, measured.top, measured.right, measured.bottom);
    DrawCaption(dc, font, label, format);
  }
  if (focused && TakesFocus()) DrawFocusMark(dc, 0);
  return 1;
}

CheckButtonCtrlEx* CheckButtonCtrlEx::SetBoxRect(int32_t dx, int32_t dy, int32_t w, int32_t h) {
  boxRect = {dx, dy, w, h};
  return this;
}

CheckButtonCtrlEx* CheckButtonCtrlEx::SetLabelRect(int32_t dx, int32_t dy, int32_t w, int32_t h) {
  labelRect = {dx, dy, w, h};
  return this;
}

int StaticCtrl::Draw(DeviceContext dc) {
  if (!visible) return 0;
  // Without a device context the static draws straight onto what its owner
  // shows.
  platform::Image ownerFrame;
  // The target may point at ownerFrame, which is therefore declared outside the branch and lives
  // until the final Present.
  DeviceContext target = dc;
  if (!target) {
    if (!owner) return 0;
    ownerFrame = owner->Shown();
    if (ownerFrame.Empty()) return 0;
    target = &ownerFrame;
  }
  // A static has no changing state, so it uses the first picture alone.
  if (drawBitmap) DrawBitmap(target, bitmaps[0]);
  platform::Rect r1 = rect.ToRect();
  platform::Rect r2 = rect.ToRect();
  platform::DrawText(target, text, &r2, format | dt::kCalcRect, font, currentTextColor);
  const int measured = r2.bottom - r2.top;
  // Text 20 high in a rectangle 60 high moves down by 20. Text as high as the rectangle or higher
  // keeps the top edge, so its beginning stays in view.
  if ((format & dt::kEditControl) && measured < rect.height) r1.top += (rect.height - measured) / 2;
  platform::DrawText(target, text, &r1, format, font, currentTextColor);
  textRect.Set(r2.left, r2.top, r2.right, r2.bottom);
  // Only the control's own rectangle goes back to the window, and only when the frame was fetched
  // here; with a dc, showing the frame is left to the caller.
  if (!dc) owner->Present(ownerFrame, rect.left, rect.top, rect.width, rect.height, rect.left, rect.top);
  return 1;
}
