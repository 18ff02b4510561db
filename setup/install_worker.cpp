/*
 * Runs one job at a time on a worker thread, either a download or a package installation, and
 * reports its outcome through post_. Other threads see a job only through the shared figures, the
 * run record and the members guarded by locks. Stopping is final: stopped_ is never reset, so
 * later jobs do not start and running ones leave their waits early. A finished download engine is
 * handed to a disposer thread of its own, and Join or the destructor collects those threads once
 * the job's thread has ended.
 */
#include "setup/install_worker.h"

#include <cstdio>

#include "app/product_config.h"
#include "log/log.h"
#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/process.h"
#include "app/safety_messages.h"
#include "setup/download_report.h"
#include "system/files.h"

namespace {

// How long an idle engine may stay without an end event.
constexpr uint32_t kIdleEngineGraceMs = 30000;

}  // namespace

// The record and the figures are borrowed, so they must outlive the worker and its threads.
InstallWorker::InstallWorker(RunRecord* record, SetupFigures* figures, WorkerTiming timing, Post post)
    : record_(record), figures_(figures), timing_(timing), post_(std::move(post)) {}

// Stop comes first so that the join does not sit through a job's waits. An engine still held is
// taken out under the lock but deleted outside it, because its destructor may wait. Unlike Join,
// nothing here has a deadline.
InstallWorker::~InstallWorker() {
  Stop();
  if (thread_.joinable()) thread_.join();
  IDownloader* leftover = nullptr;
  {
    std::lock_guard<std::mutex> hold(engineLock_);
    std::swap(leftover, engine_);
  }
  delete leftover;
  for (std::thread& t : disposers_) {
    if (t.joinable()) t.join();
  }
  CloseChannel();
}

// Blocks the caller until the previous job's thread has ended. The stop flag is tested after that
// join, so a Stop arriving meanwhile still prevents the new job.
void InstallWorker::Run(std::function<void()> job) {
  if (thread_.joinable()) thread_.join();
  if (stopped_.load()) return;
  // Set before the thread exists; otherwise a Join right after the start could take the job for
  // ended.
  running_ = true;
  thread_ = std::thread([this, job = std::move(job)] {
    job();
    running_ = false;
  });
}

void InstallWorker::StartDownload(DownloadJob job) {
  Run([this, job = std::move(job)] { Download(job); });
}

void InstallWorker::StartPackage(PackageJob job) {
  Run([this, job = std::move(job)] { RunPackage(job); });
}

void InstallWorker::Stop() {
  {
    // The flag changes under the lock that Wait holds while testing it. Without that, a waiter
    // could test the flag, miss the notification and sleep its full time. The exchange makes a
    // second call return at once.
    std::lock_guard<std::mutex> hold(waitLock_);
    if (stopped_.exchange(true)) return;
  }
  wake_.notify_all();
  {
    // The lock keeps the worker from taking the engine away for disposal during this call.
    std::lock_guard<std::mutex> hold(engineLock_);
    if (engine_) engine_->Stop();
  }
}

// A thread join has no time limit, so the flag and the counter are polled every 10 ms and threads
// are joined only once their work is done. disposers_ is read after the job's thread was joined,
// because that thread appends to it. On false, the remaining threads are left to a later Join or
// the destructor.
bool InstallWorker::Join(std::chrono::steady_clock::time_point deadline) {
  while (running_.load() && std::chrono::steady_clock::now() < deadline) platform::SleepMs(10);
  if (running_.load()) return false;
  if (thread_.joinable()) thread_.join();
  // Engines given up by earlier jobs end their transfers on their own threads.
  while (disposed_.load() < disposers_.size() && std::chrono::steady_clock::now() < deadline) platform::SleepMs(10);
  if (disposed_.load() < disposers_.size()) return false;
  for (std::thread& t : disposers_) {
    if (t.joinable()) t.join();
  }
  return true;
}

bool InstallWorker::Wait(int ms) {
  std::unique_lock<std::mutex> hold(waitLock_);
  // wait_for gives the predicate's value, so true from here means the whole time passed without a
  // stop. An early wake-up without a stop just continues the wait.
  return !wake_.wait_for(hold, std::chrono::milliseconds(ms), [this] { return stopped_.load(); });
}

// The lock is held for the whole read, and the worker clears engine_ under the same lock before
// disposing of the engine, so it cannot disappear halfway. With `segments` false the rows stay
// empty, but the speed is still summed over the running segments.
bool InstallWorker::ReadTransfer(bool segments, TransferSnapshot* out) {
  std::lock_guard<std::mutex> hold(engineLock_);
  if (!engine_) return false;
  DownloadInfo info;
  if (engine_->GetInfo(&info) != 0) return false;
  out->received = info.downloaded;
  out->total = info.size;
  out->speed = 0;
  out->segments.clear();
  for (const DownloadItem& item : info.items) {
    if (item.state.load() == kSegmentRunning) out->speed += item.speed.load();
    if (!segments) continue;
    InfoViewSegment row;
    row.number = item.id;
    row.start = static_cast<int64_t>(item.start);
    row.end = static_cast<int64_t>(item.end.load());
    row.current = static_cast<int64_t>(item.pos.load());
    row.speed = item.speed.load();
    // Loaded once, so the row's flag and its status name agree even if the segment changes state
    // meanwhile.
    const int state = item.state.load();
    row.transferring = state == kSegmentRunning;
    row.statusName = SegmentStateName(state);
    row.url = item.url;
    out->segments.push_back(std::move(row));
  }
  out->usingCdn = engine_->IsUsingCdn();
  return true;
}

void InstallWorker::ReadInstallProgress() {
  std::lock_guard<std::mutex> hold(channelLock_);
  if (!channel_.IsOpen()) return;
  // progress_ carries over from one call to the next, and the figure changes only when the text
  // was applied.
  if (ApplyProgressText(channel_.ReadProgressChannel(), &progress_)) figures_->installPermille = progress_.permille;
}

LocalFailure InstallWorker::localFailure() const {
  std::lock_guard<std::mutex> hold(failureLock_);
  return localFailure_;
}

void InstallWorker::CloseChannel() {
  std::lock_guard<std::mutex> hold(channelLock_);
  channel_.CloseProgressChannel();
}

void InstallWorker::DisposeLater(IDownloader* engine) {
  if (!engine) return;
  // The engine's destructor may wait for its transfers; neither the window
  // nor the next job waits for it.
  disposers_.emplace_back([this, engine] {
    delete engine;
    // Counted after the delete has returned, so Join can compare the counter with the number of
    // disposers.
    ++disposed_;
  });
}

// ---- download ----

void InstallWorker::Download(const DownloadJob& job) {
  // The download job: create an engine, publish it for painters and Stop, start it, poll until it
  // ends, then collect the results, withdraw the engine and post the outcome.
  InstallStats* stats = record_->stats();
  if (stats) stats->MarkInstallClicked();
  ExitFacts& facts = record_->facts();

  IDownloader* engine = nullptr;
  if (!CreateDownloader(&engine) || !engine) {
    LogMessage("SetupDlg::DoInstall pDownload = NULL.\n");
    post_({FlowEventKind::kDownloadEnded, false});
    return;
  }
  {
    std::lock_guard<std::mutex> hold(engineLock_);
    engine_ = engine;
  }
  if (stats) stats->OnDownloadStart();
  facts.downloadEnded = false;
  figures_->ringPercent = 0;
  figures_->downloadFinished = false;
  figures_->installPermille = 0;
  std::atomic<bool> ended{false};
  engine->SetCallback([this, &ended](int event, intptr_t value1, intptr_t value2) {
    switch (event) {
      case kEventProgress: {
        const uint64_t done = static_cast<uint64_t>(value1), total = static_cast<uint64_t>(value2);
        // Doubles keep done * 100 from overflowing. The result is cut, not rounded: 199 of 200
        // gives 99. An unknown total of 0 gives 0.
        const int percent = total ? static_cast<int>(static_cast<double>(done) * 100.0 / static_cast<double>(total)) : 0;
        figures_->ringPercent = percent;
        char line[64];
        std::snprintf(line, sizeof line, "Current Download Pos : %d.\n", percent);
        platform::DebugOutput(line);
        break;
      }
      case kEventFailed:
        ended = true;
        std::fputs("\nDownload Failed!!\n", stdout);
        break;
      case kEventFinished:
        std::fputs("\nDownload Finish!!\n", stdout);
        // Set before `ended`, so the figure is in place when the loop notices the end.
        figures_->downloadFinished = true;
        ended = true;
        break;
      default:
        break;
    }
    return 1;
  });

  if (job.manifest.empty()) {
    post_({FlowEventKind::kDownloadEnded, false});
    return;
  }
  engine->StartFromManifestText(job.manifest.data(), job.manifest.size(), job.target.c_str());

  TransferMeter meter;
  meter.Restart(platform::TickCount(), 0);
  uint32_t idleSince = 0;
  // Both conditions are needed: the end event can arrive while the engine is still busy, and the
  // engine can be idle before its event has come.
  while (engine->IsDownloading() || !ended.load()) {
    if (!Wait(timing_.downloadPollMs)) {
      // `ended` stays false here, so the record does not show a finished download and the end
      // statistics are skipped.
      engine->Stop();  // given up: the window is closing
      break;
    }
    DownloadInfo info;
    if (stats && engine->GetInfo(&info) == 0) {
      const TransferMeter::Figures f = meter.Sample(platform::TickCount(), info.downloaded);
      const int percent = info.size ? static_cast<int>(static_cast<double>(info.downloaded) * 100.0 /
                                                       static_cast<double>(info.size))
                                    : 0;
      // Speeds are capped at INT32_MAX before the cast, as a larger value would not fit an int.
      stats->OnProgress(percent, static_cast<int>(std::min<uint64_t>(f.speed, INT32_MAX)),
                        static_cast<int>(std::min<uint64_t>(f.average, INT32_MAX)), engine->IsUsingCdn());
    }
    // An engine that has gone idle without reporting an end would hold the
    // window on the progress page for good: after a grace period the
    // download counts as failed.
    if (engine->IsDownloading() || ended.load()) {
      // Any activity clears the mark, so the grace period must be one unbroken idle stretch.
      idleSince = 0;
    } else if (idleSince == 0) {
      idleSince = platform::TickCount();
    } else if (platform::TickCount() - idleSince > kIdleEngineGraceMs) {
      LogMessage("Download engine went idle without an end; the download counts as failed.");
      ended = true;
    }
  }
  facts.downloadEnded = ended.load();
  Wait(timing_.afterDownloadMs);

  const int status = engine->GetStatus();
  const LocalFailure local = engine->GetLocalFailure();
  {
    std::lock_guard<std::mutex> hold(failureLock_);
    // Kept as a copy, since the engine is gone by the time localFailure() is asked.
    localFailure_ = local;
  }
  LogMessage("Download Finish Result : %s(%d).\n", status == kStatusFinished ? "succeed" : "failed", status);
  if (stats && ended.load()) stats->OnDownloadEnd(CollectDownloadFacts(*engine));
  engine->Stop();
  {
    std::lock_guard<std::mutex> hold(engineLock_);
    // From here neither painters nor Stop can reach the engine, which must hold before it goes to
    // a disposer.
    engine_ = nullptr;
  }
  // The callback refers to the local `ended`, and the engine may live longer than this call, so it
  // gets an empty callback first.
  engine->SetCallback(DownloadCallback());
  DisposeLater(engine);
  std::remove((job.target + ".cfg").c_str());

  if (stopped_.load()) return;
  // A finished status alone is not enough; the file must also be there.
  const bool ok = status == kStatusFinished && PathExists(job.target);
  LogMessage(ok ? "Begin install...\n" : "Download Failed. Show retry.\n");
  FlowEvent result(FlowEventKind::kDownloadEnded, ok);
  // A full or failing disk here is no mirror's fault: the page says so.
  if (!ok && local.error != 0) {
    result.failureText = local.error == DiskFullError ? kTextDiskFull : kTextLocalWriteFailed;
    LogMessage("The download failed on this machine: %s.", LocalFailureText(local).c_str());
  }
  post_(result);
}

// ---- package ----

void InstallWorker::RunPackage(const PackageJob& job) {
  // The package job: prepare the channel, start the installer, then watch it until it exits or the
  // worker is stopped. The result of the start is sorted with stopping first, so no event is
  // posted once the window is closing.
  RunRecord& record = *record_;
  ElevationFlags& elevation = record.elevation();
  if (!Wait(timing_.beforePackageMs)) return;
  {
    std::lock_guard<std::mutex> hold(channelLock_);
    // After a refused prompt the channel stays open, and the next try uses it again. The progress
    // is reset in either case, so an earlier run's value is not carried over.
    if (!channel_.IsOpen()) channel_.CreateProgressChannel(job.command.channelName);
    progress_ = InstallProgress{};
  }
  figures_->installPermille = 0;
  if (InstallStats* stats = record.stats()) stats->OnInstallStart();
  // This flag and requestReturned enclose the call, so a record with only the first one set shows
  // that the prompt was still open.
  if (job.elevationPrompt) elevation.requested = true;
  platform::Process process;
  const int result =
      StartPackageInstaller(job.package, job.command, &process, [this] { return stopped_.load(); });
  if (job.elevationPrompt) elevation.requestReturned = true;
  if (result == platform::kElevationAbandoned || stopped_.load()) {
    // Closed while the prompt was open: the prompt was ended; a package
    // that got started all the same is ended too.
    LogMessage("The installation was not started: the installer is closing.");
    if (process.valid()) process.EndGroup(timing_.packageGraceMs);
    CloseChannel();
    return;
  }
  if (result == platform::kElevationCancelled) {
    if (job.elevationPrompt) {
      elevation.refused = true;
      elevation.installerStarted = false;
    }
    post_({FlowEventKind::kElevationRefused});
    return;
  }
  if (result != 0) {
    CloseChannel();
    FlowEvent failed{FlowEventKind::kPackageStartFailed};
    failed.code = result;
    if (result == platform::kElevationUnavailable) {
      failed.failureText = kTextNoAdministratorPrompt;
    } else if (result == kHandoverVerifyFailed || result == kHandoverPackageRefused) {
      failed.failureText = kTextPackageCheckFailed;
    }
    post_(failed);
    return;
  }
  if (job.elevationPrompt) elevation.installerStarted = true;
  {
    std::lock_guard<std::mutex> hold(processLock_);
    process_ = &process;
  }
  post_({FlowEventKind::kPackageStarted});
  int exitCode = 0;
  while (!process.TryWait(&exitCode)) {
    // The wait serves as both the polling interval and the stop test, so a stop is noticed without
    // waiting out the 100 ms.
    if (!Wait(100)) {
      LogMessage("The installer is closing: the package is stopped.");
      exitCode = process.EndGroup(timing_.packageGraceMs);
      LogMessage("The package was stopped (%d).", exitCode);
      break;
    }
  }
  {
    std::lock_guard<std::mutex> hold(processLock_);
    process_ = nullptr;
  }
  // Closed before the final figure is set, so a late timer read cannot replace the 1000 below with
  // an older value.
  CloseChannel();
  if (stopped_.load()) return;
  LogMessage("The package ended with exit code %d.", exitCode);
  if (exitCode == 0) {
    figures_->installPermille = 1000;
    platform::SleepMs(200);  // the full ring shows
  }
  FlowEvent ended{FlowEventKind::kPackageEnded};
  ended.code = exitCode;
  post_(ended);
}
