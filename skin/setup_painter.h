#pragma once
// The setup window's painters and its two animation threads. The window
// (and the controller behind it) only sets numbers and switches pages; every
// frame is composed here, off the window thread, and published to the
// window with one Present.
//
// Threads: Paint() runs on the window thread and on the repaint thread; the
// painters are serialised by the dialog's paintLock, which is also held while
// controls are read. The producer thread composes progress frames into two
// exchange buffers handed to the progress-frame painter by `ready` flags
// (stored with release after the frame is complete, read with acquire before
// it is used); it never takes paintLock. Nothing is allocated per frame:
// every pixel buffer is made by Init.
//
// Frames are composed at the window's scale (device pixels per window
// pixel) with the pictures drawn for it. When the window's scale changes
// (it moved to a screen of another density) the next Paint loads the
// pictures for the new scale and makes its buffers again; the producer
// follows with each exchange buffer while it owns it and with its animation
// tables. The pictures are shared between the painters and the producer as
// one immutable set, swapped under a lock of its own.
//
// A frame is composed only when what it shows changed (skin/frame_schedule.h):
// each Paint gathers what its page would show (figures, painted texts,
// controls' looks, the producer frame) and composes and publishes only when
// that differs from the last composed frame. The producer composes while an
// animation runs; its still frames all show the same.
//
// The painters only read: figures, controls and the failure message. The
// window's readTransfer is called without paintLock held, from the painting
// threads; it must not wait for the window thread, which may be waiting in
// Join.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "skin/bm_data.h"
#include "skin/common_ctrl.h"
#include "skin/frame_schedule.h"
#include "skin/info_view.h"
#include "skin/ripple.h"
#include "skin/setup_pages.h"

// The figures the controller writes and the painters read; plain atomics,
// so a torn combination only affects one frame.
struct SetupFigures {
  std::atomic<int> page{PageStart};                  // SetupPage
  std::atomic<int> ringPercent{0};                   // download percentage 0..100
  std::atomic<int> installPermille{0};               // package installation 0..1000
  std::atomic<int> animationMode{kAnimationStill};   // AnimationMode
  std::atomic<bool> downloadFinished{false};
  std::atomic<bool> closing{false};  // ends the repaint and producer threads
};

// The figures as one frame sees them: read once at the frame's start, so a
// frame never mixes two pages or two modes.
struct SetupFiguresView {
  int page = PageStart;
  int ringPercent = 0;
  int installPermille = 0;
  int animationMode = kAnimationStill;
  bool downloadFinished = false;

  static SetupFiguresView Of(const SetupFigures& figures) {
    SetupFiguresView view;
    view.page = figures.page.load();
    view.ringPercent = figures.ringPercent.load();
    view.installPermille = figures.installPermille.load();
    view.animationMode = figures.animationMode.load();
    view.downloadFinished = figures.downloadFinished.load();
    return view;
  }
};

// The transfer state the download painter shows, read from the downloader.
struct TransferSnapshot {
  uint64_t received = 0;  // D
  uint64_t total = 0;     // T
  uint64_t speed = 0;     // S: sum of the running segments' speeds
  bool usingCdn = false;
  std::vector<InfoViewSegment> segments;  // filled only when asked for
};

// What the painters read of the window. Pointers stay valid for the
// painter's life; controls are read only under dialog->paintLock.
struct SetupPaintSource {
  CommonDlg* dialog = nullptr;  // hwnd, paintLock
  const std::vector<CommonCtrl*>* paintControls = nullptr;
  CommonCtrl* closeButton = nullptr;
  CommonCtrl* installButton = nullptr;
  CommonCtrl* statusLabel = nullptr;
  CheckButtonCtrl* customToggle = nullptr;  // checked: the options panel is open
  CommonRect pathEditRect;                  // the real entry; never painted over
  const SetupFigures* figures = nullptr;  // read only: the painters never write it
  // Reads the downloader's state; false when no download runs. `segments`
  // asks for the per-segment rows as well. Any thread.
  std::function<bool(bool segments, TransferSnapshot* out)> readTransfer;
  // The failed page's message; empty: the download-failed text. Read under
  // dialog->paintLock.
  const std::string* failureMessage = nullptr;
  // Milliseconds of a steady clock for the speed sample and the rings;
  // empty: platform::TickCount. Tests give a clock they move by hand.
  std::function<uint32_t()> tick;
};

// Draws the install percentage `text` over a ripple frame whose banner disc
// has `revealRadius`, white and centred on the disc; while the disc does not
// yet lie under the whole text, the glyphs get a dark outline so the text
// reads the same from the first frame. Returns a rectangle (window pixels)
// that holds every pixel it drew. `measured`, when given, keeps the text's
// measured extent from call to call, so an unchanged text is not measured
// again.
struct MeasuredText {
  std::string text;
  FontHandle font = nullptr;
  platform::Rect extent;
};
platform::Rect DrawInstallPercent(platform::Image* frame, const std::string& text, FontHandle font,
                                  int revealRadius, MeasuredText* measured = nullptr);

class SetupPainter {
 public:
  explicit SetupPainter(const SetupPaintSource& source);
  ~SetupPainter();  // stops and joins both threads
  SetupPainter(const SetupPainter&) = delete;
  SetupPainter& operator=(const SetupPainter&) = delete;

  // Loads the pictures, fonts and tables. Window thread, once, before the
  // first Paint.
  void Init();
  // Paints the current page and publishes the frame when what it shows
  // changed since the last frame composed. Any thread.
  void Paint();
  // Looks for a change every 10 ms on the progress page and every 200 ms
  // on the others until figures->closing is set, and paints what changed.
  void StartRepaintThread();
  // Starts the producer thread; a call while it runs does nothing. The
  // producer ends on the failed page, and a call after that (the retried
  // download) starts it again.
  void StartProducer();
  // Waits for both threads after figures->closing was set. Call it without
  // holding paintLock: the repaint thread may be waiting for it.
  void Join();
  // Ends both threads and waits for them at most `limitMs`: for a window
  // thread that may itself hold paintLock (the display went away in the
  // middle of its work). Joins them when they ended in time; false when not.
  bool StopWithin(int limitMs);
  // Whether the producer thread runs (it ends on the failed page).
  bool ProducerRunning() const { return producerRunning_.load(); }
  // How many still frames the producer has composed so far.
  int StillFramesProduced() const { return stillFrames_.load(); }
  // How many frames the painters have composed and published so far. Any
  // thread.
  uint64_t FramesComposed() const { return framesComposed_.load(); }
  // The scale frames are composed at now. Any thread.
  int FrameScale() const { return frameScale_.load(); }

  // The texts the last frame showed outside any control, as assistive
  // technology reads them: the page's status line (a label) and the
  // percentage (a progress bar); hidden where the page shows none. Under
  // the dialog's paintLock.
  void DescribePaintedTexts(std::vector<platform::AccessibleItem>* items) const;

  // The speed text ("%s/s") and percentage text ("%.0f%%") of the last
  // download frame, for the log; empty before the first. Any thread.
  std::string LastSpeedText();
  std::string LastPercentText();

 private:
  // The pictures of one scale; never changed once made.
  struct Pictures {
    int scale = 1;
    BMData whitePage;     // 191
    BMData plainLogo;     // 190
    BMData floatingLogo;  // 132
    BMData ringedLogo;    // 183
    BMData greyLogo;      // 182
    BMData banner;        // 185
  };
  static std::shared_ptr<const Pictures> LoadPictures(int scale);
  // Loads the pictures for `scale` and makes the painters' buffers at it;
  // false when memory was missing. Under paintLock.
  bool TakeScale(int scale);
  std::shared_ptr<const Pictures> CurrentPictures();
  uint32_t Now() const;
  // True for the one caller that may feed the information view now.
  bool ClaimInfoFeed(uint32_t now);
  // Each page painter fills content_ with what its frame would show and
  // composes and publishes the frame only when the schedule asks for it;
  // true when it did. Under paintLock.
  bool PaintStart();
  bool PaintDownload(const SetupFiguresView& figures, const TransferSnapshot& transfer, bool haveTransfer);
  bool PaintProgressFrame(const SetupFiguresView& figures);
  bool PaintFinished();
  bool PaintFailed();
  // Starts content_ for the page; the looks of every painted control.
  void BeginContent(const SetupFiguresView& figures);
  void AddControlLooks();
  // Asks the schedule; when a frame is due, records that it is composed
  // (the caller composes it before it lets paintLock go).
  bool FrameDue();
  // Tells the producer where this painter drew over an animation frame.
  void NoteDrawnOver(RippleFrameMemory* memory, const platform::Rect* percent);
  // Where a control draws (window pixels, with a margin).
  static platform::Rect DrawnArea(CommonCtrl* c);
  void DrawControls(platform::Image* target);
  void Publish(const platform::Image& frame, int height);
  void Produce();
  bool ProducerEnded() const;
  bool WaitForFreeExchange();
  void ProduceStillFrame(platform::Image& target, const Pictures& pictures);
  bool Stopping() const;
  void SleepUnlessStopping(uint32_t ms);

  SetupPaintSource source_;
  std::atomic<bool> initialised_{false};

  // Pictures of the frame scale: replaced whole by TakeScale (under
  // paintLock and picturesLock_), read by the painters under paintLock and
  // by the producer through a copy of the pointer taken under picturesLock_.
  std::shared_ptr<const Pictures> pictures_;
  std::mutex picturesLock_;
  std::atomic<int> frameScale_{1};

  // Fonts and colours; read-only after Init.
  FontHandle titleFont_ = nullptr;
  FontHandle bodyFont_ = nullptr;
  Colour accentColour_ = 0;
  Colour textColour_ = 0;
  std::string failedText_;       // 45, naming the configured site
  std::string downloadingText_;  // 54
  std::string checkingText_;     // 48
  std::string gatheringText_;    // 49

  // Painters' state, under paintLock.
  platform::Image frame_;       // download and failed pages
  platform::Image startFrame_;  // the finished page
  platform::Image canvas_;      // the start page with the options panel below it
  int consumerIndex_ = 0;
  uint32_t sampleTick_ = 0;
  uint64_t sampleBytes_ = 0;
  uint64_t currentSpeed_ = 0;
  std::string speedText_;
  std::string percentText_;
  MeasuredText installPercent_;  // the percentage over the animation
  platform::AccessibleItem statusItem_;    // the page's status line
  platform::AccessibleItem progressItem_;  // the percentage
  std::atomic<uint32_t> lastInfoFeed_{0};
  std::atomic<bool> infoFed_{false};
  FrameContent content_;     // what the frame being painted would show
  FrameSchedule schedule_;   // what the last composed frame showed
  FrameContent described_;   // what the last description for assistive technology was made of
  // The animation frame the window shows (its composedKey_), 0 when it
  // shows anything else; where the painter drew over it; the areas of the
  // next frame to present.
  uint64_t presentedKey_ = 0;
  std::vector<platform::Rect> lastOverdrawn_;
  std::vector<platform::Rect> presentAreas_;
  // Where each control's look ends in content_.controls.
  std::vector<size_t> controlEnds_;
  // The start page frame the window shows whole (startShown_): its height,
  // its controls' looks (each ending at startEnds_) and where each drew.
  bool startShown_ = false;
  int startHeight_ = 0;
  std::string startControls_;
  std::vector<size_t> startEnds_;
  std::vector<platform::Rect> startAreas_, nextAreas_;
  std::atomic<uint64_t> framesComposed_{0};

  // Producer's state.
  std::unique_ptr<RippleAnimation> ripple_;  // at the scale of the frames it makes
  int producerIndex_ = 0;
  uint64_t rippleFrames_ = 0;

  // The hand-over between the producer and the progress-frame painter: a
  // buffer is the producer's while its flag is 0 and the painter's while it
  // is 1. The lock and condition only wake a waiting producer.
  platform::Image exchange_[2];
  std::atomic<int> ready_[2] = {0, 0};
  // The banner disc's radius each exchange buffer was composed with (written
  // by the producer before it sets the buffer's flag).
  int composedReveal_[2] = {0, 0};
  // What each exchange buffer shows (FrameContent::producerFrame), written
  // with composedReveal_.
  uint64_t composedKey_[2] = {0, 0};
  // The key of the animation frame each buffer's changes are named against,
  // and those changes (window pixels), written with composedKey_.
  uint64_t composedAfter_[2] = {0, 0};
  std::vector<platform::Rect> exchangeChanged_[2];
  // What each buffer holds of its last animation frame, and where the
  // painter drew over it since; handed over with the buffer.
  RippleFrameMemory exchangeMemory_[2];
  std::mutex exchangeLock_;
  std::condition_variable exchangeFreed_;

  // Wakes the threads' sleeps when they are to end.
  std::mutex sleepLock_;
  std::condition_variable sleepWake_;
  void WakeSleepers();

  std::atomic<bool> stop_{false};
  std::atomic<bool> producerRunning_{false};
  std::atomic<bool> repaintRunning_{false};
  std::atomic<int> stillFrames_{0};
  std::thread repaint_;
  std::thread producer_;
};
