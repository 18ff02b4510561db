#pragma once
// The download engine's records: the manifest in memory (DownloadConfig), one
// mirror (UrlCfg), one segment transfer (DownloadItem) and the error codes.

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "download/hresult.h"

inline constexpr int kMaxUrls = 10;
inline constexpr size_t kPathChars = 260;
inline constexpr size_t kUrlChars = 1040;

struct UrlCfg {
  char url[kUrlChars] = {};
  bool present = false;
  uint32_t pingMs = 0;
  bool networkNotFull = false;
  std::string host;
  bool pingOk = false;
  uint64_t expectedSize = 0;
  uint64_t actualSize = 0;
};

struct DownloadConfig {
  char targetPath[kPathChars] = {};
  uint64_t size = 0;
  UrlCfg urls[kMaxUrls];
  std::string wholeHash;
  std::vector<std::string> chunkHashes;
  int threadsPerUrl = 2;
  char reserved[kPathChars] = {};
};

enum DownloadError : int {
  NoError = 0,
  NoNeedDownload = 1,
  NeedUpdateDownload = 2,
  ConfigDownloadError = 3,
  ConfigLoadError = 4,
  ConfigLoadVersionError = 5,
  ConfigLoadFileSizeError = 6,
  ConfigLoadUrlSizeError = 7,
  ConfigLoadUrlError = 8,
  ConfigLoadHashSizeError = 9,
  ConfigLoadHashError = 10,
  DownloadCheckUrlError = 11,
  DownloadMallocError = 12,
  DownloadUrlCountError = 13,
  DownloadExeError = 14,
  DispatchSuccessError = 15,
  DispatchFailError = 16,
  DispatchTimeoutError = 17,
  RepairSuccessError = 18,
  RepairFailError = 19,
  RepairTimeoutError = 20,
  CheckHashError = 21,
  // The local disk, not a mirror: writing the package failed there.
  DiskFullError = 30,    // no space left (ENOSPC, EDQUOT, EFBIG), or too little before the start
  LocalWriteError = 31,  // any other local write or file error
};

// "NoError", "NoNeedDownload", ...; any other value as its decimal digits.
std::string DownloadErrorName(int code);

// Download status: idle, running from a start call until one of the three
// ends (or back to idle when stopped).
enum DownloadStatus : int {
  kStatusIdle = 0,
  kStatusRunning = 1,
  kStatusConfigError = 3,
  kStatusFailed = 4,
  kStatusFinished = 5,
};

// "idle", "running", "configuration error", "failed", "finished".
const char* DownloadStatusName(int status);

// Segment states.
enum SegmentState : int {
  kSegmentRunning = 0,
  kSegmentStopped = 1,   // handed over, stopped, or nothing left to fetch
  kSegmentFailed = 2,    // the transfer ended with an error
  kSegmentFinished = 3,  // the transfer ended without error, its range complete
  kSegmentReplaced = 4,  // failed and replaced by a new segment
};

// "running", "stopped", "failed", "finished", "replaced".
const char* SegmentStateName(int state);

// Why a segment's response was refused before any of its bytes were written.
enum SegmentRefusal : int {
  kRefusalNone = 0,
  kRefusalWholeFile = 1,   // 200 with the whole file for a part of it, or 416: the mirror ignores ranges
  kRefusalWrongRange = 2,  // 206 naming other bytes, another size or another length: a lie
  kRefusalStatus = 3,      // any other status (404, 416, 5xx)
};

class DownloaderCurl;

// One segment transfer. Fields that the segment's thread and the dispatcher
// both touch are atomics; `url` and `start` are fixed before the thread starts.
struct DownloadItem {
  DownloadItem() = default;
  // Copies take a snapshot of the atomics (for GetInfo and templates).
  DownloadItem(const DownloadItem& other);
  DownloadItem& operator=(const DownloadItem& other) = delete;

  int id = 0;
  uint64_t start = 0;
  std::atomic<uint64_t> pos{0};
  std::atomic<uint64_t> end{0};
  std::string url;
  std::atomic<bool> transferring{false};  // holds a transfer (a libcurl handle)
  std::atomic<int> curlResult{0};
  DownloaderCurl* owner = nullptr;
  std::atomic<uint32_t> lastDataTick{0};
  uint32_t startTick = 0;
  std::atomic<uint32_t> endTick{0};
  std::atomic<uint32_t> speed{0};
  // The longest wait between two of its blocks after the first.
  std::atomic<uint32_t> gapMs{0};
  std::atomic<int> state{kSegmentRunning};
  int source = -1;         // the engine's index of the mirror it fetches from
  bool repair = false;     // fetches a chunk again that failed its digest
  bool wholeFile = false;  // asks for the whole file and keeps its own range of it
  std::atomic<int> refusal{kRefusalNone};
  std::atomic<bool> connectionRefused{false};  // nothing listened at the mirror's address
  std::atomic<bool> reported{false};            // its end has been told to the scheduler
  std::thread thread;
  std::atomic<bool> threadDone{false};
};

// Snapshot returned by GetInfo.
struct DownloadInfo {
  int maxItems = 0;
  uint64_t size = 0;
  uint64_t downloaded = 0;
  std::vector<DownloadItem> items;
};

struct ProxySettings {
  int enabled = 0;
  int type = 0;  // 0 HTTP, 1 SOCKS5; other values make the settings ignored
  std::string host;
  std::string port;
  std::string user;
  std::string password;
};

struct CdnSwitch {
  std::string host;
  int reason = 0;  // 0 repair, 1 stalled, 2 failed, 3 split
};
