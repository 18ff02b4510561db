#pragma once
// DownloaderCurl: the segmented, mirror-ranking downloader over libcurl.
//
// Threads: the manifest thread (loading, mirror probing, start), one thread
// per segment blocked in its transfer, and the dispatcher that supervises the
// segments every 2 s. Locks:
//   - fileLock_ ("Download_File", shared with other installers of the user):
//     every write into the package file, the end-of-download check and the
//     moves of a running segment's `end`;
//   - itemsLock_: the structure of `items` only (insert, walk snapshots);
//     segments are never removed while the downloader lives, and are held by
//     shared pointers, so a walk works on a stable snapshot;
//   - stateLock_: the texts and lists read by the getters.
// Per-segment `pos`, `end`, `state`, ticks and speed are atomics.

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "download/chunk_ledger.h"
#include "download/downloader.h"
#include "download/xml_parse.h"
#include "platform/named_lock.h"

class DownloaderCurl : public IDownloader {
 public:
  DownloaderCurl();
  ~DownloaderCurl() override;

  HRESULT StartFromManifestText(const char* text, size_t length, const char* targetPath) override;
  HRESULT StartFromManifestUrl(const char* url, const char* targetPath) override;
  HRESULT LoadManifestFile(const std::string& path, const char* targetPath) override;
  HRESULT BeginDownload(const DownloadConfig& siItem) override;
  void Stop() override;
  bool IsDownloading() const override { return downloading_; }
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

  // Manifest fetched by StartFromManifestUrl (its transfer record).
  virtual HRESULT OnManifestDownloaded(DownloadItem* item);
  // Parses the manifest text and runs ReadManifest; a negative result ends
  // the start as failed (status 4, event 4 with 0, 0).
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
  std::string HttpGetText(const std::string& url);
  // The URL of the fastest usable segment other than `avoid`, or "".
  std::string GetBestURL(const std::string& avoid);
  // The segment's speed for the choice of a mirror at tick `now`.
  static uint32_t CurrentSpeed(const DownloadItem& item, uint32_t now);

  // 1 verified, 0 not verified (repairs may have started), E_FAIL unreadable.
  int CheckHash();
  // Fetches bytes first..last (inclusive) again; E_INVALIDARG without a URL.
  HRESULT RepairData(uint64_t first, uint64_t last);

  // Called by each segment thread when its transfer has returned.
  void CheckFinish(DownloadItem* pItem);

  struct Transfer;  // one libcurl transfer of a segment
  // The segment writer: checks the response, then writes the block at its
  // offset, cut at the segment's `end`. Returns the bytes taken.
  size_t WriteBlock(Transfer* t, const char* data, size_t length);
  // Digests the chunks the segment's last block completed, outside the file
  // lock.
  void DigestCompletedChunks(Transfer* t);

 private:
  using ItemPtr = std::shared_ptr<DownloadItem>;

  void ResetForStart(const char* targetPath);
  void Notify(int event, intptr_t value1, intptr_t value2);
  void FailStart();
  // Loads a manifest file and reads it; a refused start ends as failed.
  HRESULT ReadManifestFile(const std::string& path);
  // Reads a document that `parsed` says was parsed (ConfigLoadError when not);
  // a refused start ends as failed.
  HRESULT ReadParsedManifest(XMLParse* document, bool parsed);
  void CloseFile();
  std::vector<ItemPtr> Snapshot() const;
  // Inserts a new running segment [start, end] on `url` under the next id.
  ItemPtr AddSegment(const std::string& url, uint64_t start, uint64_t end);
  void SegmentThread(ItemPtr item, std::unique_ptr<Transfer> transfer);
  void Dispatch();
  // Each returns false when the dispatcher must leave its loop.
  bool HandleFailed(DownloadItem* item);
  void HandleStalled(DownloadItem* item);
  void HandleFinished(DownloadItem* item);
  // A replacement for a segment on `url`: the best other mirror, else the
  // content-delivery URL (recorded with `reason`), else "".
  std::string ChooseReplacement(const std::string& url, int reason);
  void MarkBadUrl(const std::string& url);
  // With fileLock_ held: when no transfer runs and no failed segment waits
  // for the dispatcher, verifies the file and ends or repairs the download.
  void FinishIfIdleLocked();
  bool VerifiedOnDisk();
  void ApplyTransferOptions(void* curl) const;

  mutable std::mutex callbackLock_;
  DownloadCallback callback_;

  mutable std::mutex itemsLock_;
  std::map<int, ItemPtr> items_;

  mutable std::mutex stateLock_;
  std::vector<UrlCfg> m_vecUrlCfg;
  std::vector<UrlCfg> checkedUrls_;
  UrlCfg cdnUrl_;
  std::vector<CdnSwitch> cdnSwitches_;
  std::string lastFailedUrl_;
  std::string lastRepairUrl_;
  std::set<std::string> badUrls_;                         // failed or stalled: not handed new work
  std::map<uint64_t, std::set<std::string>> repairUrls_;  // chunk start -> URLs tried
  ProxySettings proxy_;

  DownloadConfig config_;
  platform::NamedLock fileLock_;
  int file_ = -1;  // guarded by fileLock_
  // Chunk digests taken as the file is written; the pointer is guarded by
  // fileLock_, writers hold their own reference while they digest.
  std::shared_ptr<ChunkLedger> ledger_;

  std::atomic<uint64_t> size_{0};
  std::atomic<uint64_t> downloaded_{0};
  std::atomic<int> maxItems_{0};
  std::atomic<bool> downloading_{false};
  std::atomic<bool> stopped_{false};
  std::atomic<int> status_{kStatusIdle};
  std::atomic<bool> usingCdn_{false};
  std::atomic<int> errorCode_{NoError};
  std::atomic<int> lastCurlResult_{0};
  std::atomic<bool> repairing_{false};
  std::atomic<bool> failureReported_{false};

  std::thread manifestThread_;
  std::thread dispatcher_;
  std::mutex wakeLock_;
  std::condition_variable wake_;  // wakes the dispatcher and the destructor
  char cfgPath_[kPathChars] = {};
  char targetPathText_[kPathChars] = {};
};
