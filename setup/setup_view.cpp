/*
 * Creates the installer window's fonts and controls once, then moves between pages by showing,
 * hiding and restyling those same objects. Build lays everything out at fixed coordinates and
 * finishes by applying the start look. ApplyPageLook changes just what the case for a page lists,
 * so whatever a case leaves out keeps the state the previous page gave it. ShowOptions makes the
 * window taller or shorter to reveal or cover the options, which sit below the normal bottom edge.
 * Changes to controls are made under the dialog's paintLock, since the painters read the same
 * objects.
 */
#include "setup/setup_view.h"

#include "app/language.h"
#include "app/product_config.h"
#include "setup/install_flow.h"
#include "skin/bm_data.h"
#include "system/files.h"
#include "system/os_info.h"

namespace {

constexpr int W = kSetupWidth;
constexpr int H = kSetupHeight;

using Lock = std::lock_guard<std::recursive_mutex>;

std::string Text(int id) { return GetLangText(id); }

}  // namespace

// Has to run before any control is made, because Build hands these handles straight to the
// controls. The button size goes through PointsToPixels, while the other sizes are passed as they
// are.
void SetupView::CreateFonts() {
  labelFont_ = platform::CreateFont({"微软雅黑", 14, false, false});
  noteFont_ = platform::CreateFont({"微软雅黑", 12, false, false});
  buttonFont_ = platform::CreateFont({"微软雅黑", platform::PointsToPixels(20), false, false});
  linkHoverFont_ = platform::CreateFont({"微软雅黑", 14, true, false});
}

// Meant to run once per view: it adds to controls_ without clearing it. The dialog must already
// have its window, as dialog->hwnd is the parent of every control. dialog_ is set first because
// ShowOptions and ApplyPageLook, both called from here, reach the lock through it.
void SetupView::Build(CommonDlg* dialog, const std::string& installFolder, int savedCfgFlag) {
  dialog_ = dialog;
  CreateFonts();
  // The mutex is recursive for a reason: this lock is still held when ApplyPageLook takes it
  // again, and ShowOptions takes it a third time inside that call. A plain mutex would deadlock
  // here.
  Lock paint(dialog->paintLock);
  WindowHandle hwnd = dialog->hwnd;
  const std::array<ColorRef, 12> skin = GetSkinColours();
  const std::array<ColorRef, 4> accent = GetAccentColours();  // accent, note, text, text2
  // Hands ownership to controls_ and returns the pointer with its own type, so the public members
  // are borrowed pointers that live as long as the view.
  auto keep = [this](auto* control) {
    controls_.emplace_back(control);
    return control;
  };
  auto bitmap = [](int id) { return LoadSkinBitmap(id); };
  // The box takes the first 14 pixels and the label starts at 20, leaving a gap of 6. Options
  // start hidden because they belong to the closed panel.
  auto checkLook = [&](CheckButtonCtrlEx* c, int id, int textId) {
    c->SetDrawBitmap(true)->SetId(id)->SetText(Text(textId))->SetFont(labelFont_);
    c->SetBitmaps(bitmap(157), bitmap(158), bitmap(159), nullptr);
    c->SetCheckedBitmaps(bitmap(159), bitmap(160), bitmap(157), nullptr);
    c->SetBoxRect(0, 3, 14, 14);
    c->SetLabelRect(20, 0, c->rect.width - 25, c->rect.height);
    c->SetFormat(dt::kSingleLine | dt::kVCenter);
    const Colour grey = Rgb(0x77, 0x77, 0x77);
    c->SetTextColors(grey, grey, grey, grey);
    c->SetVisible(false);
  };
  // All four text colours are equal, so it is the hover font that sets off a link under the mouse.
  auto linkLook = [&](HyLinkCtrlEx* c, int id, int textId) {
    c->SetId(id)->SetText(Text(textId))->SetFont(labelFont_);
    c->SetHoverFont(linkHoverFont_);
    c->SetFormat(dt::kSingleLine | dt::kVCenter);
    const Colour blue = Rgb(0x19, 0x8C, 0xE5);
    c->SetTextColors(blue, blue, blue, blue);
    c->SetVisible(false);
  };

  const int w = GetLayoutMetric(4);
  // Centred whatever width the layout metric gives: a width of 200 would run from (622 - 200) / 2
  // = 211 to 411.
  installButton = keep(new ButtonColorCtrlEx(hwnd, (W - w) / 2, H - 51, (W + w) / 2, H - 11));
  installButton->SetId(kCmdInstall)->SetText(Text(0))->SetFont(buttonFont_);
  installButton->SetTextColors(skin[0], skin[1], skin[2], skin[3]);
  installButton->SetBorderColors(skin[4], skin[5], skin[6], skin[7]);
  installButton->SetFillColors(skin[8], skin[9], skin[10], skin[11]);
  installButton->SetBorderWidth(2);

  const int logoX = 156, logoY = 24;
  logoPicture = keep(new StaticCtrl(hwnd, logoX, logoY, logoX + 311, logoY + 311));
  logoPicture->SetBitmaps(bitmap(190), nullptr, nullptr, nullptr);
  logoPicture->SetDrawBitmap(true);

  statusLabel = keep(new StaticCtrl(hwnd, 3, H - 94, W - 3, H - 57));
  statusLabel->SetFont(labelFont_)->SetCurrentTextColor(accent[2]);
  statusLabel->SetFormat(dt::kWordBreak | dt::kBottom | dt::kCenter);
  statusLabel->SetVisible(true);

  customToggle = keep(new CheckButtonCtrlEx(hwnd, W - 148, H - 46, W - 13, H - 20));
  customToggle->SetDrawBitmap(true)->SetId(kCmdCustom)->SetText(Text(1))->SetFont(labelFont_);
  customToggle->SetTextColors(Rgb(0xA3, 0xC0, 0xCE), Rgb(0x78, 0xA3, 0xE3), Rgb(0x78, 0xA3, 0xE3),
                              Rgb(0xC2, 0xCB, 0xCC));
  customToggle->SetFormat(dt::kSingleLine | dt::kVCenter | dt::kRight);
  customToggle->SetBitmaps(bitmap(165), bitmap(166), bitmap(166), nullptr);
  customToggle->SetCheckedBitmaps(bitmap(167), bitmap(168), bitmap(168), nullptr);
  // The arrow box stands to the right of the label: the control is 135 wide (W - 148 to W - 13),
  // and 121 + 14 ends exactly at its edge.
  customToggle->SetBoxRect(121, 9, 14, 8);
  customToggle->SetLabelRect(0, 0, 119, 26);

  const int a = GetLayoutMetric(0), b = GetLayoutMetric(1), c = GetLayoutMetric(2), d = GetLayoutMetric(3);
  // From here the options use y positions above H, outside the 405-high window until
  // ShowOptions(true) enlarges it. The link starts at 44 + a, where the check box ends, so the two
  // read as one line; a and b come from the layout metrics and must fit the texts.
  acceptCheck = keep(new CheckButtonCtrlEx(hwnd, 44, H + 8, 44 + a, H + 28));
  checkLook(acceptCheck, kCmdAccept, 2);
  licenseLink = keep(new HyLinkCtrlEx(hwnd, 44 + a, H + 8, 44 + a + b, H + 28));
  linkLook(licenseLink, kCmdLicense, 3);

  // The entry is a platform widget and not a CommonCtrl, so it is in neither controls_ nor the
  // control lists. It may be null, and ShowOptions checks for that too.
  pathEdit = hwnd->CreateWidget(platform::Widget::Kind::kEntry, {44, H + 43, 549, H + 69}, installFolder, 0);
  if (pathEdit) {
    pathEdit->SetFont(labelFont_);
    pathEdit->SetAccessibleName(Text(60));  // "Install location:"
  }

  browseButton = keep(new ButtonCtrlEx(hwnd, 549, H + 43, 578, H + 69));
  browseButton->SetDrawBitmap(true)->SetId(kCmdBrowse);
  browseButton->SetBitmaps(bitmap(171), bitmap(170), bitmap(169), nullptr);
  browseButton->SetAccessibleName(Text(61));  // "Browse..."

  const int saved = savedCfgFlag;
  desktopShortcutCheck = keep(new CheckButtonCtrlEx(hwnd, 44, H + 79, W / 2 + 100, H + 99));
  checkLook(desktopShortcutCheck, kCmdDesktopShortcut, 4);
  launchAfterCheck = keep(new CheckButtonCtrlEx(hwnd, 44, H + 109, W / 2 + 100, H + 129));
  checkLook(launchAfterCheck, kCmdLaunchAfter, 55);
  joinProgramCheck = keep(new CheckButtonCtrlEx(hwnd, 44, H + 139, 44 + c, H + 159));
  checkLook(joinProgramCheck, kCmdJoinProgram, 7);
  programLink = keep(new HyLinkCtrlEx(hwnd, 44 + c, H + 139, 44 + c + d, H + 159));
  linkLook(programLink, kCmdProgramLink, 8);
  acceptCheck->SetChecked(true);
  launchAfterCheck->SetChecked(true);
  // The flag is read bit by bit: 2 ticks just the programme box, 3 ticks both, and -1, having
  // every bit set, also ticks both. The two boxes above start ticked whatever was saved.
  desktopShortcutCheck->SetChecked((saved & 1) != 0);
  joinProgramCheck->SetChecked((saved & 2) != 0);
  // Must follow the creation of the last option, since ShowOptions uses those pointers without a
  // null check.
  ShowOptions(false);

  closeButton = keep(new ButtonCtrlEx(hwnd, W - 22, 0, W - 5, 21));
  closeButton->SetDrawBitmap(true)->SetId(kCmdClose);
  closeButton->SetBitmaps(bitmap(140), bitmap(143), bitmap(142), nullptr);
  closeButton->SetAccessibleName(Text(10));  // "Close"
  minimizeButton = keep(new ButtonCtrlEx(hwnd, W - 42, 0, W - 25, 21));
  minimizeButton->SetDrawBitmap(true)->SetId(kCmdMinimize);
  minimizeButton->SetBitmaps(bitmap(144), bitmap(147), bitmap(146), nullptr);
  // The language tables have no word for it.
  minimizeButton->SetAccessibleName("Minimize");

  const bool system64 = Is64BitSystem();
  titleLogo = keep(new StaticCtrl(hwnd, 0, 0, 206, 45));
  titleLogo->SetBitmaps(bitmap(system64 ? 187 : 138), nullptr, nullptr, nullptr);
  titleLogo->SetDrawBitmap(true);
  // Shares the rectangle of titleLogo, so a page may show one of the two at most.
  titleLogoAlt = keep(new StaticCtrl(hwnd, 0, 0, 206, 45));
  titleLogoAlt->SetBitmaps(bitmap(system64 ? 188 : 139), nullptr, nullptr, nullptr);
  titleLogoAlt->SetDrawBitmap(true);
  titleLogoAlt->SetVisible(false);

  noteLabel = keep(new StaticCtrl(hwnd, 13, 39, 413, 59));
  noteLabel->SetFont(noteFont_)->SetCurrentTextColor(accent[1]);
  noteLabel->SetFormat(dt::kSingleLine | dt::kVCenter);

  mouseControls = {installButton,    customToggle,     acceptCheck, licenseLink,  browseButton,  desktopShortcutCheck,
                   launchAfterCheck, joinProgramCheck, programLink, closeButton, minimizeButton};
  paintControls = {logoPicture, statusLabel, titleLogo, titleLogoAlt, noteLabel};
  // Comes after the last control is made, because the start look touches the title logos, the note
  // and both window buttons.
  ApplyPageLook(PageLook{});
  // Appended last so that pictures and labels precede the buttons in the list. The 5 entries above
  // and the 11 mouse controls make up all 16 controls held in controls_; a new control has to be
  // added to one of the lists.
  paintControls.insert(paintControls.end(), mouseControls.begin(), mouseControls.end());
}

// Needs dialog_, so Build must have started. Applying the same page again is harmless, as each
// case sets absolute states and the one relative change is guarded by finishedStyled_.
void SetupView::ApplyPageLook(const PageLook& look, const std::string& failureMessage) {
  Lock paint(dialog_->paintLock);
  // Any page other than the failed one clears the message, so an old failure text can't outlive a
  // retry.
  failureMessage_ = look.page == PageFailed ? failureMessage : std::string();
  if (!installButton) return;
  switch (look.page) {
    case PageStart:
      closeButton->SetVisible(true);
      minimizeButton->SetVisible(true);
      installButton->SetVisible(true)->SetText(Text(0));
      titleLogo->SetVisible(true);
      titleLogoAlt->SetVisible(false);
      logoPicture->SetVisible(true);
      noteLabel->SetVisible(true);
      customToggle->SetVisible(true);
      ShowOptions(false);
      break;
    case PageProgress:
      ShowOptions(false);
      customToggle->SetVisible(false);
      // The window can be closed from here only while the download runs; the button goes once
      // downloadDone is set.
      closeButton->SetVisible(!look.downloadDone);
      minimizeButton->SetVisible(false);
      installButton->SetVisible(false);
      titleLogo->SetVisible(false);
      titleLogoAlt->SetVisible(false);
      logoPicture->SetVisible(false);
      noteLabel->SetVisible(false);
      statusLabel->SetVisible(false);
      break;
    case PageFinished: {
      closeButton->SetVisible(true);
      closeButton->SetBitmaps(LoadSkinBitmap(148), LoadSkinBitmap(143), LoadSkinBitmap(142), nullptr);
      minimizeButton->SetVisible(true);
      minimizeButton->SetBitmaps(LoadSkinBitmap(149), LoadSkinBitmap(151), LoadSkinBitmap(150), nullptr);
      // The main button becomes a text link over the banner.
      if (look.installSucceeded && !finishedStyled_) {
        // The rectangle grows by 100 on each side relative to its current size, so without this
        // flag each further finished look would widen the button by another 200.
        finishedStyled_ = true;
        CommonRect r = installButton->GetRect();
        r.Set(r.left - 100, r.top, r.right + 100, r.bottom);
        installButton->SetRect(r);
        installButton->SetTextColors(Rgb(0x00, 0x53, 0xBF), Rgb(0xDF, 0x00, 0x93), Rgb(0x00, 0x53, 0xBF),
                                     Rgb(0xD7, 0xD7, 0xD7));
        installButton->SetBorderColors(0, 0, 0, 0);
        installButton->SetFillColors(0, 0, 0, 0);
        installButton->SetText(Text(9));
      }
      installButton->SetVisible(look.installSucceeded);
      titleLogo->SetVisible(false);
      titleLogoAlt->SetVisible(true);
      logoPicture->SetVisible(false);
      break;
    }
    case PageFailed:
      closeButton->SetVisible(true);
      installButton->SetVisible(true)->SetText(Text(14));
      titleLogo->SetVisible(true);
      titleLogoAlt->SetVisible(false);
      logoPicture->SetVisible(true);
      break;
    default:
      break;
  }
}

// Safe to call with the state already in force: the visibility is simply set again and the window
// is left alone.
void SetupView::ShowOptions(bool show) {
  Lock paint(dialog_->paintLock);
  WindowHandle hwnd = dialog_->hwnd;
  const platform::Rect r = hwnd->GetWindowRect();
  int height = H;
  if (show) {
    statusLabel->SetVisible(false);
    height = H + kOptionsHeight;
  }
  if (pathEdit) {
    pathEdit->SetEnabled(show);
    pathEdit->SetVisible(show);
  }
  // The list type is spelled out because the pointers have different classes, from which the
  // compiler can't deduce a common element type.
  for (CommonCtrl* c : std::initializer_list<CommonCtrl*>{acceptCheck, licenseLink, browseButton, desktopShortcutCheck,
                                                          joinProgramCheck, programLink, launchAfterCheck}) {
    c->SetVisible(show);
  }
  // The top left corner stays put and only the bottom edge moves, between 405 and 405 + 175 = 580.
  // An unchanged height skips the move.
  if (height != r.bottom - r.top) hwnd->Move(r.left, r.top, W, height);
}

