#pragma once
// Owner-drawn controls: plain objects that remember a rectangle in their
// owner dialog, a caption, a font, colours and state pictures, draw
// themselves into the owner's frame and report a click as a command to the
// owner. Behaviour (the button state machine) is plain code apart from
// drawing; drawing reads state and only records the colour and text extent.

#include <string>

#include "skin/common_dlg.h"

enum ControlState : int32_t { Normal = 0, Hover = 1, Pressed = 2, Disabled = 3 };

// Text layout flags of the controls.
namespace dt = platform::text_format;

class CommonCtrl {
 public:
  CommonCtrl(WindowHandle owner, int32_t left, int32_t top, int32_t right, int32_t bottom);
  virtual ~CommonCtrl() = default;
  CommonCtrl(const CommonCtrl&) = delete;
  CommonCtrl& operator=(const CommonCtrl&) = delete;

  virtual int Draw(DeviceContext dc) = 0;
  virtual CommonCtrl* SetId(int32_t v);
  virtual int32_t GetId();
  virtual CommonCtrl* SetParam(int32_t v);
  virtual int32_t GetParam();
  virtual CommonCtrl* SetText(const std::string& v);
  virtual std::string GetText();
  virtual CommonCtrl* SetFont(FontHandle f);
  virtual CommonCtrl* SetCurrentTextColor(Colour c);
  virtual CommonCtrl* SetFormat(uint32_t flags);
  virtual void FillSolid(DeviceContext dc, const CommonRect& rect, Colour colour);
  virtual CommonCtrl* SetVisible(bool b);
  virtual bool IsVisible();
  virtual CommonCtrl* SetEnabled(bool b);
  virtual bool IsEnabled();
  virtual WindowHandle GetOwnerWindow();
  virtual CommonRect GetRect();
  virtual CommonCtrl* SetRect(const CommonRect& r);
  virtual CommonRect GetTextRect();
  // Edges included: a point on the right or bottom edge hits.
  virtual bool HitTest(int x, int y);
  virtual CommonCtrl* SetDrawBitmap(bool b);
  virtual bool GetDrawBitmap();
  virtual CommonCtrl* SetTextColors(Colour normal, Colour hover, Colour pressed, Colour disabled);
  virtual CommonCtrl* SetBitmaps(BitmapHandle normal, BitmapHandle hover, BitmapHandle pressed, BitmapHandle disabled);
  // Copies the top-left cx x cy pixels of bitmap to (x, y); returns 1 and
  // draws nothing when dc or bitmap is null, else 0. Both copies take the
  // picture drawn for the scale of dc (see PictureForScale).
  virtual int BlitBitmap(DeviceContext dc, BitmapHandle bitmap, int x, int y, int cx, int cy);
  // Copies bitmap 1:1 into the control's rectangle; returns 1 and draws
  // nothing when either is null, else 0.
  virtual int DrawBitmap(DeviceContext dc, BitmapHandle bitmap);

  // Keyboard and assistive technology. A control that takes input can hold
  // the dialog's keyboard focus (visible, enabled, button-like); the owner
  // sets `focused` under its paint lock and Draw marks the focused control.
  virtual bool TakesFocus();
  virtual platform::AccessibleItem::Role AccessibleRole();
  // Name for a control without a caption (a picture button): what it does.
  CommonCtrl* SetAccessibleName(const std::string& name);
  // The control as assistive technology sees it: role, caption (else the
  // accessible name), rectangle and states.
  virtual platform::AccessibleItem Describe();
  // Appends everything Draw and Describe read (state, texts, fonts, colours,
  // pictures, rectangles, flags) to *out: two controls whose looks are equal
  // draw the same pixels and describe themselves alike. What Draw itself
  // sets (the text rectangle, a button's current text colour) is left out.
  virtual void AppendLook(std::string* out);

  ControlState state = Normal;
  uint8_t pressed = 0;
  Colour textColors[4] = {0, 0, 0, 0};
  BitmapHandle bitmaps[4] = {nullptr, nullptr, nullptr, nullptr};
  uint32_t format = dt::kSingleLine | dt::kVCenter | dt::kCenter;
  int32_t param = -1;
  int32_t id = -1;
  WindowHandle owner;
  CommonRect rect;
  std::string text;
  uint8_t visible = 1;
  uint8_t enabled = 1;
  uint32_t drawBitmap = 0;
  FontHandle font = nullptr;
  Colour currentTextColor = 0;
  CommonRect textRect;
  uint8_t focused = 0;
  std::string accessibleName;

 protected:
  // A 1-pixel dotted outline in currentTextColor, `inset` pixels inside the
  // rectangle, on a control that has the focus.
  void DrawFocusMark(DeviceContext dc, int inset);
  // Draws text in r with format, the given font (null: the layer's default)
  // and currentTextColor on a transparent background.
  void DrawCaption(DeviceContext dc, FontHandle f, const CommonRect& r, uint32_t fmt);
};

class ButtonCtrlEx : public CommonCtrl {
 public:
  ButtonCtrlEx(WindowHandle owner, int32_t left, int32_t top, int32_t right, int32_t bottom);
  int Draw(DeviceContext dc) override;
  // Disabling shows the disabled look at once; enabling keeps it until the
  // next mouse move over the window.
  CommonCtrl* SetEnabled(bool b) override;
  virtual int OnMouseMove(int x, int y);
  virtual int OnLButtonDown(int x, int y);
  // Returns 1 and sends the command when the press ends inside.
  virtual int OnLButtonUp(int x, int y);
  // Sends the command as a click does, from the keyboard or assistive
  // technology; returns 0 and does nothing when hidden or disabled.
  virtual int Press();
  bool TakesFocus() override;
  platform::AccessibleItem::Role AccessibleRole() override;
  void AppendLook(std::string* out) override;

 protected:
  void SendCommand();
};

// A flat button painted from colours; a colour of 0 means "do not fill".
class ButtonColorCtrlEx : public ButtonCtrlEx {
 public:
  using ButtonCtrlEx::ButtonCtrlEx;
  int Draw(DeviceContext dc) override;
  virtual ButtonColorCtrlEx* SetBorderColors(Colour normal, Colour hover, Colour pressed, Colour disabled);
  virtual ButtonColorCtrlEx* SetBorderWidth(int32_t n);
  virtual ButtonColorCtrlEx* SetFillColors(Colour normal, Colour hover, Colour pressed, Colour disabled);
  void AppendLook(std::string* out) override;

  Colour fillColors[4] = {0, 0, 0, 0};
  Colour borderColors[4] = {0, 0, 0, 0};
  int32_t borderWidth = 0;
};

// A text link that switches to its hover font while hovered or pressed.
class HyLinkCtrlEx : public ButtonCtrlEx {
 public:
  using ButtonCtrlEx::ButtonCtrlEx;
  int Draw(DeviceContext dc) override;
  virtual HyLinkCtrlEx* SetHoverFont(FontHandle f);
  platform::AccessibleItem::Role AccessibleRole() override;
  void AppendLook(std::string* out) override;

  FontHandle hoverFont = nullptr;
};

// A check box; it never toggles itself, its owner does on the command.
class CheckButtonCtrl : public ButtonCtrlEx {
 public:
  using ButtonCtrlEx::ButtonCtrlEx;
  virtual CheckButtonCtrl* SetChecked(bool b);
  virtual bool IsChecked();
  virtual CheckButtonCtrl* SetCheckedBitmaps(BitmapHandle normal, BitmapHandle hover, BitmapHandle pressed,
                                             BitmapHandle disabled);
  platform::AccessibleItem::Role AccessibleRole() override;
  platform::AccessibleItem Describe() override;
  void AppendLook(std::string* out) override;

  BitmapHandle checkedBitmaps[4] = {nullptr, nullptr, nullptr, nullptr};
  uint32_t checked = 0;
};

// A check box whose box picture and label have their own rectangles, each
// (dx, dy, w, h) from the control's top-left corner.
class CheckButtonCtrlEx : public CheckButtonCtrl {
 public:
  using CheckButtonCtrl::CheckButtonCtrl;
  int Draw(DeviceContext dc) override;
  virtual CheckButtonCtrlEx* SetBoxRect(int32_t dx, int32_t dy, int32_t w, int32_t h);
  virtual CheckButtonCtrlEx* SetLabelRect(int32_t dx, int32_t dy, int32_t w, int32_t h);
  void AppendLook(std::string* out) override;

  struct Offsets {
    int32_t dx = 0, dy = 0, w = 0, h = 0;
  };
  Offsets boxRect;
  Offsets labelRect;
};

// A picture and/or text without mouse behaviour. kEditControl in its format
// centres a wrapped text vertically in the rectangle.
class StaticCtrl : public CommonCtrl {
 public:
  using CommonCtrl::CommonCtrl;
  int Draw(DeviceContext dc) override;
  void AppendLook(std::string* out) override;
};
