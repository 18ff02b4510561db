/*
 * Builds, paints and runs the skinned modal message boxes behind MessageBoxOk, MessageBoxAsk and
 * MessageBoxAskSized. Each of these fills in a box on its own stack and passes it to ShowBox,
 * which lists it as open while Run holds the modal loop. The dialog's initialisation builds the
 * controls and starts a thread that repaints every 30 ms. A click ends in OnCommand, which stores
 * the pressed id and sends the close; Run then joins the painter and returns that id. The window
 * thread and the painter share the controls and paintWindow_ under paintLock, while the list of
 * open boxes has its own lock.
 */
#include "skin/skin_message_box.h"

#include <algorithm>
#include <mutex>

#include "app/language.h"
#include "platform/clock.h"
#include "skin/bm_data.h"

namespace {

std::mutex g_boxesLock;
// Callers hold g_boxesLock. The vector is never deleted, so it stays usable while other statics
// are destroyed at exit.
std::vector<SkinMessageBox*>& OpenList() {
  static auto* boxes = new std::vector<SkinMessageBox*>();
  return *boxes;
}

constexpr Colour kWhite = Rgb(0xFF, 0xFF, 0xFF);
constexpr Colour kTitleBand = Rgb(0x4A, 0x47, 0xB5);
constexpr Colour kFooterBand = Rgb(0xF7, 0xFB, 0xFD);
constexpr Colour kMessageText = Rgb(0x37, 0x37, 0x37);

int ShowBox(SkinMessageBox& box) {
  {
    // The lock covers only the list change; held across Run, it would block OpenBoxes, Current and
    // any second box until this one closed.
    std::lock_guard<std::mutex> hold(g_boxesLock);
    OpenList().push_back(&box);
  }
  const int result = box.Run();
  std::lock_guard<std::mutex> hold(g_boxesLock);
  auto& boxes = OpenList();
  // Removed by address, not from the back: boxes on different threads may close in another order
  // than they opened. The find succeeds because the box was added above and is taken out only
  // here.
  boxes.erase(std::find(boxes.begin(), boxes.end(), &box));
  return result;
}

}  // namespace

// Returns a copy, so the caller can walk it without the lock. The pointers are good only while
// their boxes are open, since each box is a local of the function showing it.
std::vector<SkinMessageBox*> SkinMessageBox::OpenBoxes() {
  std::lock_guard<std::mutex> hold(g_boxesLock);
  return OpenList();
}

// The most recently opened box that is still open, or null when there is none.
SkinMessageBox* SkinMessageBox::Current() {
  std::lock_guard<std::mutex> hold(g_boxesLock);
  return OpenList().empty() ? nullptr : OpenList().back();
}

SkinMessageBox::SkinMessageBox(WindowHandle owner, bool warning) : warningStyle(warning), owner_(owner) {
  fixedSize = 1;
  // Default size; a caller that wants another sets it before Run, because Build lays the controls
  // out from these values.
  designWidth = 480;
  designHeight = 225;
  endFlags = 3;
}

SkinMessageBox::~SkinMessageBox() { StopRepaint(); }

int SkinMessageBox::Run() {
  // The procedure reaches this box only; messages before it exists get 0.
  SkinMessageBox* self = this;
  RunModalDialog(MessageBoxDialogTemplate(), owner_,
                 [self](platform::Window* w, uint32_t msg, uintptr_t wParam, intptr_t lParam) -> intptr_t {
                   return self->DialogProc(w, msg, wParam, lParam);
                 });
  // Also covers a loop that ended without kMsgClose, where stop was not yet set.
  StopRepaint();
  return result;
}

intptr_t SkinMessageBox::OnInitDialog(WindowHandle window) {
  CommonDlg::OnInitDialog(window);
  Build();
  PlaceButtons();
  {
    std::lock_guard<std::recursive_mutex> hold(paintLock);
    // Set only after Build and PlaceButtons: until then OnPaint returns early and cannot draw a
    // half-built control list.
    paintWindow_ = window;
  }
  // Must come before the thread starts, or its loop could see an old true and end at once.
  stop = false;
  // This box's own painter: it ends with this box only, whatever other box
  // opens or closes meanwhile.
  repaint_ = std::thread([this] {
    while (!stop) {
      OnPaint();
      platform::SleepMs(30);
    }
  });
  return 1;
}

// Reads caption, message and button texts once, so they must be set before Run. Positions count
// from the right and bottom edges: at 480 by 225 the first button spans x 260 to 360 and y 182 to
// 214, inside the footer that starts at 171.
void SkinMessageBox::Build() {
  const int W = designWidth, H = designHeight;
  FontHandle font = platform::CreateFont({"微软雅黑", 14, false, false});
  auto keep = [this](auto* control) {
    controls_.emplace_back(control);
    return control;
  };

  captionLabel = keep(new StaticCtrl(hwnd, 10, 5, W - 100, 30));
  captionLabel->SetFont(font)->SetCurrentTextColor(kWhite)->SetFormat(dt::kSingleLine | dt::kVCenter)->SetText(caption);
  drawList.push_back(captionLabel);

  closeCross = keep(new ButtonCtrlEx(hwnd, W - 19, 0, W - 2, 21));
  closeCross->SetDrawBitmap(true)->SetId(kBoxCloseCross)->SetFont(font);
  closeCross->SetTextColors(kWhite, kWhite, kWhite, kWhite);
  closeCross->SetBitmaps(LoadSkinBitmap(179), LoadSkinBitmap(178), LoadSkinBitmap(180), nullptr);
  closeCross->SetAccessibleName(GetLangText(10));  // "Close"
  buttons.push_back(closeCross);

  // The two styles differ in icon size, and the message column moves with it: the 30-wide icon
  // ends at x 50 with text from 60, the 52-wide one ends at 72 with text from 104.
  int messageLeft, messageRight, messageTop;
  if (warningStyle) {
    icon = keep(new StaticCtrl(hwnd, 20, H / 2 - 15, 50, H / 2 + 15));
    icon->SetBitmaps(LoadSkinBitmap(175), nullptr, nullptr, nullptr);
    messageLeft = 60, messageRight = W - 10, messageTop = 36;
  } else {
    icon = keep(new StaticCtrl(hwnd, 20, H / 2 - 34, 72, H / 2 + 18));
    icon->SetBitmaps(LoadSkinBitmap(192), nullptr, nullptr, nullptr);
    messageLeft = 104, messageRight = W - 15, messageTop = 30;
  }
  icon->SetDrawBitmap(true);
  drawList.push_back(icon);

  messageLabel = keep(new StaticCtrl(hwnd, messageLeft, messageTop, messageRight, H - 54));
  messageLabel->SetFont(font)->SetCurrentTextColor(kMessageText)->SetFormat(dt::kWordBreak | dt::kEditControl);
  messageLabel->SetText(message);
  drawList.push_back(messageLabel);

  auto makeButton = [&](int left, int right, int id, const std::string& label) {
    auto* b = keep(new ButtonCtrlEx(hwnd, left, H - 43, right, H - 11));
    b->SetDrawBitmap(true)->SetId(id)->SetFont(font)->SetText(label);
    b->SetTextColors(kWhite, kWhite, kWhite, kWhite);
    b->SetBitmaps(LoadSkinBitmap(176), LoadSkinBitmap(174), LoadSkinBitmap(177), nullptr);
    buttons.push_back(b);
    return b;
  };
  firstButton = makeButton(W - 220, W - 120, kBoxFirstButton, firstText);
  firstButton->SetVisible(true);
  secondButton = makeButton(W - 110, W - 10, kBoxSecondButton, secondText);
  secondButton->SetVisible(false);

  // Buttons go last in drawList, which OnPaint draws in order, so they lie over the labels.
  for (auto* b : buttons) drawList.push_back(b);
}

// A lone button is centred: at width 480 it spans 190 to 290. The hidden second button keeps its
// rectangle from Build.
void SkinMessageBox::PlaceButtons() {
  const int W = designWidth, H = designHeight;
  if (twoButtons) {
    firstButton->SetRect(CommonRect(W - 220, H - 43, W - 120, H - 11))->SetVisible(true);
    secondButton->SetRect(CommonRect(W - 110, H - 43, W - 10, H - 11))->SetVisible(true);
  } else {
    firstButton->SetRect(CommonRect(W / 2 - 50, H - 43, W / 2 + 50, H - 11));
    secondButton->SetVisible(false);
  }
}

void SkinMessageBox::OnPaint() {
  std::lock_guard<std::recursive_mutex> hold(paintLock);
  // Checked under the lock that kMsgDestroy also takes, so a frame in progress finishes before the
  // window pointer is cleared.
  if (!paintWindow_) return;
  const int W = Scale(designWidth), H = Scale(designHeight);
  // Composed at the window's scale, so text and pictures are drawn for the
  // screen's density.
  platform::Image frame(W, H, platform::Image::Format::kRgb24, paintWindow_->Scale());
  // Without a pixel buffer this frame is skipped; the repaint loop tries again 30 ms later.
  if (frame.Empty()) return;
  platform::FillRect(frame, {0, 0, W, H}, kWhite);
  platform::FillRect(frame, {0, 0, W, 36}, kTitleBand);
  platform::FillRect(frame, {0, H - 54, W, H}, kFooterBand);
  for (CommonCtrl* c : drawList) c->Draw(&frame);
  paintWindow_->Present(frame, 0, 0, W, H, 0, 0);
  PublishAccessible(paintWindow_);
}

std::vector<CommonDlg::FocusStop> SkinMessageBox::FocusOrder() {
  if (!firstButton) return {};
  return {{firstButton}, {secondButton}, {closeCross}};
}

// The second button is pressed only when defaultButton names it; any other value falls to the
// first. Before Build there is no button and the key returns 0.
intptr_t SkinMessageBox::OnEnterKey() {
  ButtonCtrlEx* button = defaultButton == kBoxSecondButton && secondButton ? secondButton : firstButton;
  return button ? button->Press() : 0;
}

// Both lists grow together, so entries added here match pairwise. The icon is left out.
void SkinMessageBox::DescribeForAccessibility(std::vector<platform::AccessibleItem>* items,
                                              std::vector<CommonCtrl*>* controls) {
  for (CommonCtrl* c :
       std::initializer_list<CommonCtrl*>{captionLabel, messageLabel, firstButton, secondButton, closeCross}) {
    if (!c) continue;
    items->push_back(c->Describe());
    controls->push_back(c);
  }
}

intptr_t SkinMessageBox::OnMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  // The repaint thread draws the buttons from their states: they change
  // under the paint lock only.
  std::lock_guard<std::recursive_mutex> hold(paintLock);
  const int x = platform::PointX(lParam), y = platform::PointY(lParam);
  switch (msg) {
    case platform::kMsgMouseMove:
      for (auto* b : buttons) {
        // The buttons' answers are dropped here: a move returns 0, whereas the press and release
        // cases return the sum.
        if ((wParam & platform::kMouseLeftButton) || mouseDown) {
          b->OnLButtonDown(x, y);
        } else {
          b->OnLButtonUp(x, y);
        }
      }
      for (auto* b : buttons) b->OnMouseMove(x, y);
      return 0;
    case platform::kMsgLButtonDown: {
      mouseDown = 1;
      intptr_t taken = 0;
      // Adds up the answers instead of stopping at the first, so every button sees the press and
      // can update its state.
      for (auto* b : buttons) taken += b->OnLButtonDown(x, y);
      return taken;
    }
    case platform::kMsgLButtonUp: {
      mouseDown = 0;
      intptr_t clicked = 0;
      for (auto* b : buttons) clicked += b->OnLButtonUp(x, y);
      return clicked;
    }
    case platform::kMsgEraseBackground:
      // Reports the background as handled; OnPaint fills the whole frame itself, and a separate
      // erase would flicker.
      return 1;
    case platform::kMsgClose:
      return OnClose();
    case platform::kMsgDestroy:
      paintWindow_ = nullptr;
      return 0;
    default:
      return 0;
  }
}

intptr_t SkinMessageBox::OnCommand(uintptr_t wParam, intptr_t) {
  // The id is the low 16 bits; a wParam of 0x1065A gives 1626.
  const int id = int(wParam & 0xFFFF);
  switch (id) {
    case kBoxCloseCross:
    case 1626:
    case kBoxOtherClose:
    case kBoxFirstButton:
    case kBoxSecondButton:
      // Stored before the close is sent, since Run returns it once the loop ends. The send
      // re-enters OnMessage on this thread, which works under a click's lock because paintLock is
      // recursive.
      result = id;
      if (hwnd) hwnd->Send(platform::kMsgClose, 0, 0);
      return 1;
    default:
      return 0;
  }
}

// The close arrives inside the click that holds the paint lock, so the
// painter is told to stop here and joined once the modal loop has ended;
// until the window is destroyed a last frame is harmless, and after it the
// painter finds no window to paint.
intptr_t SkinMessageBox::OnClose() {
  stop = true;
  return 0;
}

// Call it without paintLock: the painter may be waiting for that lock, and the join would never
// return. A second call, as from the destructor after Run, finds nothing to join.
void SkinMessageBox::StopRepaint() {
  stop = true;
  if (repaint_.joinable()) repaint_.join();
}

int MessageBoxOk(WindowHandle owner, const std::string& caption, const std::string& message,
                 const std::string& buttonText) {
  SkinMessageBox box(owner, true);
  box.caption = caption;
  box.message = message;
  box.firstText = buttonText;
  return ShowBox(box);
}

int MessageBoxAsk(WindowHandle owner, const std::string& caption, const std::string& message,
                  const std::string& firstText, const std::string& secondText, int defaultButton) {
  SkinMessageBox box(owner, true);
  box.twoButtons = 1;
  box.defaultButton = defaultButton;
  box.caption = caption;
  box.message = message;
  box.firstText = firstText;
  box.secondText = secondText;
  // Any result but the first button, the close cross included, counts as the second, so callers
  // get just two answers.
  return ShowBox(box) == kBoxFirstButton ? kBoxFirstButton : kBoxSecondButton;
}

int MessageBoxAskSized(WindowHandle owner, const std::string& caption, const std::string& message,
                       const std::string& firstText, const std::string& secondText, int width, int height,
                       int defaultButton) {
  // Passing false selects the larger icon and the message column that starts at x 104.
  SkinMessageBox box(owner, false);
  box.twoButtons = 1;
  box.defaultButton = defaultButton;
  box.designWidth = width;
  box.designHeight = height;
  box.caption = caption;
  box.message = message;
  box.firstText = firstText;
  box.secondText = secondText;
  return ShowBox(box) == kBoxFirstButton ? kBoxFirstButton : kBoxSecondButton;
}
