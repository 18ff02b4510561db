// Verification of the package against the manifest's digests, and repair of
// the chunks that differ.

#include <sys/stat.h>

#include <algorithm>

#include "download/downloader_curl.h"
#include "download/md5_text.h"
#include "log/log.h"
#include "platform/clock.h"

int DownloaderCurl::CheckHash() {
  struct stat st {};
  if (stat(config_.targetPath, &st) != 0) return 0;
  // Segments write with pwrite: there is no stream buffer to flush.
  FILE* f = fopen(config_.targetPath, "rb");
  if (!f) return E_FAIL;
  // A file whose every chunk matches is verified whatever its whole digest:
  // when the chunks digested as they arrived all match, nothing is read.
  if (ledger_ && ledger_->AllMatch(st.st_dev, st.st_ino, config_.chunkHashes)) {
    fclose(f);
    return 1;
  }
  char whole[33];
  if (!Md5OfStream(f, whole, sizeof whole)) {
    fclose(f);
    return E_FAIL;
  }
  if (config_.wholeHash == whole) {
    fclose(f);
    return 1;
  }
  std::vector<std::string> digests;
  if (!Md5OfStreamBlocks(f, kChunkSize, &digests)) {
    fclose(f);
    return E_FAIL;
  }
  fclose(f);
  if (digests.size() != config_.chunkHashes.size()) {
    LogMessage("Download_CheckHash : %zu chunks on disk, %zu in the manifest.\n", digests.size(),
               config_.chunkHashes.size());
    return 0;
  }
  int result = 1;
  for (size_t i = 0; i < digests.size(); ++i) {
    if (digests[i] == config_.chunkHashes[i]) continue;
    uint64_t first = static_cast<uint64_t>(i) * kChunkSize;
    uint64_t last = i + 1 == digests.size() ? static_cast<uint64_t>(config_.size) - 1 : first + kChunkSize - 1;
    if (RepairData(first, last) != S_OK && errorCode_ == NoError) errorCode_ = RepairFailError;
    repairing_ = true;
    result = 0;
  }
  return result;
}

HRESULT DownloaderCurl::RepairData(uint64_t first, uint64_t last) {
  auto items = Snapshot();
  std::string templateUrl;
  for (const auto& item : items) {
    if (item->start <= first && item->end >= last) {
      templateUrl = item->url;
      break;
    }
  }
  // Without a covering segment, segment 0 stands in for the switch record.
  std::string switchUrl = templateUrl.empty() && !items.empty() ? items.front()->url : templateUrl;

  // A mirror is asked for a chunk at most once, so a mirror that serves
  // wrong bytes cannot be asked for them without end. Mirrors that wrote
  // none of the chunk's bytes come first; one that wrote part of it (and
  // may have been the truthful part) only when no other is left.
  std::set<std::string> writers;
  for (const auto& item : items) {
    uint64_t pos = item->pos;
    if (pos > item->start && item->start <= last && pos - 1 >= first) writers.insert(item->url);
  }
  std::string url;
  {
    std::lock_guard<std::mutex> lock(stateLock_);
    std::set<std::string>& tried = repairUrls_[first];
    uint32_t now = platform::TickCount();
    auto best = [&](bool allowWriters) {
      std::string found;
      uint32_t bestSpeed = 0;
      for (const auto& item : items) {
        int state = item->state;
        if (state != kSegmentRunning && state != kSegmentStopped && state != kSegmentFinished) continue;
        const std::string& u = item->url;
        if (u == templateUrl || tried.count(u) || badUrls_.count(u) || (!allowWriters && writers.count(u))) continue;
        uint32_t speed = CurrentSpeed(*item, now);
        if (speed > bestSpeed) {
          bestSpeed = speed;
          found = u;
        }
      }
      return found;
    };
    std::string cdn = cdnUrl_.present ? cdnUrl_.url : "";
    bool cdnUsable = !cdn.empty() && cdn != templateUrl && !tried.count(cdn) && !badUrls_.count(cdn);
    url = best(false);
    if (!url.empty() && IsCdnUrl(url)) usingCdn_ = true;
    if (url.empty() && cdnUsable && !writers.count(cdn)) url = cdn;
    if (url.empty()) url = best(true);
    if (url.empty() && cdnUsable) url = cdn;
    if (url == cdn && !cdn.empty()) {
      usingCdn_ = true;
      cdnSwitches_.push_back({GetHost(switchUrl), 0});
    }
    if (url.empty()) {
      LogMessage("Download_RepairData : GetBestURL error, start(%llu), end(%llu).\n",
                 static_cast<unsigned long long>(first), static_cast<unsigned long long>(last));
      lastRepairUrl_.clear();
      return E_INVALIDARG;
    }
    lastRepairUrl_ = url;
    tried.insert(url);
  }
  ItemPtr item = AddSegment(url, first, last);
  LogMessage("Download_RepairData : GetBestURL Info, start(%llu), end(%llu), ID(%d).\n",
             static_cast<unsigned long long>(first), static_cast<unsigned long long>(last), item->id);
  BeginDownloadItem(item.get());
  return S_OK;
}
