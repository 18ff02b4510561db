#pragma once
// The install worker: runs the download and the package installer on a
// thread of its own and hands what happened to the flow as events (through
// `post`, which queues them for the window thread). It owns the download
// engine and the progress channel; every wait in it ends at once on Stop.
//
// The window thread asks it for the transfer state (the painters, through
// ReadTransfer) and the package's progress (timer 101, through
// ReadInstallProgress); both read under the lock the worker closes them
// with, so nothing is read after it is gone.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "download/downloader.h"
#include "setup/install_flow.h"
#include "setup/run_record.h"
#include "skin/setup_painter.h"
#include "system/process.h"
#include "system/progress_channel.h"

// The worker's waits. Tests shorten them; the installer uses these.
struct WorkerTiming {
  int downloadPollMs = 1000;   // the poll of the engine
  int afterDownloadMs = 2000;  // pause once the engine has ended
  int beforePackageMs = 1000;  // pause before the package installer starts
  int packageGraceMs = 3000;   // SIGTERM → SIGKILL when the package is stopped
};

struct DownloadJob {
  std::string manifest;  // the manifest text
  std::string target;    // the package's path in Downloads
};

struct PackageJob {
  std::string package;  // the verified package
  PackageCommand command;
  bool elevationPrompt = false;  // not root: the start goes through a prompt
};

class InstallWorker {
 public:
  using Post = std::function<void(const FlowEvent& event)>;
  InstallWorker(RunRecord* record, SetupFigures* figures, WorkerTiming timing, Post post);
  ~InstallWorker();  // stops and joins
  InstallWorker(const InstallWorker&) = delete;
  InstallWorker& operator=(const InstallWorker&) = delete;

  // Each starts a job after the previous one has ended (the flow starts one
  // only after the last one's end event).
  void StartDownload(DownloadJob job);
  void StartPackage(PackageJob job);
  // Stops what runs: the download is given up, an open elevation prompt is
  // ended, a running package and everything it started are ended. No event
  // follows. Any thread.
  void Stop();
  // Waits for the job's thread and for the engines it gave up, at most until
  // `deadline`; true when all ended.
  bool Join(std::chrono::steady_clock::time_point deadline);
  bool stopped() const { return stopped_.load(); }

  // The transfer the painters show; false when no download runs. Any thread.
  bool ReadTransfer(bool segments, TransferSnapshot* out);
  // Reads the channel into the figures' install permille. Window thread.
  void ReadInstallProgress();
  // Why the last download failed on this machine's disk (error 0: it did
  // not). Any thread.
  LocalFailure localFailure() const;

 private:
  void Run(std::function<void()> job);
  void Download(const DownloadJob& job);
  void RunPackage(const PackageJob& job);
  bool Wait(int ms);  // false once stopped
  void DisposeLater(IDownloader* engine);
  void CloseChannel();

  RunRecord* record_;
  SetupFigures* figures_;
  WorkerTiming timing_;
  Post post_;

  std::atomic<bool> stopped_{false};
  std::mutex waitLock_;
  std::condition_variable wake_;
  std::thread thread_;
  std::atomic<bool> running_{false};

  std::mutex engineLock_;  // engine_ between the worker and the painters
  IDownloader* engine_ = nullptr;
  std::vector<std::thread> disposers_;  // worker thread; Join after the worker ended
  std::atomic<size_t> disposed_{0};

  std::mutex channelLock_;  // the channel between the worker and the timer
  ProgressChannel channel_;
  InstallProgress progress_;

  mutable std::mutex failureLock_;
  LocalFailure localFailure_;

  std::mutex processLock_;  // the running package between the worker and Stop
  platform::Process* process_ = nullptr;
};
