#include "skin/setup_painter.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string_view>

#include "app/language.h"
#include "app/product_config.h"
#include "platform/clock.h"
#include "skin/circular_progress.h"
#include "system/files.h"

namespace {

constexpr int W = kFrameWidth;
constexpr int H = kFrameHeight;
constexpr int kExpandedHeight = H + 175;  // the options panel hangs below the page
constexpr Colour kWhite = Rgb(0xFF, 0xFF, 0xFF);
constexpr Colour kFooter = Rgb(0xF7, 0xFB, 0xFD);
constexpr Colour kOptionsBand = Rgb(0xFC, 0xFE, 0xFF);
constexpr platform::Rect kFooterBand{0, H - 67, W, H};
// The install percentage's box, centred on the banner disc's centre; its
// text is clipped to it.
constexpr platform::Rect kPercentBox{W / 2 - 50, H - 80, W / 2 + 50, H - 20};


// The translations name the vendor's site as this product ships it; the
// failed page shows the site the configuration gives.
constexpr const char kWrittenSite[] = "www.tallowcrest.example";

constexpr uint32_t kSingleCentred = dt::kSingleLine | dt::kVCenter | dt::kCenter;

void Text(platform::Image& target, const std::string& text, platform::Rect rect, uint32_t format, FontHandle font,
          Colour colour) {
  platform::DrawText(&target, text, &rect, format, font, colour);
}

}  // namespace

platform::Rect DrawInstallPercent(platform::Image* frame, const std::string& text, FontHandle font,
                                  int revealRadius, MeasuredText* measured) {
  const platform::Rect box = kPercentBox;
  platform::Rect extent = box;
  if (measured && measured->font == font && measured->text == text) {
    extent = measured->extent;
  } else {
    platform::DrawText(nullptr, text, &extent, kSingleCentred | dt::kCalcRect, font, kWhite);
    if (measured) {
      measured->text = text;
      measured->font = font;
      measured->extent = extent;
    }
  }
  const int halfWidth = (extent.right - extent.left + 1) / 2 + 1;
  const int halfHeight = (extent.bottom - extent.top + 1) / 2 + 1;
  if (revealRadius * revealRadius < halfWidth * halfWidth + halfHeight * halfHeight) {
    // The disc does not lie under the whole text yet: outside it the rings
    // are light grey, on which white alone cannot be read.
    constexpr Colour kOutline = Rgb(0x33, 0x33, 0x33);
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx) {
        if (dx == 0 && dy == 0) continue;
        Text(*frame, text, {box.left + dx, box.top + dy, box.right + dx, box.bottom + dy}, kSingleCentred, font,
             kOutline);
      }
    }
  }
  Text(*frame, text, box, kSingleCentred, font, kWhite);
  // Centred in the box and clipped to it (each outline copy to the box
  // moved by a pixel); the glyphs' ink may reach a little beyond the
  // measured extent.
  constexpr int kInk = 3;
  const int cx = (box.left + box.right) / 2, cy = (box.top + box.bottom) / 2;
  return {std::max(cx - halfWidth - 1 - kInk, box.left - 1), std::max(cy - halfHeight - 1 - kInk, box.top - 1),
          std::min(cx + halfWidth + 1 + kInk, box.right + 1), std::min(cy + halfHeight + 1 + kInk, box.bottom + 1)};
}

SetupPainter::SetupPainter(const SetupPaintSource& source) : source_(source) {}

SetupPainter::~SetupPainter() {
  stop_ = true;
  Join();
}

uint32_t SetupPainter::Now() const { return source_.tick ? source_.tick() : platform::TickCount(); }

bool SetupPainter::Stopping() const { return stop_.load() || source_.figures->closing.load(); }

namespace {

void ShowItem(platform::AccessibleItem* item, const std::string& text, const platform::Rect& rect, int value) {
  item->name = text;
  item->rect = rect;
  item->visible = true;
  item->value = value;
}

void HideItem(platform::AccessibleItem* item) {
  item->name.clear();
  item->visible = false;
  item->value = -1;
}

}  // namespace

// Sleeps without waking in between: the closing figure is set by the
// window, which then wakes the sleepers through Join (or StopWithin).
void SetupPainter::SleepUnlessStopping(uint32_t ms) {
  std::unique_lock<std::mutex> hold(sleepLock_);
  sleepWake_.wait_for(hold, std::chrono::milliseconds(ms), [this] { return Stopping(); });
}

void SetupPainter::WakeSleepers() {
  {
    // Taken and let go so that a thread about to sleep already sleeps.
    std::lock_guard<std::mutex> hold(sleepLock_);
  }
  sleepWake_.notify_all();
}

void SetupPainter::Init() {
  if (!source_.dialog || !source_.figures) return;
  std::lock_guard<std::recursive_mutex> hold(source_.dialog->paintLock);
  titleFont_ = platform::CreateFont({"微软雅黑", platform::PointsToPixels(22)});
  bodyFont_ = platform::CreateFont({IsJapaneseSystem() ? "微软雅黑" : "ArialMT", 14});
  const auto labelColours = GetAccentColours();
  accentColour_ = labelColours[0];
  textColour_ = labelColours[2];
  failedText_ = GetLangText(45);
  ReplaceAll(failedText_, kWrittenSite, GetVendorDomain());
  downloadingText_ = GetLangText(54);
  checkingText_ = GetLangText(48);
  gatheringText_ = GetLangText(49);
  HideItem(&statusItem_);
  HideItem(&progressItem_);

  const int scale = source_.dialog->hwnd ? source_.dialog->hwnd->Scale() : 1;
  for (platform::Image& e : exchange_) {
    e = platform::Image(W, H, platform::Image::Format::kRgb24, scale);
    platform::FillRect(e, {0, 0, W, H}, kWhite);
  }
  ripple_ = std::make_unique<RippleAnimation>(scale);
  initialised_ = TakeScale(scale) && !exchange_[0].Empty() && !exchange_[1].Empty();
}

std::shared_ptr<const SetupPainter::Pictures> SetupPainter::LoadPictures(int scale) {
  auto pictures = std::make_shared<Pictures>();
  pictures->scale = scale;
  pictures->whitePage.Load(191, scale);
  pictures->plainLogo.Load(190, scale);
  pictures->floatingLogo.Load(132, scale);
  pictures->ringedLogo.Load(183, scale);
  pictures->greyLogo.Load(182, scale);
  pictures->banner.Load(185, scale);
  return pictures;
}

bool SetupPainter::TakeScale(int scale) {
  auto pictures = LoadPictures(scale);
  {
    std::lock_guard<std::mutex> hold(picturesLock_);
    pictures_ = std::move(pictures);
  }
  using Format = platform::Image::Format;
  frame_ = platform::Image(W, H, Format::kRgb24, scale);
  startFrame_ = platform::Image(W, H, Format::kRgb24, scale);
  canvas_ = platform::Image(W, kExpandedHeight, Format::kRgb24, scale);
  platform::FillRect(startFrame_, {0, 0, W, H}, kWhite);
  frameScale_ = scale;
  presentedKey_ = 0;
  startShown_ = false;
  return !frame_.Empty() && !startFrame_.Empty() && !canvas_.Empty();
}

std::shared_ptr<const SetupPainter::Pictures> SetupPainter::CurrentPictures() {
  std::lock_guard<std::mutex> hold(picturesLock_);
  return pictures_;
}

void SetupPainter::Paint() {
  if (!source_.dialog || !initialised_) return;
  const SetupFiguresView figures = SetupFiguresView::Of(*source_.figures);

  // The downloader and the information view are asked before the lock is
  // taken, so neither ever waits for a painter. The segment rows are read
  // and posted at most once a second, whatever the frame rate.
  TransferSnapshot transfer;
  bool haveTransfer = false;
  if (figures.page == PageProgress && !figures.downloadFinished && source_.readTransfer) {
    const bool feed = ClaimInfoFeed(Now());
    haveTransfer = source_.readTransfer(feed, &transfer);
    if (feed) RefreshInfoView(haveTransfer ? &transfer.segments : nullptr);
  }

  {
    std::lock_guard<std::recursive_mutex> hold(source_.dialog->paintLock);
    if (!source_.dialog->hwnd) return;
    const int scale = source_.dialog->hwnd->Scale();
    if (scale != frameScale_.load() && !TakeScale(scale)) return;
    BeginContent(figures);
    bool composed = false;
    switch (figures.page) {
      case PageStart:
        composed = PaintStart();
        break;
      case PageProgress:
        if (figures.downloadFinished) {
          composed = PaintProgressFrame(figures);
        } else {
          composed = PaintDownload(figures, transfer, haveTransfer);
        }
        break;
      case PageFinished:
        composed = PaintFinished();
        break;
      case PageFailed:
        composed = PaintFailed();
        break;
      default:
        break;
    }
    // What assistive technology reads changes with the texts and controls
    // shown, never with the animation frame under them.
    if (composed && !content_.SameBesidesProducerFrame(described_)) {
      described_ = content_;
      source_.dialog->PublishAccessible(source_.dialog->hwnd);
    }
  }
}

void SetupPainter::BeginContent(const SetupFiguresView& figures) {
  content_.Clear();
  content_.page = figures.page;
  content_.scale = frameScale_.load();
  content_.height = H;
  content_.downloadFinished = figures.downloadFinished;
}

void SetupPainter::AddControlLooks() {
  controlEnds_.clear();
  if (!source_.paintControls) return;
  for (CommonCtrl* c : *source_.paintControls) {
    c->AppendLook(&content_.controls);
    controlEnds_.push_back(content_.controls.size());
  }
}

bool SetupPainter::FrameDue() {
  if (!schedule_.NeedsFrame(content_)) return false;
  schedule_.Composed(content_);
  framesComposed_ = schedule_.frames();
  return true;
}

bool SetupPainter::ClaimInfoFeed(uint32_t now) {
  uint32_t last = lastInfoFeed_.load();
  if (infoFed_.load() && now - last < 1000) return false;
  if (!lastInfoFeed_.compare_exchange_strong(last, now)) return false;
  infoFed_ = true;
  return true;
}

void SetupPainter::DescribePaintedTexts(std::vector<platform::AccessibleItem>* items) const {
  platform::AccessibleItem status = statusItem_, progress = progressItem_;
  status.role = platform::AccessibleItem::Role::kLabel;
  progress.role = platform::AccessibleItem::Role::kProgressBar;
  status.live = progress.live = true;
  items->push_back(status);
  items->push_back(progress);
}

void SetupPainter::DrawControls(platform::Image* target) {
  if (!source_.paintControls) return;
  for (CommonCtrl* c : *source_.paintControls) c->Draw(target);
}

void SetupPainter::Publish(const platform::Image& frame, int height) {
  presentedKey_ = 0;
  startShown_ = false;
  source_.dialog->hwnd->Present(frame, 0, 0, W, height, 0, 0);
}

// The white page with its footer and controls; with the options panel open
// the panel's band below the page, and the real folder entry left out of
// the copy so the frame never covers it.
bool SetupPainter::PaintStart() {
  HideItem(&statusItem_);
  HideItem(&progressItem_);
  const platform::Rect window = source_.dialog->hwnd->GetWindowRect();
  const int height = std::clamp(window.Height(), 0, canvas_.Height());
  const bool panelOpen = source_.customToggle && source_.customToggle->IsChecked();
  content_.height = height;
  content_.AddText(panelOpen ? "options" : "");
  AddControlLooks();
  if (!FrameDue()) return false;
  // Without its picture the page is white.
  if (!pictures_->whitePage.pixels) platform::FillRect(canvas_, {0, 0, W, H}, kWhite);
  CopyPicture(canvas_, pictures_->whitePage, 0, 0);
  canvas_.MarkDirty();
  if (panelOpen) platform::FillRect(canvas_, {0, H, W, height}, kOptionsBand);
  platform::FillRect(canvas_, kFooterBand, kFooter);
  DrawControls(&canvas_);
  WindowHandle target = source_.dialog->hwnd;
  const CommonRect& e = source_.pathEditRect;
  presentedKey_ = 0;
  nextAreas_.clear();
  if (source_.paintControls) {
    for (CommonCtrl* c : *source_.paintControls) nextAreas_.push_back(DrawnArea(c));
  }
  if (startShown_ && !panelOpen && height == startHeight_ && controlEnds_.size() == startEnds_.size()) {
    // The window shows the start page with other looks of some controls:
    // only where those were and are now is presented.
    presentAreas_.clear();
    size_t from = 0, lastFrom = 0;
    for (size_t k = 0; k < controlEnds_.size(); ++k) {
      const std::string_view look(content_.controls.data() + from, controlEnds_[k] - from);
      const std::string_view last(startControls_.data() + lastFrom, startEnds_[k] - lastFrom);
      if (look != last) {
        presentAreas_.push_back(startAreas_[k]);
        presentAreas_.push_back(nextAreas_[k]);
      }
      from = controlEnds_[k];
      lastFrom = startEnds_[k];
    }
    target->PresentAreas(canvas_, presentAreas_);
  } else if (!panelOpen) {
    target->Present(canvas_, 0, 0, W, height, 0, 0);
  } else {
    target->Present(canvas_, 0, 0, W, e.top, 0, 0);
    target->Present(canvas_, 0, e.top, e.left, e.height, 0, e.top);
    target->Present(canvas_, e.right, e.top, W - e.right, e.height, e.right, e.top);
    target->Present(canvas_, 0, e.bottom, W, height - e.bottom, 0, e.bottom);
  }
  // With the options panel open the entry's place is left out: the window
  // does not show that frame whole.
  startShown_ = !panelOpen;
  startHeight_ = height;
  startControls_ = content_.controls;
  startEnds_ = controlEnds_;
  startAreas_.swap(nextAreas_);
  return true;
}

bool SetupPainter::PaintDownload(const SetupFiguresView& figures, const TransferSnapshot& transfer,
                                 bool haveTransfer) {
  const uint64_t received = haveTransfer ? transfer.received : 0;
  const uint64_t total = haveTransfer ? transfer.total : 0;
  const uint32_t now = Now();
  if (now - sampleTick_ > 1000 || currentSpeed_ == 0) {
    const uint32_t elapsed = now - sampleTick_;
    // No time has passed since the last sample: nothing to divide by yet.
    // A download started again counts from its own beginning.
    if (elapsed > 0) {
      const double gained = received > sampleBytes_ ? double(received - sampleBytes_) : 0.0;
      currentSpeed_ = uint64_t(gained / (double(elapsed) / 1000.0));
      sampleBytes_ = received;
      sampleTick_ = now;
    }
  }
  speedText_ = FormatByteSize(currentSpeed_) + "/s";
  const double percent = total > 0 ? double(received) * 100.0 / double(total) : 0.0;
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.0f%s", percent, "%");
  percentText_ = buffer;

  // The speed is sampled at every look, shown or not; the frame shows the
  // ring, the texts and the close button.
  const bool underWay = received > 0 && received < total;
  const std::string& status = underWay ? downloadingText_ : total != 0 ? checkingText_ : gatheringText_;
  content_.ringPercent = figures.ringPercent;
  content_.AddText(status);
  if (underWay) {
    content_.AddText(speedText_);
    content_.AddText(percentText_);
    ShowItem(&statusItem_, downloadingText_, {W / 2 - 150, H - 47, W / 2 + 150, H - 27}, -1);
    ShowItem(&progressItem_, percentText_, {W - 120, H - 47, W - 20, H - 27}, int(percent));
  } else {
    ShowItem(&statusItem_, status, {40, H - 47, W - 40, H - 27}, -1);
    HideItem(&progressItem_);
  }
  if (source_.closeButton) source_.closeButton->AppendLook(&content_.controls);
  if (!FrameDue()) return false;

  const Pictures& pictures = *pictures_;
  ComposeCircularProgress(frame_, pictures.whitePage, pictures.plainLogo, pictures.ringedLogo,
                          figures.ringPercent);
  if (underWay) {
    Text(frame_, speedText_, {20, H - 47, 120, H - 27}, dt::kSingleLine | dt::kVCenter | dt::kLeft, bodyFont_,
         accentColour_);
    Text(frame_, percentText_, {W - 120, H - 47, W - 20, H - 27}, dt::kSingleLine | dt::kVCenter | dt::kRight,
         bodyFont_, accentColour_);
    Text(frame_, downloadingText_, {W / 2 - 150, H - 47, W / 2 + 150, H - 27}, kSingleCentred, bodyFont_,
         accentColour_);
  } else {
    Text(frame_, status, {40, H - 47, W - 40, H - 27}, kSingleCentred, bodyFont_, accentColour_);
  }
  if (source_.closeButton) source_.closeButton->Draw(&frame_);
  Publish(frame_, H);
  return true;
}

// Shows the producer's next frame with the install percentage over it; with
// no frame ready the window keeps the last one. The ready buffer belongs to
// this painter until its flag is cleared, so the text is drawn on it and it
// is published from where it lies. A frame that shows what the window shows
// already (the still logo again) is handed back as it is.
bool SetupPainter::PaintProgressFrame(const SetupFiguresView& figures) {
  const int i = consumerIndex_;
  if (ready_[i].load(std::memory_order_acquire) != 1) return false;
  platform::Image& shown = exchange_[i];
  HideItem(&statusItem_);
  HideItem(&progressItem_);
  char buffer[16] = "";
  const bool ripple = figures.animationMode == kAnimationRipple;
  if (ripple) {
    const int percent = figures.installPermille / 10;
    std::snprintf(buffer, sizeof buffer, "%d%%", percent);
    ShowItem(&progressItem_, buffer, kPercentBox, percent);
    content_.installPercent = percent;
  }
  content_.animationMode = figures.animationMode;
  content_.producerFrame = composedKey_[i];
  AddControlLooks();
  const bool composed = FrameDue();
  if (composed) {
    platform::Rect percentArea;
    if (ripple) percentArea = DrawInstallPercent(&shown, buffer, titleFont_, composedReveal_[i], &installPercent_);
    DrawControls(&shown);
    RippleFrameMemory& memory = exchangeMemory_[i];
    NoteDrawnOver(&memory, ripple ? &percentArea : nullptr);
    if (ripple && presentedKey_ != 0 && composedAfter_[i] == presentedKey_) {
      // The window shows the animation frame before this one: only where
      // the two differ, and where this painter drew over either, is copied.
      presentAreas_.assign(exchangeChanged_[i].begin(), exchangeChanged_[i].end());
      presentAreas_.insert(presentAreas_.end(), memory.overdrawn.begin(), memory.overdrawn.end());
      if (lastOverdrawn_ != memory.overdrawn) {
        presentAreas_.insert(presentAreas_.end(), lastOverdrawn_.begin(), lastOverdrawn_.end());
      }
      source_.dialog->hwnd->PresentAreas(shown, presentAreas_);
      startShown_ = false;
    } else {
      Publish(shown, H);
    }
    presentedKey_ = ripple ? composedKey_[i] : 0;
    lastOverdrawn_.assign(memory.overdrawn.begin(), memory.overdrawn.end());
  }
  consumerIndex_ = i ^ 1;
  ready_[i].store(0, std::memory_order_release);
  {
    // Taken and let go so that a producer about to wait is already waiting.
    std::lock_guard<std::mutex> hold(exchangeLock_);
  }
  exchangeFreed_.notify_one();
  return composed;
}

// Where a control draws, with a margin: its rectangle, to which its caption
// and focus mark are clipped, or whole rows for a check box, whose label may
// be wider.
platform::Rect SetupPainter::DrawnArea(CommonCtrl* c) {
  constexpr int kMargin = 4;
  if (auto* box = dynamic_cast<CheckButtonCtrlEx*>(c)) {
    const int top = std::min({c->rect.top, c->rect.top + box->boxRect.dy, c->rect.top + box->labelRect.dy});
    const int bottom = std::max({c->rect.bottom, c->rect.top + box->boxRect.dy + box->boxRect.h,
                                 c->rect.top + box->labelRect.dy + box->labelRect.h});
    return {0, top - kMargin, W, bottom + kMargin};
  }
  return {c->rect.left - kMargin, c->rect.top - kMargin, c->rect.right + kMargin, c->rect.bottom + kMargin};
}

// Where the painter drew over an animation frame: where the percentage was
// drawn, with a margin, and where every visible control draws.
void SetupPainter::NoteDrawnOver(RippleFrameMemory* memory, const platform::Rect* percent) {
  constexpr int kMargin = 4;
  if (percent) {
    const platform::Rect& p = *percent;
    memory->overdrawn.push_back({p.left - kMargin, p.top - kMargin, p.right + kMargin, p.bottom + kMargin});
  }
  if (!source_.paintControls) return;
  for (CommonCtrl* c : *source_.paintControls) {
    if (c->IsVisible()) memory->overdrawn.push_back(DrawnArea(c));
  }
}

bool SetupPainter::PaintFinished() {
  HideItem(&statusItem_);
  HideItem(&progressItem_);
  AddControlLooks();
  if (!FrameDue()) return false;
  CopyPicture(startFrame_, pictures_->banner, 0, 0);
  startFrame_.MarkDirty();
  platform::FillRect(startFrame_, kFooterBand, kFooter);
  DrawControls(&startFrame_);
  Publish(startFrame_, H);
  return true;
}

bool SetupPainter::PaintFailed() {
  const std::string& message =
      source_.failureMessage && !source_.failureMessage->empty() ? *source_.failureMessage : failedText_;
  ShowItem(&statusItem_, message, {30, kLogoY + 80, W - 30, kLogoY + 160}, -1);
  HideItem(&progressItem_);
  content_.AddText(message);
  if (source_.installButton) source_.installButton->AppendLook(&content_.controls);
  if (source_.closeButton) source_.closeButton->AppendLook(&content_.controls);
  if (!FrameDue()) return false;
  platform::FillRect(frame_, {0, 0, W, H}, kWhite);
  CopyPicture(frame_, pictures_->greyLogo, kLogoX, kLogoY);
  frame_.MarkDirty();
  platform::FillRect(frame_, kFooterBand, kFooter);
  Text(frame_, message, {30, kLogoY + 80, W - 30, kLogoY + 160}, dt::kWordBreak | dt::kVCenter | dt::kCenter,
       bodyFont_, textColour_);
  if (source_.installButton) source_.installButton->Draw(&frame_);
  if (source_.closeButton) source_.closeButton->Draw(&frame_);
  Publish(frame_, H);
  return true;
}

void SetupPainter::StartRepaintThread() {
  if (repaint_.joinable() || !source_.figures) return;
  repaintRunning_ = true;
  repaint_ = std::thread([this] {
    while (!Stopping()) {
      Paint();
      SleepUnlessStopping(source_.figures->page.load() == PageProgress ? 10 : 200);
    }
    repaintRunning_ = false;
  });
}

void SetupPainter::StartProducer() {
  if (producerRunning_.load() || !initialised_ || !ripple_ || !ripple_->Ready()) return;
  if (producer_.joinable()) producer_.join();
  producerRunning_ = true;
  producer_ = std::thread([this] {
    Produce();
    producerRunning_ = false;
  });
}

// Composes frames for the progress page straight into the exchange buffer
// whose flag is clear and hands each over by setting the flag. Only the
// progress-frame painter clears flags, so while the download painter runs
// the producer waits with two frames ready.
void SetupPainter::Produce() {
  const SetupFigures& figures = *source_.figures;
  while (WaitForFreeExchange()) {
    // The frames follow the painters' scale: the free exchange buffer and
    // the animation tables are made again when it changed.
    const std::shared_ptr<const Pictures> pictures = CurrentPictures();
    const int scale = pictures->scale;
    platform::Image& target = exchange_[producerIndex_];
    if (target.Scale() != scale) {
      target = platform::Image(W, H, platform::Image::Format::kRgb24, scale);
      exchangeMemory_[producerIndex_].Forget();
    }
    if (ripple_->scale() != scale) {
      auto next = std::make_unique<RippleAnimation>(scale);
      if (next->Ready()) {
        next->SetRevealRadius(ripple_->revealRadius());
        // Every buffer the old animation composed is of the old scale: it
        // is made again, and its memory forgotten, before it is used.
        ripple_ = std::move(next);
      }
    }
    if (target.Empty() || ripple_->scale() != scale) {
      // No memory for this scale now; the window keeps its last frame.
      SleepUnlessStopping(10);
      continue;
    }
    const SetupFiguresView frame = SetupFiguresView::Of(figures);
    const int mode = frame.animationMode;
    if (mode == kAnimationStill) {
      // Every still frame of a scale shows the same.
      composedKey_[producerIndex_] = uint64_t(scale);
      exchangeMemory_[producerIndex_].Forget();
      ProduceStillFrame(target, *pictures);
    } else if (mode == kAnimationRipple) {
      ripple_->Compose(target, Now(), frame.installPermille, pictures->floatingLogo, pictures->banner,
                       &exchangeMemory_[producerIndex_], &exchangeChanged_[producerIndex_]);
      composedReveal_[producerIndex_] = ripple_->revealRadius();
      // The changes are named against the animation's frame before, the
      // last one this producer composed unless a still frame came between.
      composedAfter_[producerIndex_] = rippleFrames_ << 8;
      // Above every scale's still key: each animation frame is new.
      composedKey_[producerIndex_] = ++rippleFrames_ << 8;
    } else {
      // After the installation no page shows these frames.
      SleepUnlessStopping(10);
      continue;
    }
    ready_[producerIndex_].store(1, std::memory_order_release);
    producerIndex_ ^= 1;
  }
}

bool SetupPainter::ProducerEnded() const { return Stopping() || source_.figures->page.load() == PageFailed; }

// Waits until the next exchange buffer is free; false when the producer is
// to end. The painter wakes it when it frees a buffer; the timeout notices
// closing and the failed page.
bool SetupPainter::WaitForFreeExchange() {
  std::unique_lock<std::mutex> hold(exchangeLock_);
  while (!ProducerEnded()) {
    if (ready_[producerIndex_].load(std::memory_order_acquire) == 0) return true;
    exchangeFreed_.wait_for(hold, std::chrono::milliseconds(10));
  }
  return false;
}

void SetupPainter::ProduceStillFrame(platform::Image& target, const Pictures& pictures) {
  target.Flush();
  CopyPicture(target, pictures.whitePage, 0, 0);
  CopyPicture(target, pictures.plainLogo, kLogoX, kLogoY);
  target.MarkDirty();
  ++stillFrames_;
  SleepUnlessStopping(300);
  ripple_->ResetReveal();
}

void SetupPainter::Join() {
  WakeSleepers();
  if (repaint_.joinable()) repaint_.join();
  if (producer_.joinable()) producer_.join();
}

bool SetupPainter::StopWithin(int limitMs) {
  stop_ = true;
  {
    // Taken and let go so that a producer about to wait sees the stop.
    std::lock_guard<std::mutex> hold(exchangeLock_);
  }
  exchangeFreed_.notify_all();
  WakeSleepers();
  const uint32_t start = platform::TickCount();
  while ((repaintRunning_.load() || producerRunning_.load()) && platform::TickCount() - start < uint32_t(limitMs)) {
    platform::SleepMs(5);
  }
  if (repaintRunning_.load() || producerRunning_.load()) return false;
  Join();
  return true;
}

std::string SetupPainter::LastSpeedText() {
  if (!source_.dialog) return {};
  std::lock_guard<std::recursive_mutex> hold(source_.dialog->paintLock);
  return speedText_;
}

std::string SetupPainter::LastPercentText() {
  if (!source_.dialog) return {};
  std::lock_guard<std::recursive_mutex> hold(source_.dialog->paintLock);
  return percentText_;
}
