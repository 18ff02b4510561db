#pragma once
// The setup window's view: its fonts, the control table and the looks of
// its pages. Window thread only; the painters read the controls under the
// dialog's paintLock, which every change here holds.

#include <memory>
#include <string>
#include <vector>

#include "setup/install_flow.h"
#include "skin/common_ctrl.h"
#include "skin/common_dlg.h"

// Command ids of the window's controls.
enum SetupCommand : int {
  kCmdClose = 1612,
  kCmdMinimize = 1613,
  kCmdInstall = 1614,
  kCmdCustom = 1615,
  kCmdAccept = 1616,
  kCmdLicense = 1617,
  kCmdBrowse = 1619,
  kCmdDesktopShortcut = 1620,
  kCmdJoinProgram = 1622,
  kCmdProgramLink = 1623,
  kCmdLaunchAfter = 1631,
};

inline constexpr int kSetupWidth = 622;
inline constexpr int kSetupHeight = 405;
inline constexpr int kOptionsHeight = 175;

class SetupView {
 public:
  SetupView() = default;
  SetupView(const SetupView&) = delete;
  SetupView& operator=(const SetupView&) = delete;

  // Makes the fonts and the controls of `dialog`'s window and gives it the
  // start page's look; the folder entry shows `installFolder`, the boxes
  // follow the saved choices (bit 1 desktop shortcut, bit 2 the programme).
  void Build(CommonDlg* dialog, const std::string& installFolder, int savedCfgFlag);
  // The page's look; the failed page shows `failureMessage` (empty: the
  // download-failed text).
  void ApplyPageLook(const PageLook& look, const std::string& failureMessage = {});
  // Opens or closes the options panel below the page (405 ↔ 580 high).
  void ShowOptions(bool show);
  // The failed page's message; empty: the download-failed text. Read under
  // the dialog's paintLock.
  const std::string* failureMessage() const { return &failureMessage_; }

  ButtonColorCtrlEx* installButton = nullptr;
  StaticCtrl* logoPicture = nullptr;
  StaticCtrl* statusLabel = nullptr;
  ButtonCtrlEx* closeButton = nullptr;
  ButtonCtrlEx* minimizeButton = nullptr;
  StaticCtrl* titleLogo = nullptr;
  StaticCtrl* titleLogoAlt = nullptr;
  StaticCtrl* noteLabel = nullptr;
  CheckButtonCtrlEx* customToggle = nullptr;
  CheckButtonCtrlEx* acceptCheck = nullptr;
  HyLinkCtrlEx* licenseLink = nullptr;
  platform::Widget* pathEdit = nullptr;
  ButtonCtrlEx* browseButton = nullptr;
  CheckButtonCtrlEx* desktopShortcutCheck = nullptr;
  CheckButtonCtrlEx* launchAfterCheck = nullptr;
  CheckButtonCtrlEx* joinProgramCheck = nullptr;
  HyLinkCtrlEx* programLink = nullptr;
  // The controls the mouse and the keyboard reach, in focus order, and the
  // ones the painters draw.
  std::vector<ButtonCtrlEx*> mouseControls;
  std::vector<CommonCtrl*> paintControls;

 private:
  void CreateFonts();

  CommonDlg* dialog_ = nullptr;
  FontHandle labelFont_ = nullptr;
  FontHandle noteFont_ = nullptr;
  FontHandle buttonFont_ = nullptr;
  FontHandle linkHoverFont_ = nullptr;
  std::vector<std::unique_ptr<CommonCtrl>> controls_;
  bool finishedStyled_ = false;
  std::string failureMessage_;
};
