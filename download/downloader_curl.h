#pragma once
// DownloaderCurl: the segmented, mirror-ranking downloader over libcurl.
//
// The package is written under a partial name (the target path + ".part")
// and takes the target's name only once it is verified, so the target path
// holds the package exactly when the status is kStatusFinished. The partial file is
// locked (flock) while a download writes it: a second installer of the same
// target waits, and a download that was interrupted resumes from every chunk
// whose digest matches.
//
// Threads: the manifest thread (loading, start), one per mirror probe (a
// probe that answers late joins a running download), one thread per
// segment blocked in its transfer, and the dispatcher, which hands the
// scheduler (download/scheduler.h) what the segments did and carries out
// what it decides: it runs at once when a segment ends or a chunk fails its
// digest, when the scheduler asked to look again (a rest ends, a segment
// would be stalled), and every 2 s. Locks, outermost first:
//   - schedLock_: the scheduler (the sources' health, the work waiting for
//     a source, its record of the segments);
//   - fileLock_ ("Download_File", shared with other installers of the user):
//     every write into the package file, the end-of-download check, the
//     end of a segment's transfer (its state and `transferring` change
//     together) and a dispatcher pass from the facts it gathers through its
//     last action, so that positions hold still while it decides;
//   - stateLock_: the texts and lists read by the getters;
//   - itemsLock_: the structure of `items` only (insert, walk snapshots);
//     segments are never removed while a download lives, and are held by
//     shared pointers, so a walk works on a stable snapshot;
//   - reportsLock_: chunks found bad by the segment threads.
// Per-segment `pos`, `end`, `state`, ticks and speed are atomics.

#include <condition_variable>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "download/chunk_ledger.h"
#include "download/downloader.h"
#include "download/partial_file.h"
#include "download/probe_round.h"
#include "download/scheduler.h"
#include "download/segment_plan.h"
#include "download/xml_parse.h"
#include "platform/named_lock.h"

// The most a text answer of a mirror may hold; the capacity probe allows
// far less (a few KiB).
inline constexpr size_t kHttpTextMax = 64 * 1024;

class DownloaderCurl : public IDownloader {
 public:
  DownloaderCurl();
  ~DownloaderCurl() override;

  // A start while an earlier download of this object still runs stops that
  // one first (without an event for it).
  HRESULT StartFromManifestText(const char* text, size_t length, const char* targetPath) override;
  HRESULT StartFromManifestUrl(const char* url, const char* targetPath) override;
  HRESULT LoadManifestFile(const std::string& path, const char* targetPath) override;
  HRESULT BeginDownload(const DownloadConfig& siItem) override;
  void Stop() override;
  bool IsDownloading() const override { return status_ == kStatusRunning; }
  HRESULT SetCallback(const DownloadCallback& callback) override;
  HRESULT GetInfo(DownloadInfo* info) const override;
  int GetStatus() const override { return status_; }
  void SetProxy(const ProxySettings& proxy) override;
  bool IsUsingCdn() const override { return usingCdn_; }
  int GetErrorCode() const override { return errorCode_; }
  std::string GetErrorName() const override { return DownloadErrorName(errorCode_); }
  std::string GetLastFailedUrl() const override;
  std::string GetLastRepairUrl() const override;
  int GetLastCurlResult() const override { return lastCurlResult_; }
  std::vector<UrlCfg> GetCheckedUrls() const override;
  std::vector<UrlCfg> GetSelectedUrls() const override;
  double GetCdnDownloadedKB() const override;
  std::vector<std::pair<std::string, uint64_t>> GetDownloadedKBPerHost() const override;
  std::vector<CdnSwitch> GetCdnSwitches() const override;
  LocalFailure GetLocalFailure() const override;

  // Manifest fetched by StartFromManifestUrl (its transfer record).
  virtual HRESULT OnManifestDownloaded(DownloadItem* item);
  // Parses the manifest text and runs ReadManifest; a negative result ends
  // the start as failed (kStatusFailed, event 4 with 0, 0).
  virtual HRESULT LoadManifestText(const char* text, size_t length);
  virtual HRESULT ReadManifest(IXMLParse* document, const char* targetPath);
  // Probes and ranks the mirrors of `siItem` (fills their probe fields).
  virtual HRESULT CheckDownload(DownloadConfig& siItem);
  virtual HRESULT InitDownload();
  virtual HRESULT BeginDownloadItem(DownloadItem* pItem);

  // Mirror probes and URL choice.
  static bool IsCdnUrl(const std::string& url);
  static std::string GetHost(const std::string& url);
  bool CheckPing(const std::string& url, uint32_t* ms);
  uint64_t GetDownloadFileLenth(const UrlCfg& cfg);
  bool GetNetworkNotFull(const std::string& url);
  // The body, or "error" (failed transfer, or a body over `limit` bytes or a
  // header block over platform::kHeaderBlockMax, logged as that source's
  // error).
  std::string HttpGetText(const std::string& url, size_t limit = kHttpTextMax);
  // The URL of the fastest usable segment other than `avoid`, or "".
  std::string GetBestURL(const std::string& avoid);

  // 1 verified, 0 not verified (repairs of the bad chunks are queued),
  // E_FAIL unreadable.
  int CheckHash();
  // Queues bytes first..last (inclusive) to be fetched again; E_INVALIDARG
  // when no source is left for them.
  HRESULT RepairData(uint64_t first, uint64_t last);

  // Called by each segment thread when its transfer has returned, `complete`
  // when it wrote its whole range.
  void CheckFinish(DownloadItem* pItem, bool complete);

  struct Transfer;  // one libcurl transfer of a segment
  // The segment writer: checks the response, then writes the block at its
  // offset, cut at the segment's `end`. Returns the bytes taken.
  size_t WriteBlock(Transfer* t, const char* data, size_t length);
  // Digests the chunks the segment's last block completed, outside the file
  // lock, and reports those that differ from the manifest.
  void DigestCompletedChunks(Transfer* t);

 private:
  using ItemPtr = std::shared_ptr<DownloadItem>;

  void ResetForStart(const char* targetPath);
  // Stops an earlier download of this object and waits for all its threads.
  void JoinPrevious();
  void Notify(int event, intptr_t value1, intptr_t value2);
  // The one way the download's status changes: from one of `from` to `to`,
  // logged "A => B (why)"; false when the status was none of `from`.
  bool MoveStatus(std::initializer_list<int> from, int to, const char* why);
  // The status is one of the ends (finished, failed, configuration error).
  bool Ended() const;
  // The one way a start ends: moves the status from running (or idle, for
  // a download begun without a start call) to `status`, sets the error
  // (error < 0 keeps it) and reports event 5 (kStatusFinished) or 4, once
  // per start and never after Stop.
  void EndDownload(int status, int error, intptr_t value1, intptr_t value2);
  void FailStart(int status, int error);
  // Ends the download at once for a failed write of the package (`systemError`
  // its errno): every segment stops, no mirror is blamed, rested or dropped.
  // Any thread; the first failure wins.
  void FailLocalWrite(int systemError);
  // Whether the Downloads file system can take the rest of the package;
  // false, with the local failure recorded, when it cannot.
  bool CheckSpaceForPackage();
  // The one way a segment changes state; false when it was not in `from`.
  bool MoveSegment(DownloadItem* item, int from, int to);
  // Loads a manifest file and reads it; a refused start ends as failed.
  HRESULT ReadManifestFile(const std::string& path);
  // Reads a document that `parsed` says was parsed (ConfigLoadError when not);
  // a refused start ends as failed.
  HRESULT ReadParsedManifest(XMLParse* document, bool parsed);
  void CloseFile();
  std::vector<ItemPtr> Snapshot() const;
  // Inserts the new running segment `id` [start, end] of source `source`.
  ItemPtr AddSegment(int id, int source, const std::string& url, uint64_t start, uint64_t end, bool repair,
                     bool wholeFile, uint32_t now);
  void SegmentThread(ItemPtr item, std::unique_ptr<Transfer> transfer);
  void ApplyTransferOptions(void* curl) const;
  // A probe of entry `index` ended with `result`; `usable` when it may
  // serve, `fallback` when it is the content-delivery fallback.
  void FinishProbe(ProbeRound& run, int index, const UrlCfg& result, std::vector<std::string> lines, bool usable,
                   bool fallback);
  // Sources whose probes ended after the download started (dispatcher).
  void TakeLateSources();
  void Kick();

  // The dispatcher (dispatch.cpp): feeds the scheduler what the segments
  // did and carries out its actions.
  void Dispatch();
  void Supervise();
  // Carries out the scheduler's actions in order, with schedLock_ and the
  // file lock held; a verification's answer adds the actions it brings.
  void Apply(Scheduler::Actions actions, uint32_t now);
  // Starts the transfer of the segment the scheduler planned.
  void StartSegment(const SchedulerAction& action, uint32_t now);
  DownloadItem* ItemOf(int id) const;
  int CheckHashLocked();
  void FinishVerified();

  mutable std::mutex callbackLock_;
  DownloadCallback callback_;

  // The scheduler's chunk questions, answered by the ledger (file lock held).
  struct LedgerChunks : Scheduler::Chunks {
    explicit LedgerChunks(DownloaderCurl* owner) : owner(owner) {}
    bool Matches(size_t index) override;
    bool Recheck(size_t index) override;
    DownloaderCurl* owner;
  };

  mutable std::recursive_mutex schedLock_;
  Scheduler scheduler_;  // guarded by schedLock_
  LedgerChunks chunks_{this};
  std::atomic<uint32_t> nextWakeMs_{0};  // when the scheduler wants its next pass; 0 none

  mutable std::mutex itemsLock_;
  std::map<int, ItemPtr> items_;

  mutable std::mutex stateLock_;
  std::vector<UrlCfg> m_vecUrlCfg;
  std::vector<UrlCfg> checkedUrls_;
  UrlCfg cdnUrl_;
  std::vector<CdnSwitch> cdnSwitches_;
  std::string lastFailedUrl_;
  std::string lastRepairUrl_;
  LocalFailure localFailure_;
  ProxySettings proxy_;

  std::mutex reportsLock_;
  std::vector<BadChunkFacts> badChunks_;

  DownloadConfig config_;
  std::string targetPath_;
  platform::NamedLock fileLock_;
  PartialFile partial_;  // guarded by fileLock_; its path is fixed while a download runs
  // Chunk digests taken as the file is written; the pointer is guarded by
  // fileLock_, writers hold their own reference while they digest.
  std::shared_ptr<ChunkLedger> ledger_;

  std::atomic<uint64_t> size_{0};
  std::atomic<uint64_t> downloaded_{0};
  std::atomic<int> maxItems_{0};
  std::atomic<bool> stopped_{false};
  std::mutex statusLock_;
  std::atomic<int> status_{kStatusIdle};  // changed by MoveStatus only
  std::atomic<bool> usingCdn_{false};
  std::atomic<int> errorCode_{NoError};
  std::atomic<int> lastCurlResult_{0};
  std::atomic<bool> localFailed_{false};  // a local write failed: nothing is blamed on a mirror

  std::thread manifestThread_;
  // Probe threads, started by the manifest thread, joined with the others.
  std::vector<std::thread> probeThreads_;
  std::shared_ptr<ProbeRound> probeRun_;
  std::thread dispatcher_;
  std::mutex wakeLock_;
  std::condition_variable wake_;  // wakes the dispatcher and the destructor
  bool kicked_ = false;           // guarded by wakeLock_
  char cfgPath_[kPathChars] = {};
};
