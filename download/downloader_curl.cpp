#include "download/downloader_curl.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "download/md5_text.h"
#include "download/range_check.h"
#include "log/log.h"
#include "platform/clock.h"
#include "platform/curl_global.h"
#include "platform/host_resolve.h"

namespace {

constexpr uint32_t kDispatchPeriodMs = 2000;
constexpr uint32_t kStallMs = 6000;
constexpr uint64_t kMinSplit = 512000;
// A running segment that completes less than this in kStallMs is handed over
// like a silent one: a mirror trickling just above libcurl's 1 byte/s floor
// would otherwise hold its range for hours.
constexpr uint64_t kProgressMark = 65536;
constexpr long kReceiveBuffer = 512 * 1024;

struct CurlGlobal {
  CurlGlobal() { platform::CurlGlobalInit(); }
};

void EnsureCurl() { static CurlGlobal global; }

}  // namespace

bool CreateDownloader(IDownloader** out) {
  if (!out) return false;
  *out = new DownloaderCurl;
  return true;
}

// One libcurl transfer of a segment: the handle, what was asked for and what
// the response has claimed so far.
struct DownloaderCurl::Transfer {
  ~Transfer() {
    if (curl) curl_easy_cleanup(curl);
    if (resolve) curl_slist_free_all(resolve);
  }
  DownloaderCurl* owner = nullptr;
  DownloadItem* item = nullptr;
  CURL* curl = nullptr;
  curl_slist* resolve = nullptr;
  RangeRequest request;
  std::string contentRange;
  bool checked = false;
  uint64_t received = 0;
  // Chunks completed by the last block, digested after the file lock is left.
  std::shared_ptr<ChunkLedger> ledger;
  std::vector<ChunkLedger::Job> completed;
};

namespace {

size_t SegmentHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<DownloaderCurl::Transfer*>(user);
  size_t n = size * count;
  std::string line(data, n);
  // A new status line starts the headers of another response (a redirect).
  if (line.compare(0, 5, "HTTP/") == 0) t->contentRange.clear();
  static const char kName[] = "content-range:";
  if (n > sizeof kName - 1 && strncasecmp(line.c_str(), kName, sizeof kName - 1) == 0) {
    std::string value = line.substr(sizeof kName - 1);
    value.erase(0, value.find_first_not_of(" \t"));
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) value.pop_back();
    t->contentRange = value;
  }
  return n;
}

int SegmentProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* item = static_cast<DownloadItem*>(user);
  int state = item->state;
  return state == kSegmentStopped || state == kSegmentFailed ? 1 : 0;
}

}  // namespace

size_t SegmentWrite(char* data, size_t size, size_t count, void* user);

DownloaderCurl::DownloaderCurl() : fileLock_("Download_File") { EnsureCurl(); }

DownloaderCurl::~DownloaderCurl() {
  Stop();
  if (manifestThread_.joinable()) manifestThread_.join();
  // Once more: a start that was under way during the first Stop may have
  // started segments and set `downloading` again since.
  Stop();
  if (dispatcher_.joinable()) dispatcher_.join();
  for (size_t i = 0;; ++i) {
    auto items = Snapshot();
    if (i >= items.size()) break;
    const ItemPtr& item = items[i];
    if (!item->thread.joinable()) continue;
    {
      std::unique_lock<std::mutex> lock(wakeLock_);
      if (!wake_.wait_for(lock, std::chrono::milliseconds(30000), [&] { return item->threadDone.load(); }))
        LogMessage("Download_~DownloaderCurl : segment %d still running after 30000 ms.\n", item->id);
    }
    // Joined even after the bound: the thread works on this object. Stopped
    // transfers end at libcurl's next progress call, so this wait is short.
    item->thread.join();
  }
}

void DownloaderCurl::ResetForStart(const char* targetPath) {
  stopped_ = false;
  downloading_ = false;
  repairing_ = false;
  failureReported_ = false;
  downloaded_ = 0;
  lastCurlResult_ = 0;
  errorCode_ = NoError;
  status_ = kStatusIdle;
  std::lock_guard<std::mutex> lock(stateLock_);
  lastFailedUrl_.clear();
  lastRepairUrl_.clear();
  cdnSwitches_.clear();
  badUrls_.clear();
  repairUrls_.clear();
  if (targetPath) {
    std::snprintf(targetPathText_, sizeof targetPathText_, "%s", targetPath);
    std::snprintf(cfgPath_, sizeof cfgPath_, "%s.cfg", targetPath);
  }
}

HRESULT DownloaderCurl::SetCallback(const DownloadCallback& callback) {
  if (callback.empty()) return E_POINTER;
  std::lock_guard<std::mutex> lock(callbackLock_);
  callback_ = callback;
  return S_OK;
}

void DownloaderCurl::Notify(int event, intptr_t value1, intptr_t value2) {
  DownloadCallback callback;
  {
    std::lock_guard<std::mutex> lock(callbackLock_);
    callback = callback_;
  }
  if (!callback.empty()) callback(event, value1, value2);
}

void DownloaderCurl::FailStart() {
  downloading_ = false;
  if (stopped_) return;  // a stopped download reports nothing
  // Field errors of the manifest keep their configuration-error status.
  if (status_ != kStatusConfigError) status_ = kStatusFailed;
  failureReported_ = true;
  Notify(kEventFailed, 0, 0);
}

void DownloaderCurl::SetProxy(const ProxySettings& proxy) {
  std::lock_guard<std::mutex> lock(stateLock_);
  proxy_ = proxy;
}

std::string DownloaderCurl::GetLastFailedUrl() const {
  std::lock_guard<std::mutex> lock(stateLock_);
  return lastFailedUrl_;
}

std::string DownloaderCurl::GetLastRepairUrl() const {
  std::lock_guard<std::mutex> lock(stateLock_);
  return lastRepairUrl_;
}

std::vector<UrlCfg> DownloaderCurl::GetCheckedUrls() const {
  std::lock_guard<std::mutex> lock(stateLock_);
  return checkedUrls_;
}

std::vector<UrlCfg> DownloaderCurl::GetSelectedUrls() const {
  std::lock_guard<std::mutex> lock(stateLock_);
  return m_vecUrlCfg;
}

std::vector<CdnSwitch> DownloaderCurl::GetCdnSwitches() const {
  std::lock_guard<std::mutex> lock(stateLock_);
  return cdnSwitches_;
}

HRESULT DownloaderCurl::GetInfo(DownloadInfo* info) const {
  if (!info) return E_POINTER;
  info->maxItems = maxItems_;
  info->size = size_;
  info->downloaded = downloaded_;
  info->items.clear();
  for (const auto& item : Snapshot()) info->items.push_back(*item);
  return S_OK;
}

double DownloaderCurl::GetCdnDownloadedKB() const {
  double kb = 0;
  for (const auto& item : Snapshot())
    if (IsCdnUrl(item->url)) kb += static_cast<double>(item->pos - item->start) / 1024.0;
  return kb;
}

std::vector<std::pair<std::string, uint64_t>> DownloaderCurl::GetDownloadedKBPerHost() const {
  std::vector<std::pair<std::string, uint64_t>> out;
  auto mirrors = GetSelectedUrls();
  auto items = Snapshot();
  for (const auto& mirror : mirrors) {
    if (mirror.host.empty()) continue;
    if (IsCdnUrl(mirror.url)) {
      out.emplace_back(mirror.host, static_cast<uint64_t>(GetCdnDownloadedKB()));
      continue;
    }
    double kb = 0;
    for (const auto& item : items)
      if (item->url.find(mirror.host) != std::string::npos) kb += static_cast<double>(item->pos - item->start) / 1024.0;
    out.emplace_back(mirror.host, static_cast<uint64_t>(kb));
  }
  return out;
}

std::vector<DownloaderCurl::ItemPtr> DownloaderCurl::Snapshot() const {
  std::lock_guard<std::mutex> lock(itemsLock_);
  std::vector<ItemPtr> out;
  out.reserve(items_.size());
  for (const auto& entry : items_) out.push_back(entry.second);
  return out;
}

DownloaderCurl::ItemPtr DownloaderCurl::AddSegment(const std::string& url, uint64_t start, uint64_t end) {
  auto item = std::make_shared<DownloadItem>();
  item->start = start;
  item->pos = start;
  item->end = end;
  item->url = url;
  item->owner = this;
  // Counts as a transfer from now on, so that no end-of-download check runs
  // between its insertion and the start of its thread.
  item->transferring = true;
  item->startTick = platform::TickCount();
  item->lastDataTick = item->startTick;
  item->markPos = start;
  item->markTick = item->startTick;
  std::lock_guard<std::mutex> lock(itemsLock_);
  item->id = static_cast<int>(items_.size());
  items_.emplace(item->id, item);
  return item;
}

void DownloaderCurl::CloseFile() {
  LogMessage("Download_CloseFile.\n");
  if (file_ >= 0) {
    int rc = close(file_);
    LogMessage("CloseFile %d.\n", rc);
    file_ = -1;
  }
}

HRESULT DownloaderCurl::BeginDownload(const DownloadConfig& siItem) {
  config_ = siItem;
  size_ = siItem.size;
  if (CheckDownload(config_) != S_OK) {
    LogMessage("Error : BeginDownload (CheckDownload(siItem) != S_OK).\n");
    errorCode_ = DownloadCheckUrlError;
    status_ = kStatusFailed;
    return E_FAIL;
  }
  {
    std::lock_guard<platform::NamedLock> lock(fileLock_);
    CloseFile();
    size_ = 0;
    downloaded_ = 0;
    size_ = config_.size;
    file_ = open(config_.targetPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ledger_.reset();
    if (file_ >= 0) ledger_ = std::make_shared<ChunkLedger>(config_.targetPath, config_.size, kChunkSize);
    LogMessage("Download_BeginDownload : OpenFile(%d), Mutex(%d), File(%s).\n", file_ >= 0 ? 1 : 0,
               fileLock_.shared() ? 1 : 0, config_.targetPath);
  }
  return InitDownload();
}

HRESULT DownloaderCurl::InitDownload() {
  std::vector<UrlCfg> mirrors = GetSelectedUrls();
  int n = static_cast<int>(mirrors.size());
  if (n < 1) {
    errorCode_ = DownloadUrlCountError;
    return E_FAIL;
  }
  if (stopped_) return E_ABORT;
  downloaded_ = 0;
  int perUrl = config_.threadsPerUrl >= 1 && config_.threadsPerUrl <= 10 ? config_.threadsPerUrl : 2;
  uint64_t size = size_;
  int count = n * perUrl;
  // A file smaller than the segment count gets one segment per byte; an
  // empty file none (it is verified at once).
  if (static_cast<uint64_t>(count) > size) count = static_cast<int>(size);
  maxItems_ = count;
  {
    std::lock_guard<std::mutex> lock(itemsLock_);
    items_.clear();
  }
  if (!stopped_) downloading_ = true;
  if (count > 0) {
    uint64_t length = size / static_cast<uint64_t>(count);
    std::vector<ItemPtr> created;
    for (int k = 0; k < count; ++k) {
      uint64_t start = static_cast<uint64_t>(k) * length;
      uint64_t end = k == count - 1 ? size - 1 : static_cast<uint64_t>(k + 1) * length - 1;
      const char* url = mirrors[static_cast<size_t>(k % n)].url;
      if (IsCdnUrl(url)) usingCdn_ = true;
      created.push_back(AddSegment(url, start, end));
    }
    for (const auto& item : created) BeginDownloadItem(item.get());
  }
  dispatcher_ = std::thread(&DownloaderCurl::Dispatch, this);
  LogMessage("Download_InitDownload : start download dispatch, thread(%lu).\n",
             static_cast<unsigned long>(dispatcher_.native_handle()));
  return S_OK;
}

void DownloaderCurl::ApplyTransferOptions(void* handle) const {
  CURL* curl = static_cast<CURL*>(handle);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  // Peers are verified: a package from an unauthenticated server would be
  // run with administrator rights.
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  std::string bundle = platform::CaBundleOverride();
  if (!bundle.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, bundle.c_str());
  ProxySettings proxy;
  {
    std::lock_guard<std::mutex> lock(stateLock_);
    proxy = proxy_;
  }
  if (proxy.enabled && (proxy.type == 0 || proxy.type == 1)) {
    char address[260], credentials[260];
    std::snprintf(address, sizeof address, "%s:%s", proxy.host.c_str(), proxy.port.c_str());
    std::snprintf(credentials, sizeof credentials, "%s:%s", proxy.user.c_str(), proxy.password.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXYTYPE, proxy.type == 0 ? CURLPROXY_HTTP : CURLPROXY_SOCKS5);
    curl_easy_setopt(curl, CURLOPT_PROXY, address);
    curl_easy_setopt(curl, CURLOPT_PROXYUSERPWD, credentials);
  }
}

// Builds the resolve list of the layer's host overrides (null when none).
static curl_slist* ResolveList() {
  curl_slist* list = nullptr;
  for (const auto& entry : platform::ResolveOverrideEntries()) list = curl_slist_append(list, entry.c_str());
  return list;
}

HRESULT DownloaderCurl::BeginDownloadItem(DownloadItem* pItem) {
  if (!pItem) return E_POINTER;
  ItemPtr item;
  {
    std::lock_guard<std::mutex> lock(itemsLock_);
    auto found = items_.find(pItem->id);
    if (found != items_.end() && found->second.get() == pItem) item = found->second;
  }
  if (!item) return E_INVALIDARG;
  auto t = std::make_unique<Transfer>();
  t->owner = this;
  t->item = pItem;
  t->curl = curl_easy_init();
  pItem->curlResult = 0;
  if (!t->curl) {
    pItem->curlResult = CURLE_FAILED_INIT;
    pItem->state = kSegmentFailed;
    pItem->transferring = false;
    pItem->threadDone = true;
    return E_FAIL;
  }
  CURL* curl = t->curl;
  curl_easy_setopt(curl, CURLOPT_URL, pItem->url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, SegmentWrite);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, t.get());
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, SegmentHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, t.get());
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, SegmentProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, pItem);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 5L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20000L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "Downloader");
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kReceiveBuffer);
  ApplyTransferOptions(curl);
  t->resolve = ResolveList();
  if (t->resolve) curl_easy_setopt(curl, CURLOPT_RESOLVE, t->resolve);

  uint64_t start = pItem->start;
  uint64_t end = pItem->end;
  uint64_t size = size_;
  t->request.first = start;
  t->request.last = end;
  t->request.total = size;
  t->request.ranged = end < (1ull << 32) && end <= size;
  if (t->request.ranged) {
    char range[64];
    std::snprintf(range, sizeof range, "%lld-%lld", static_cast<long long>(start), static_cast<long long>(end));
    curl_easy_setopt(curl, CURLOPT_RANGE, range);
  }
  pItem->transferring = true;
  pItem->thread = std::thread(&DownloaderCurl::SegmentThread, this, item, std::move(t));
  LogMessage("Download_BeginDownloadItem : id(%d) thread(%lu).\n", pItem->id,
             static_cast<unsigned long>(pItem->thread.native_handle()));
  return S_OK;
}

size_t SegmentWrite(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<DownloaderCurl::Transfer*>(user);
  size_t taken = t->owner->WriteBlock(t, data, size * count);
  t->owner->DigestCompletedChunks(t);
  return taken;
}

void DownloaderCurl::DigestCompletedChunks(Transfer* t) {
  if (t->completed.empty()) return;
  for (const auto& job : t->completed) t->ledger->Digest(job);
  t->completed.clear();
  t->ledger.reset();
}

size_t DownloaderCurl::WriteBlock(Transfer* t, const char* data, size_t length) {
  std::lock_guard<platform::NamedLock> lock(fileLock_);
  DownloadItem* item = t->item;
  if (!t->checked) {
    t->checked = true;
    long code = 0;
    curl_off_t contentLength = -1;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &code);
    curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &contentLength);
    std::string why;
    if (!CheckRangeResponse(code, t->contentRange, contentLength, t->request, &why)) {
      LogMessage("Download_Write : ID(%d) response refused: %s.\n", item->id, why.c_str());
      return 0;
    }
  }
  if (item->state == kSegmentStopped) return 0;  // handed over or stopped
  uint64_t at = t->request.first + t->received;
  t->received += length;
  uint64_t pos = item->pos;
  uint64_t end = item->end;
  if (at != pos || pos > end) return 0;
  size_t len = static_cast<size_t>(std::min<uint64_t>(length, end - pos + 1));
  if (item->owner) {
    if (downloading_) {
      if (file_ >= 0) {
        size_t done = 0;
        while (done < len) {
          ssize_t n = pwrite(file_, data + done, len - done, static_cast<off_t>(pos + done));
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) {
            LogMessage("Download_Write : ID(%d) write failed at %llu (errno %d).\n", item->id,
                       static_cast<unsigned long long>(pos + done), errno);
            if (ledger_) ledger_->Wrote(pos, done, nullptr);
            return 0;
          }
          done += static_cast<size_t>(n);
        }
        if (ledger_) {
          ledger_->Wrote(pos, len, &t->completed);
          if (!t->completed.empty()) t->ledger = ledger_;
        }
      }
      uint64_t total = std::min<uint64_t>(downloaded_ + len, size_);
      downloaded_ = total;
      Notify(kEventProgress, static_cast<intptr_t>(total & 0xFFFFFFFFu), static_cast<intptr_t>(size_ & 0xFFFFFFFFu));
    }
    item->pos = pos + len;
  }
  uint32_t now = platform::TickCount();
  uint32_t dt = std::max<uint32_t>(1, now - item->lastDataTick);
  item->speed = static_cast<uint32_t>(std::min<uint64_t>(UINT32_MAX, static_cast<uint64_t>(len) * 1000 / dt));
  item->lastDataTick = now;
  if (item->pos - item->markPos >= kProgressMark) {
    item->markPos = item->pos.load();
    item->markTick = now;
  }
  return len;
}

void DownloaderCurl::SegmentThread(ItemPtr item, std::unique_ptr<Transfer> transfer) {
  DownloadItem* it = item.get();
  CURLcode rc = curl_easy_perform(transfer->curl);
  int result = rc;
  uint64_t pos = it->pos;
  uint64_t end = it->end;
  if (rc == CURLE_OK && pos <= end) {
    // The server ended the body early without an error libcurl could see.
    LogMessage("Download_Internal : ID(%d) ended at %llu before its end %llu.\n", it->id,
               static_cast<unsigned long long>(pos), static_cast<unsigned long long>(end));
    result = CURLE_PARTIAL_FILE;
  }
  it->curlResult = result;
  it->endTick = platform::TickCount();
  int running = kSegmentRunning;
  bool failedHere =
      it->state.compare_exchange_strong(running, result == 0 ? kSegmentFinished : kSegmentFailed) && result != 0;
  if (failedHere && pos <= end) MarkBadUrl(it->url);
  transfer.reset();
  it->transferring = false;
  if (it->owner) CheckFinish(it);
  if (result == 0 || it->state == kSegmentStopped)
    LogMessage("Download_Internal Finish (%d).\n", it->id);
  else
    LogMessage("Download_Internal ERROR ID(%d), Result(%d).\n", it->id, result);
  {
    std::lock_guard<std::mutex> lock(wakeLock_);
    it->threadDone = true;
  }
  wake_.notify_all();
}

void DownloaderCurl::MarkBadUrl(const std::string& url) {
  std::lock_guard<std::mutex> lock(stateLock_);
  badUrls_.insert(url);
}

void DownloaderCurl::CheckFinish(DownloadItem* pItem) {
  LogMessage("Download_CheckFinish.\n");
  std::lock_guard<platform::NamedLock> lock(fileLock_);
  Notify(kEventSegmentEnded, pItem->id, reinterpret_cast<intptr_t>(pItem));
  // A stopped segment's transfer may take a while to notice; the writer
  // refuses its bytes already, so the check does not wait for it.
  for (const auto& item : Snapshot()) {
    if (item->transferring && item->state != kSegmentStopped) {
      LogMessage("Download_CheckFinish : continue. now wait (%d).\n", item->id);
      return;
    }
  }
  FinishIfIdleLocked();
}

void DownloaderCurl::FinishIfIdleLocked() {
  if (!downloading_) return;
  for (const auto& item : Snapshot()) {
    if (item->transferring && item->state != kSegmentStopped) return;
    // A failed segment with bytes left waits for the dispatcher's restart.
    if (item->state == kSegmentFailed && item->pos <= item->end) return;
  }
  int verified = CheckHash();
  if (verified == 1) {
    LogMessage("Download_CheckFinish : Finish download.\n");
    CloseFile();
    status_ = kStatusFinished;
    downloading_ = false;
    Notify(kEventFinished, static_cast<intptr_t>(downloaded_ & 0xFFFFFFFFu),
           static_cast<intptr_t>(size_ & 0xFFFFFFFFu));
    wake_.notify_all();
    return;
  }
  if (verified == E_FAIL) {
    // The package cannot be read back: it cannot be verified, ever.
    LogMessage("Download_CheckFinish : CheckHash cannot read the file.\n");
    CloseFile();
    status_ = kStatusFailed;
    failureReported_ = true;
    downloading_ = false;
    Notify(kEventFailed, static_cast<intptr_t>(downloaded_ & 0xFFFFFFFFu), static_cast<intptr_t>(size_ & 0xFFFFFFFFu));
    wake_.notify_all();
    return;
  }
  for (const auto& item : Snapshot())
    if (item->transferring) return;  // repairs are running
  downloading_ = false;              // not verified and nothing to repair: the dispatcher reports it
  wake_.notify_all();
}

void DownloaderCurl::Stop() {
  stopped_ = true;
  downloading_ = false;
  {
    std::lock_guard<platform::NamedLock> lock(fileLock_);
    CloseFile();
  }
  for (const auto& item : Snapshot()) item->state = kSegmentStopped;
  size_ = 0;
  downloaded_ = 0;
  std::lock_guard<std::mutex> lock(wakeLock_);
  wake_.notify_all();
}

std::string DownloaderCurl::ChooseReplacement(const std::string& url, int reason) {
  std::string best = GetBestURL(url);
  if (!best.empty()) return best;
  std::lock_guard<std::mutex> lock(stateLock_);
  if (cdnUrl_.present && url != cdnUrl_.url && !badUrls_.count(cdnUrl_.url)) {
    usingCdn_ = true;
    cdnSwitches_.push_back({GetHost(url), reason});
    return cdnUrl_.url;
  }
  return "";
}

bool DownloaderCurl::HandleFailed(DownloadItem* item) {
  uint64_t pos = item->pos;
  uint64_t end = item->end;
  if (pos > end) {
    item->state = kSegmentStopped;
    return true;
  }
  std::string url = ChooseReplacement(item->url, 2);
  if (url.empty()) {
    LogMessage("Download_Dispatch : download error fail , ID(%d).\n", item->id);
    size_t scheme = item->url.find("http://");
    size_t path = scheme == std::string::npos ? scheme : item->url.find("/download/", scheme + 7);
    if (path != std::string::npos)
      LogMessage("Download_Dispatch link :(%s).\n", item->url.substr(scheme + 7, path - scheme - 7).c_str());
    errorCode_ = repairing_ ? RepairFailError : DispatchFailError;
    lastCurlResult_ = item->curlResult.load();
    {
      std::lock_guard<std::mutex> lock(stateLock_);
      lastFailedUrl_ = item->url;
    }
    downloading_ = false;
    return false;
  }
  ItemPtr next = AddSegment(url, pos, end);
  platform::SleepMs(20);
  item->state = kSegmentReplaced;
  LogMessage("Download_Dispatch : ID(%d) failed, restarted as ID(%d) at %llu.\n", item->id, next->id,
             static_cast<unsigned long long>(pos));
  BeginDownloadItem(next.get());
  return true;
}

void DownloaderCurl::HandleStalled(DownloadItem* item) {
  if (IsCdnUrl(item->url)) return;
  // Silent for 6 s, or under kProgressMark bytes in 6 s: stalled. This holds
  // near the end of the download too, where one stalled range would
  // otherwise decide the finishing time.
  if (platform::TickCount() - item->markTick < kStallMs) return;
  std::string url = ChooseReplacement(item->url, 1);
  if (url.empty()) return;
  ItemPtr next;
  {
    std::lock_guard<platform::NamedLock> lock(fileLock_);
    uint64_t pos = item->pos;
    uint64_t end = item->end;
    if (item->state != kSegmentRunning || pos > end) return;
    next = AddSegment(url, pos, end);
    item->end = pos;
    item->state = kSegmentStopped;  // the writer refuses it from now; its transfer aborts
  }
  MarkBadUrl(item->url);
  LogMessage("Download_Dispatch : ID(%d) stalled, handed over as ID(%d) at %llu.\n", item->id, next->id,
             static_cast<unsigned long long>(next->start));
  BeginDownloadItem(next.get());
}

void DownloaderCurl::HandleFinished(DownloadItem*) {
  auto items = Snapshot();
  int running = 0;
  DownloadItem* big = nullptr;
  uint64_t bigRemaining = 0;
  for (const auto& item : items) {
    if (item->state != kSegmentRunning) continue;
    ++running;
    uint64_t pos = item->pos, end = item->end;
    uint64_t remaining = end >= pos ? end - pos : 0;
    if (!big || remaining > bigRemaining) {
      big = item.get();
      bigRemaining = remaining;
    }
  }
  if (running >= maxItems_ || !big || bigRemaining < kMinSplit) return;
  std::string url = ChooseReplacement(big->url, 3);
  if (url.empty()) {
    std::lock_guard<std::mutex> lock(stateLock_);
    if (badUrls_.count(big->url)) return;
    url = big->url;
  }
  ItemPtr next;
  {
    std::lock_guard<platform::NamedLock> lock(fileLock_);
    uint64_t pos = big->pos, end = big->end;
    if (big->state != kSegmentRunning || end < pos || end - pos < kMinSplit) return;
    uint64_t half = (end - pos) / 2;
    next = AddSegment(url, pos + half, end);
    big->end = pos + half - 1;
  }
  LogMessage("Download_Dispatch : ID(%d) split, ID(%d) takes %llu-%llu.\n", big->id, next->id,
             static_cast<unsigned long long>(next->start), static_cast<unsigned long long>(next->end.load()));
  BeginDownloadItem(next.get());
}

void DownloaderCurl::Dispatch() {
  LogMessage("Download_Dispatch Begining.\n");
  while (downloading_) {
    {
      std::unique_lock<std::mutex> lock(wakeLock_);
      wake_.wait_for(lock, std::chrono::milliseconds(kDispatchPeriodMs), [&] { return !downloading_; });
    }
    if (!downloading_) break;
    auto items = Snapshot();
    bool leave = false;
    for (const auto& item : items) {
      if (!downloading_) break;
      switch (item->state.load()) {
        case kSegmentFailed:
          leave = !HandleFailed(item.get());
          break;
        case kSegmentRunning:
          HandleStalled(item.get());
          break;
        case kSegmentFinished:
          HandleFinished(item.get());
          break;
        default:
          break;
      }
      if (leave) break;
    }
    if (leave) break;
    std::lock_guard<platform::NamedLock> lock(fileLock_);
    FinishIfIdleLocked();
  }
  LogMessage("Download_Dispatch Endding.\n");
  if (!stopped_ && status_ != kStatusFinished && !failureReported_) {
    if (!VerifiedOnDisk()) {
      LogMessage("Download_Dispatch : CheckHash download failed.\n");
      failureReported_ = true;
      status_ = kStatusFailed;
      downloading_ = false;
      Notify(kEventFailed, static_cast<intptr_t>(downloaded_ & 0xFFFFFFFFu),
             static_cast<intptr_t>(size_ & 0xFFFFFFFFu));
    }
  }
}

bool DownloaderCurl::VerifiedOnDisk() {
  std::lock_guard<platform::NamedLock> lock(fileLock_);
  if (status_ == kStatusFinished) return true;
  FILE* f = fopen(config_.targetPath, "rb");
  if (!f) return false;
  char whole[33];
  bool ok = Md5OfStream(f, whole, sizeof whole);
  if (ok && config_.wholeHash == whole) {
    fclose(f);
    return true;
  }
  std::vector<std::string> digests;
  ok = ok && Md5OfStreamBlocks(f, kChunkSize, &digests);
  fclose(f);
  return ok && digests == config_.chunkHashes;
}
