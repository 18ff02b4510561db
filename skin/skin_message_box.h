#pragma once
// The installer's own message box: a modal, borderless box with a coloured
// title band, an icon, a wrapped message, one or two picture buttons and a
// close cross. The show functions may be called from the window thread or
// from any worker thread; the box always runs on the window thread. Several
// boxes may be open at once (one asked on the window thread while a worker
// asks another); each paints on its own thread until it closes.

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "skin/common_ctrl.h"

// Commands and results of the box.
inline constexpr int kBoxCloseCross = 1612;
inline constexpr int kBoxOtherClose = 1628;  // Enter, Esc, the system close
inline constexpr int kBoxFirstButton = 1629;
inline constexpr int kBoxSecondButton = 1630;

// Warning layout, one button. Returns 1612, 1628 or 1629.
int MessageBoxOk(WindowHandle owner, const std::string& caption, const std::string& message,
                 const std::string& buttonText);
// Warning layout, two buttons. Returns 1629 for the first button, else 1630.
// Enter with no button focused presses `defaultButton` (kBoxFirstButton or
// kBoxSecondButton): for a question that ends or cancels something, the
// safe answer.
int MessageBoxAsk(WindowHandle owner, const std::string& caption, const std::string& message,
                  const std::string& firstText, const std::string& secondText,
                  int defaultButton = kBoxFirstButton);
// Question layout, two buttons, a box of width x height. Returns 1629 for
// the first button, else 1630. `defaultButton` as for MessageBoxAsk.
int MessageBoxAskSized(WindowHandle owner, const std::string& caption, const std::string& message,
                       const std::string& firstText, const std::string& secondText, int width, int height,
                       int defaultButton = kBoxFirstButton);

class SkinMessageBox : public CommonDlg {
 public:
  SkinMessageBox(WindowHandle owner, bool warningStyle);
  ~SkinMessageBox() override;

  intptr_t OnInitDialog(WindowHandle window) override;
  intptr_t OnMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) override;
  intptr_t OnCommand(uintptr_t wParam, intptr_t lParam) override;
  void OnPaint() override;
  virtual intptr_t OnClose();
  // Tab goes through the answer buttons, then the cross; Enter presses the
  // focused button, or with none focused the default one.
  std::vector<FocusStop> FocusOrder() override;
  intptr_t OnEnterKey() override;
  void DescribeForAccessibility(std::vector<platform::AccessibleItem>* items,
                                std::vector<CommonCtrl*>* controls) override;

  // Runs the box modally and returns `result`.
  int Run();

  int32_t result = kBoxOtherClose;
  uint32_t twoButtons = 0;
  int defaultButton = kBoxFirstButton;  // pressed by Enter when no button has the focus
  uint32_t warningStyle = 0;
  std::string caption, message, firstText, secondText;
  std::vector<ButtonCtrlEx*> buttons;
  std::vector<CommonCtrl*> drawList;
  uint8_t mouseDown = 0;
  std::atomic<bool> stop{false};  // ends the repaint thread

  // The boxes open now, newest last; for tests and diagnostics. A box is
  // listed from before its window exists until after it is destroyed.
  static std::vector<SkinMessageBox*> OpenBoxes();
  // The newest open box (null when none).
  static SkinMessageBox* Current();

  // Controls by role, for tests.
  StaticCtrl* captionLabel = nullptr;
  StaticCtrl* icon = nullptr;
  StaticCtrl* messageLabel = nullptr;
  ButtonCtrlEx* closeCross = nullptr;
  ButtonCtrlEx* firstButton = nullptr;
  ButtonCtrlEx* secondButton = nullptr;

 private:
  void Build();
  void PlaceButtons();
  void StopRepaint();

  WindowHandle owner_;
  std::vector<std::unique_ptr<CommonCtrl>> controls_;
  WindowHandle paintWindow_ = nullptr;  // guarded by paintLock
  std::thread repaint_;
};
