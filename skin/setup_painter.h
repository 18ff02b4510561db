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
// (stored with release after the copy, read with acquire before it).

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "skin/common_ctrl.h"
#include "skin/info_view.h"

// The figures the controller writes and the painters read; plain atomics,
// so a torn combination only affects one frame.
struct SetupFigures {
  std::atomic<int> page{0};             // 0 start, 1 progress, 2 finished, 3 failed
  std::atomic<int> ringPercent{0};      // download percentage 0..100
  std::atomic<int> installPermille{0};  // package installation 0..1000
  std::atomic<int> animationMode{4};    // 4 still logo, 1 ripple and reveal, 3 after installation
  std::atomic<bool> downloadFinished{false};
  std::atomic<bool> closing{false};     // ends the repaint and producer threads
  std::atomic<uint32_t> downloadStartTick{0};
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
  SetupFigures* figures = nullptr;
  // Reads the downloader's state; false when no download runs. `segments`
  // asks for the per-segment rows as well. Any thread.
  std::function<bool(bool segments, TransferSnapshot* out)> readTransfer;
  // Hands the download page's figures to the statistics record: percentage,
  // current speed, average speed since the download started (bytes/s) and
  // the content-delivery flag.
  std::function<void(int percent, uint64_t speed, uint64_t averageSpeed, bool usingCdn)> recordProgress;
  // Switches the window's controls to the progress look (the still frame
  // asks for it).
  std::function<void()> enterProgressPage;
};

class SetupPainter {
 public:
  explicit SetupPainter(const SetupPaintSource& source);
  ~SetupPainter();  // stops and joins both threads
  SetupPainter(const SetupPainter&) = delete;
  SetupPainter& operator=(const SetupPainter&) = delete;

  // Loads the pictures, fonts and tables. Window thread, once, before the
  // first Paint.
  void Init();
  // Paints the current page and publishes the frame. Any thread.
  void Paint();
  // Repaints every 10 ms on the progress page and every 200 ms on the
  // others until figures->closing is set.
  void StartRepaintThread();
  // Starts the producer thread; a second call does nothing.
  void StartProducer();
  // Waits for both threads after figures->closing was set.
  void Join();

 private:
  SetupPaintSource source_;
  std::thread repaint_;
  std::thread producer_;
  std::atomic<bool> producerStarted_{false};
};
