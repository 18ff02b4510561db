#pragma once
// The download engine's interface: downloads the package a manifest
// describes from several mirrors at once into one file, verifies it against
// the manifest's MD5 digests and repairs bad chunks.
//
// Callback events (event, value1, value2):
//   3 progress: downloaded, size (whole byte counts), after every block written
//   4 failed:   0, 0 (manifest refused) or downloaded, size
//   5 finished: downloaded, size; or 0, 1 when the file was already complete
//   7 a segment thread ended: segment id, address of its DownloadItem
// The callback runs on the engine's threads and must be thread-safe; events
// 3, 5 and 7 come while the package-file lock is held, so it must not call
// Stop or destroy the engine (store flags, as the setup controller does).
//
// What each range response must claim before its bytes reach the file:
// status 206 with "Content-Range: bytes FIRST-LAST/SIZE" naming the bytes
// asked for (or fewer of them, from the first one asked for) and the
// manifest's size, and a Content-Length (when sent) of that many bytes; 200
// only when the whole file was asked for, with the file's length. Anything
// else fails the segment before a byte is written; a 200 or a 416 to a range
// leaves its mirror whole-file streams only, any other refusal gives it no
// new work. A transfer that ends cleanly short of its range ends as failed
// (libcurl result 18); when it delivered a piece, its mirror is asked for
// the rest at once.

#include <boost/function.hpp>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "download/download_types.h"

// A download that failed on the local disk: the folder it writes into, the
// errno of the failed write (0 when the space check before the start
// refused), and the space the rest of the package needs against what is
// available there.
struct LocalFailure {
  int error = 0;  // DiskFullError or LocalWriteError; 0 for none
  int systemError = 0;
  std::string folder;
  uint64_t neededBytes = 0;
  uint64_t freeBytes = 0;
};

// One fixed English line for logs and reports: "no space left on the disk
// of /path (ENOSPC (...); 5.00MB needed, 1.00MB free)"; empty for none.
std::string LocalFailureText(const LocalFailure& failure);

using DownloadCallback = boost::function<int(int event, intptr_t value1, intptr_t value2)>;

inline constexpr int kEventProgress = 3;
inline constexpr int kEventFailed = 4;
inline constexpr int kEventFinished = 5;
inline constexpr int kEventSegmentEnded = 7;

class IDownloader {
 public:
  // Stops, then waits up to 30 s for each segment thread.
  virtual ~IDownloader() = default;
  // Loads the manifest text on a worker thread and starts the download;
  // returns 0 at once. The text must stay valid until the load is done.
  virtual HRESULT StartFromManifestText(const char* text, size_t length, const char* targetPath) = 0;
  // Fetches a manifest over HTTP into targetPath + ".cfg" and starts from it.
  virtual HRESULT StartFromManifestUrl(const char* url, const char* targetPath) = 0;
  virtual HRESULT LoadManifestFile(const std::string& path, const char* targetPath) = 0;
  virtual HRESULT BeginDownload(const DownloadConfig& siItem) = 0;
  virtual void Stop() = 0;
  virtual bool IsDownloading() const = 0;
  virtual HRESULT SetCallback(const DownloadCallback& callback) = 0;
  virtual HRESULT GetInfo(DownloadInfo* info) const = 0;
  virtual int GetStatus() const = 0;
  virtual void SetProxy(const ProxySettings& proxy) = 0;
  virtual bool IsUsingCdn() const = 0;
  virtual int GetErrorCode() const = 0;
  virtual std::string GetErrorName() const = 0;
  virtual std::string GetLastFailedUrl() const = 0;
  virtual std::string GetLastRepairUrl() const = 0;
  virtual int GetLastCurlResult() const = 0;
  virtual std::vector<UrlCfg> GetCheckedUrls() const = 0;
  virtual std::vector<UrlCfg> GetSelectedUrls() const = 0;
  // Kilobytes fetched from content-delivery URLs.
  virtual double GetCdnDownloadedKB() const = 0;
  // (host, kilobytes) for each selected mirror with a host, in order.
  virtual std::vector<std::pair<std::string, uint64_t>> GetDownloadedKBPerHost() const = 0;
  virtual std::vector<CdnSwitch> GetCdnSwitches() const = 0;
  // Why the download ended on this machine's side (DiskFullError,
  // LocalWriteError); `error` 0 when it did not. No mirror is blamed for it.
  virtual LocalFailure GetLocalFailure() const = 0;
};

// Stores a new DownloaderCurl in *out; false for a null out.
bool CreateDownloader(IDownloader** out);
