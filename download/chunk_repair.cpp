// Verification of the package against the manifest's digests, and repair of
// the chunks that differ.

#include <sys/stat.h>

#include <algorithm>

#include "app/log.h"
#include "download/downloader_curl.h"
#include "download/md5_text.h"
#include "platform/clock.h"

int DownloaderCurl::CheckHash() {
  struct stat st{};
  if (stat(config_.targetPath, &st) != 0) return 0;
  // Segments write with pwrite: there is no stream buffer to flush.
  FILE* f = fopen(config_.targetPath, "rb");
  if (!f) return E_FAIL;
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
  if (templateUrl.empty() && !items.empty()) templateUrl = items.front()->url;

  // Mirrors that wrote bytes of this chunk, and those that already tried to
  // repair it, are not asked again: a mirror that serves wrong bytes would
  // otherwise be asked for the same bytes without end.
  std::set<std::string> avoid;
  avoid.insert(templateUrl);
  for (const auto& item : items) {
    uint64_t pos = item->pos;
    if (pos > item->start && item->start <= last && pos - 1 >= first) avoid.insert(item->url);
  }
  {
    std::lock_guard<std::mutex> lock(stateLock_);
    const auto& tried = repairUrls_[first];
    avoid.insert(tried.begin(), tried.end());
  }

  std::string url;
  uint32_t bestSpeed = 0;
  {
    std::lock_guard<std::mutex> lock(stateLock_);
    for (const auto& item : items) {
      int state = item->state;
      if (state != kSegmentRunning && state != kSegmentStopped && state != kSegmentFinished) continue;
      if (avoid.count(item->url) || badUrls_.count(item->url)) continue;
      uint32_t speed = item->speed;
      if (speed > bestSpeed) {
        bestSpeed = speed;
        url = item->url;
      }
    }
    if (!url.empty() && IsCdnUrl(url)) usingCdn_ = true;
    if (url.empty() && cdnUrl_.present && !avoid.count(cdnUrl_.url) && !badUrls_.count(cdnUrl_.url)) {
      url = cdnUrl_.url;
      usingCdn_ = true;
      cdnSwitches_.push_back({GetHost(templateUrl), 0});
    }
    if (url.empty()) {
      LogMessage("Download_RepairData : GetBestURL error, start(%llu), end(%llu).\n",
                 static_cast<unsigned long long>(first), static_cast<unsigned long long>(last));
      lastRepairUrl_.clear();
      return E_INVALIDARG;
    }
    lastRepairUrl_ = url;
    repairUrls_[first].insert(url);
  }
  ItemPtr item = AddSegment(url, first, last);
  LogMessage("Download_RepairData : GetBestURL Info, start(%llu), end(%llu), ID(%d).\n",
             static_cast<unsigned long long>(first), static_cast<unsigned long long>(last), item->id);
  BeginDownloadItem(item.get());
  return S_OK;
}
