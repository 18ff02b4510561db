// The setup window used with the keyboard alone, and what it tells
// assistive technology, on the offscreen host: Tab walks the shown controls,
// Space and Enter press, Esc takes the close button's road, and the
// accessible items carry the texts, states and focus the window shows.

#include <unistd.h>

#include "app/language.h"
#include "skin/skin_message_box.h"
#include "tests/setup/setup_fixture.h"

namespace {

using qmtest::WaitUntil;
using Role = platform::AccessibleItem::Role;

class SetupKeyboardTest : public qmtest::SetupFixture {
 protected:
  SetupKeyboardTest() { timing_.countdownMs = 1000; }

  // Presses a key and waits until the window has handled it.
  void Press(SetupDlg& dlg, platform::Key key, bool shift = false) {
    dlg.window()->PressKey(key, shift);
    host_->RunOnWindowThread([] {});
  }
  ButtonCtrlEx* Focused(SetupDlg& dlg) {
    ButtonCtrlEx* c = nullptr;
    host_->RunOnWindowThread([&] { c = dlg.FocusedControl(); });
    return c;
  }
  bool EntryFocused(SetupDlg& dlg) {
    bool focused = false;
    host_->RunOnWindowThread([&] { focused = dlg.view().pathEdit->HasFocus(); });
    return focused;
  }
  bool Checked(SetupDlg& dlg, CheckButtonCtrl* box) {
    std::lock_guard<std::recursive_mutex> hold(dlg.paintLock);
    return box->IsChecked();
  }
  // Closes the window answering Yes, and waits until it is closing; the
  // window thread is asked nothing once the answer is on its way.
  void CloseWindow(SetupDlg& dlg) {
    dlg.window()->Post(platform::kMsgClose);
    if (platform::Window* box = WaitForBox(dlg, 10000)) box->Post(platform::kMsgCommand, kBoxFirstButton);
    WaitUntil([&] { return dlg.closing(); });
  }
  // The accessible item named `name` as the window holds it now.
  static std::optional<platform::AccessibleItem> Item(SetupDlg& dlg, const std::string& name) {
    for (const platform::AccessibleItem& item : dlg.window()->AccessibleItems()) {
      if (item.name == name) return item;
    }
    return std::nullopt;
  }
};

TEST_F(SetupKeyboardTest, TabWalksTheShownControlsSpacePressesAndEscAsksToClose) {
  ServePackage(1);
  std::vector<std::string> walk;
  std::string askedWith;
  int heightAfterSpace = 0;
  bool acceptAfterSpace = true, installEnabled = true, acceptAfterEntrySpace = true;
  bool entryHadFocus = false, entryKeptFocus = true;
  int pageAfterNo = -1;
  RunWindow([&](SetupDlg& dlg) {
    auto name = [&](ButtonCtrlEx* c) {
      return c == dlg.view().installButton    ? "install"
             : c == dlg.view().customToggle   ? "custom"
             : c == dlg.view().closeButton    ? "close"
             : c == dlg.view().minimizeButton ? "minimize"
             : c == dlg.view().acceptCheck    ? "accept"
             : c == dlg.view().licenseLink    ? "license"
             : c == dlg.view().browseButton   ? "browse"
             : c                       ? "other"
                                       : "none";
    };
    walk.push_back(name(Focused(dlg)));
    for (int i = 0; i < 5; ++i) {
      Press(dlg, platform::kKeyTab);
      walk.push_back(name(Focused(dlg)));
    }
    Press(dlg, platform::kKeyTab, true);
    walk.push_back(name(Focused(dlg)));

    // Esc on the start page: the close button's question; Esc answers it No.
    Press(dlg, platform::kKeyEscape);
    platform::Window* box = WaitForBox(dlg, 10000);
    ASSERT_NE(box, nullptr) << "Esc asked nothing";
    if (SkinMessageBox* shown = SkinMessageBox::Current()) askedWith = shown->message;
    box->PressKey(platform::kKeyEscape);
    WaitUntil([&] { return WaitForBox(dlg, 1) == nullptr; }, 10000);
    pageAfterNo = dlg.closing() ? -1 : dlg.page();

    // Back to "Custom"; Space opens the options panel.
    Press(dlg, platform::kKeyTab, true);
    Press(dlg, platform::kKeyTab, true);
    ASSERT_EQ(Focused(dlg), dlg.view().customToggle);
    Press(dlg, platform::kKeySpace);
    heightAfterSpace = WindowRect(dlg).bottom - WindowRect(dlg).top;
    Press(dlg, platform::kKeyTab);
    ASSERT_EQ(Focused(dlg), dlg.view().acceptCheck);
    Press(dlg, platform::kKeySpace);
    acceptAfterSpace = Checked(dlg, dlg.view().acceptCheck);
    installEnabled = EnabledOf(dlg, dlg.view().installButton);
    // The folder entry has its place between the licence link and the
    // folder button; there Space is the entry's own.
    Press(dlg, platform::kKeyTab);
    Press(dlg, platform::kKeyTab);
    entryHadFocus = EntryFocused(dlg) && Focused(dlg) == nullptr;
    Press(dlg, platform::kKeySpace);
    acceptAfterEntrySpace = Checked(dlg, dlg.view().acceptCheck);
    Press(dlg, platform::kKeyTab);
    entryKeptFocus = EntryFocused(dlg);
    walk.push_back(name(Focused(dlg)));
    CloseWindow(dlg);
  });
  EXPECT_EQ(walk, (std::vector<std::string>{"none", "install", "custom", "close", "minimize", "install", "minimize",
                                            "browse"}));
  EXPECT_EQ(askedWith, GetLangText(92));
  EXPECT_EQ(pageAfterNo, PageStart) << "No keeps the window";
  EXPECT_EQ(heightAfterSpace, kSetupHeight + kOptionsHeight);
  EXPECT_FALSE(acceptAfterSpace);
  EXPECT_FALSE(installEnabled);
  EXPECT_TRUE(entryHadFocus);
  EXPECT_FALSE(acceptAfterEntrySpace) << "Space in the entry reached a control";
  EXPECT_FALSE(entryKeptFocus);
}

TEST_F(SetupKeyboardTest, EnterPressesTheInstallButtonOnlyWhileItTakesInput) {
  // An old system: the install button's press ends in the refusal box, so
  // nothing is downloaded.
  ServePackage(1);
  qmtest::ScopedEnv old("QM_WINDOWS_VERSION", "6.3.9600");
  bool askedWhileDisabled = true;
  std::string message;
  RunWindow([&](SetupDlg& dlg) {
    Click(dlg, dlg.view().customToggle);
    WaitUntil([&] { return VisibleOf(dlg, dlg.view().acceptCheck); });
    Click(dlg, dlg.view().acceptCheck);
    WaitUntil([&] { return !EnabledOf(dlg, dlg.view().installButton); });
    Press(dlg, platform::kKeyEnter);
    askedWhileDisabled = WaitForBox(dlg, 1000) != nullptr;
    Click(dlg, dlg.view().acceptCheck);
    WaitUntil([&] { return EnabledOf(dlg, dlg.view().installButton); });
    Press(dlg, platform::kKeyEnter);
    ASSERT_NE(WaitForBox(dlg, 10000), nullptr) << "Enter did not press the install button";
    if (SkinMessageBox* shown = SkinMessageBox::Current()) message = shown->message;
    AnswerBox(dlg, kBoxFirstButton);
    CloseWindow(dlg);
  });
  EXPECT_FALSE(askedWhileDisabled);
  EXPECT_EQ(message, "Quillmoor does not support your current operating system.");
}

TEST_F(SetupKeyboardTest, AccessibleItemsFollowTextsStatesAndFocusAndPressRunsTheCommand) {
  ServePackage(1);
  timing_.countdownMs = 300;
  std::optional<platform::AccessibleItem> install, custom, accept, close, countdown, later, focusedCustom, panelAccept;
  RunWindow([&](SetupDlg& dlg) {
    const std::string first = "Installation will start automatically in 30 seconds.";
    WaitUntil([&] { return Item(dlg, first).has_value(); }, 10000);
    countdown = Item(dlg, first);
    install = Item(dlg, "Click to Install");
    custom = Item(dlg, "Custom");
    accept = Item(dlg, "Accept");
    close = Item(dlg, GetLangText(10));
    const std::string next = "Installation will start automatically in 29 seconds.";
    WaitUntil([&] { return Item(dlg, next).has_value(); }, 10000);
    later = Item(dlg, next);
    Press(dlg, platform::kKeyTab);
    Press(dlg, platform::kKeyTab);
    WaitUntil([&] { return Item(dlg, "Custom") && Item(dlg, "Custom")->focused; }, 5000);
    focusedCustom = Item(dlg, "Custom");
    // What a screen reader's "press" sends: the item's index.
    const std::vector<platform::AccessibleItem> items = dlg.window()->AccessibleItems();
    for (size_t i = 0; i < items.size(); ++i) {
      if (items[i].name == "Custom") dlg.window()->Post(platform::kMsgAccessiblePress, i);
    }
    WaitUntil([&] { return Item(dlg, "Accept") && Item(dlg, "Accept")->visible; }, 5000);
    panelAccept = Item(dlg, "Accept");
    CloseWindow(dlg);
  });
  ASSERT_TRUE(install && custom && accept && close && countdown && later && focusedCustom && panelAccept);
  EXPECT_EQ(install->role, Role::kPushButton);
  EXPECT_TRUE(install->visible && install->enabled && install->focusable);
  EXPECT_EQ(install->rect,
            (platform::Rect{(kSetupWidth - 240) / 2, kSetupHeight - 51, (kSetupWidth + 240) / 2, kSetupHeight - 11}));
  EXPECT_EQ(custom->role, Role::kCheckBox);
  EXPECT_FALSE(custom->checked);
  EXPECT_FALSE(custom->focused);
  EXPECT_EQ(accept->role, Role::kCheckBox);
  EXPECT_TRUE(accept->checked);
  EXPECT_FALSE(accept->visible);
  EXPECT_EQ(close->role, Role::kPushButton);
  EXPECT_EQ(countdown->role, Role::kLabel);
  EXPECT_TRUE(countdown->visible);
  EXPECT_TRUE(focusedCustom->focused);
  EXPECT_TRUE(panelAccept->visible);
}

}  // namespace
