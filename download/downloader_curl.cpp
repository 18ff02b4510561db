/*
 * Fetches a package as byte ranges from several mirrors, each segment on its own thread with its
 * own libcurl handle, and writes the pieces into one partial file. BeginDownload checks space and
 * mirrors, opens that file and queues the missing ranges; InitDownload starts the first segments,
 * then the dispatcher thread. libcurl hands body blocks to SegmentWrite, which stores them under
 * the file lock and digests completed chunks outside it. Segment threads do not call the
 * scheduler: they update their item, queue bad chunks and wake the dispatcher through Kick.
 * MoveStatus and MoveSegment guard state changes, so racing threads cannot both win one.
 */
#include "download/downloader_curl.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "download/ca_store.h"
#include "download/md5_text.h"
#include "download/range_check.h"
#include "download/transfer_rate.h"
#include "log/log.h"
#include "platform/clock.h"
#include "platform/curl_bounded.h"
#include "platform/curl_global.h"
#include "platform/disk.h"
#include "platform/error_name.h"
#include "platform/host_resolve.h"
#include "system/files.h"
#include "platform/owned_file.h"

namespace {

// Must be a long: curl_easy_setopt is variadic and reads this option as one.
constexpr long kReceiveBuffer = 512 * 1024;

struct CurlGlobal {
  CurlGlobal() { platform::CurlGlobalInit(); }
};

// The function-local static runs the global setup once, even when two threads create engines at
// the same time.
void EnsureCurl() { static CurlGlobal global; }

}  // namespace

// The caller owns the object and deletes it through the interface; that destructor blocks until
// the engine's threads have ended.
bool CreateDownloader(IDownloader** out) {
  if (!out) return false;
  *out = new DownloaderCurl;
  return true;
}

// One libcurl transfer of a segment: the handle, what was asked for and what
// the response has claimed so far.
struct DownloaderCurl::Transfer {
  explicit Transfer(uint32_t now) : rate(now) {}
  // The handle goes first: libcurl does not copy the resolve list, so the list has to outlive the
  // handle that refers to it.
  ~Transfer() {
    if (curl) curl_easy_cleanup(curl);
    if (resolve) curl_slist_free_all(resolve);
  }
  DownloaderCurl* owner = nullptr;
  // A plain pointer: the ItemPtr held by SegmentThread keeps the item alive for as long as the
  // transfer.
  DownloadItem* item = nullptr;
  CURL* curl = nullptr;
  curl_slist* resolve = nullptr;
  RangeRequest request;
  uint64_t bodyStart = 0;  // file offset of the body's first byte
  std::string contentRange;
  size_t headerBytes = 0;  // of all responses of this transfer, redirects included
  // Set by the first body block, so the response's claims are judged once and later blocks go
  // straight to writing.
  bool checked = false;
  uint64_t answeredLast = 0;  // the last byte the response holds
  // Counts every body byte delivered, also those skipped ahead of the segment's part; bodyStart +
  // received is therefore the file offset of the next block.
  uint64_t received = 0;
  uint64_t blocks = 0;
  TransferRate rate;
  // Chunks completed by the last block, digested after the file lock is left.
  std::shared_ptr<ChunkLedger> ledger;
  std::vector<ChunkLedger::Job> completed;
};

namespace {

// Returning anything but the block's own length makes libcurl abort the transfer, which is how
// oversized headers are refused. The Content-Range gathered here is what WriteBlock checks when
// the first body byte arrives.
size_t SegmentHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<DownloaderCurl::Transfer*>(user);
  size_t n = size * count;
  if (platform::CountHeaderBlock(data, size, count, &t->headerBytes) != n) {
    LogMessage("Download_Header : ID(%d) header block over %zu bytes refused.\n", t->item->id,
               platform::kHeaderBlockMax);
    return 0;
  }
  TakeHeaderLine(std::string(data, n), &t->contentRange);
  return n;
}

// libcurl calls this regularly, also while no data arrives, and a nonzero result aborts the
// transfer. This is how Stop, a hand-over or a local disk failure reaches a thread blocked inside
// curl_easy_perform.
int SegmentProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* item = static_cast<DownloadItem*>(user);
  int state = item->state;
  return state == kSegmentStopped || state == kSegmentFailed ? 1 : 0;
}

}  // namespace

size_t SegmentWrite(char* data, size_t size, size_t count, void* user);

DownloaderCurl::DownloaderCurl() : fileLock_("Download_File") { EnsureCurl(); }

DownloaderCurl::~DownloaderCurl() { JoinPrevious(); }

// Ends the threads in the order in which they can create one another: the manifest thread first,
// then probes and dispatcher, then the segments. Must not run on one of these threads, which would
// then join itself.
void DownloaderCurl::JoinPrevious() {
  Stop();
  if (manifestThread_.joinable()) manifestThread_.join();
  // Once more: a start that was under way during the first Stop may have
  // started segments since.
  Stop();
  for (auto& probe : probeThreads_) probe.join();  // each ends at its next progress call
  probeThreads_.clear();
  if (dispatcher_.joinable()) dispatcher_.join();
  for (size_t i = 0;; ++i) {
    // A fresh copy each round, so a segment added since the previous round is joined too.
    auto items = Snapshot();
    if (i >= items.size()) break;
    const ItemPtr& item = items[i];
    // A segment whose libcurl handle could not be created never got a thread.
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

// Joins the old threads before clearing anything, so none of them still uses the items, scheduler
// or reports of the previous download.
void DownloaderCurl::ResetForStart(const char* targetPath) {
  JoinPrevious();
  {
    std::lock_guard<std::mutex> lock(itemsLock_);
    items_.clear();
  }
  probeRun_.reset();
  {
    std::lock_guard<std::recursive_mutex> lock(schedLock_);
    scheduler_.Reset(0, kChunkSize, &chunks_);
  }
  {
    std::lock_guard<std::mutex> lock(reportsLock_);
    badChunks_.clear();
  }
  // Only now, because JoinPrevious calls Stop, which sets the flag; left true, it would silence
  // the new download's events and make InitDownload return E_ABORT.
  stopped_ = false;
  downloaded_ = 0;
  lastCurlResult_ = 0;
  errorCode_ = NoError;
  MoveStatus({kStatusConfigError, kStatusFailed, kStatusFinished}, kStatusIdle, "a new start");
  std::lock_guard<std::mutex> lock(stateLock_);
  lastFailedUrl_.clear();
  lastRepairUrl_.clear();
  cdnSwitches_.clear();
  localFailure_ = LocalFailure{};
  localFailed_ = false;
  // A null path becomes an empty string. The manifest's path is the target's plus a suffix:
  // /tmp/a.bin gives /tmp/a.bin.cfg.
  targetPath_ = targetPath ? targetPath : "";
  std::snprintf(cfgPath_, sizeof cfgPath_, "%s.cfg", targetPath_.c_str());
}

// An empty callback is refused and the one in place stays.
HRESULT DownloaderCurl::SetCallback(const DownloadCallback& callback) {
  if (callback.empty()) return E_POINTER;
  std::lock_guard<std::mutex> lock(callbackLock_);
  callback_ = callback;
  return S_OK;
}

// Calls a copy after releasing callbackLock_, so a callback may itself call SetCallback without
// deadlock. The callback's return value is ignored.
void DownloaderCurl::Notify(int event, intptr_t value1, intptr_t value2) {
  DownloadCallback callback;
  {
    std::lock_guard<std::mutex> lock(callbackLock_);
    callback = callback_;
  }
  if (!callback.empty()) callback(event, value1, value2);
}

// Test and change happen under one lock, so of several threads trying to end a download one
// succeeds. If one has moved running to failed, another asking for {idle, running} to finished
// gets false and must not report its end.
bool DownloaderCurl::MoveStatus(std::initializer_list<int> from, int to, const char* why) {
  std::lock_guard<std::mutex> lock(statusLock_);
  const int was = status_;
  if (std::find(from.begin(), from.end(), was) == from.end()) return false;
  status_ = to;
  LogMessage("Download_Status : %s => %s (%s).\n", DownloadStatusName(was), DownloadStatusName(to), why);
  return true;
}

// Reads the status once, so that all three comparisons judge the same value.
bool DownloaderCurl::Ended() const {
  const int status = status_;
  return status == kStatusConfigError || status == kStatusFailed || status == kStatusFinished;
}

// The single exit for failure and success: the thread that wins MoveStatus sends the one final
// event. A negative error keeps the code already recorded in errorCode_.
void DownloaderCurl::EndDownload(int status, int error, intptr_t value1, intptr_t value2) {
  if (stopped_) return;  // a stopped download reports nothing
  const int code = error >= 0 ? error : errorCode_.load();
  // Idle too: a manifest read or a download begun without a start call.
  if (!MoveStatus({kStatusIdle, kStatusRunning}, status, DownloadErrorName(code).c_str())) return;
  // Stored before Notify, so a callback that asks GetErrorCode during the event gets this code.
  errorCode_ = code;
  Notify(status == kStatusFinished ? kEventFinished : kEventFailed, value1, value2);
  std::lock_guard<std::mutex> lock(wakeLock_);
  wake_.notify_all();
}

// For failures before any transfer: both event values are 0.
void DownloaderCurl::FailStart(int status, int error) { EndDownload(status, error, 0, 0); }

namespace {

bool IsOutOfSpace(int systemError) { return systemError == ENOSPC || systemError == EDQUOT || systemError == EFBIG; }

// /opt/pkg/a.bin gives /opt/pkg, /a.bin gives / and a.bin gives the current folder.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace

std::string LocalFailureText(const LocalFailure& failure) {
  if (failure.error == 0) return {};
  std::string text = failure.error == DiskFullError ? "no space left on the disk of " : "cannot write on the disk of ";
  text += failure.folder + " (";
  if (failure.systemError) text += platform::ErrnoName(failure.systemError) + "; ";
  text += FormatByteSize(failure.neededBytes) + " needed, " + FormatByteSize(failure.freeBytes) + " free)";
  return text;
}

LocalFailure DownloaderCurl::GetLocalFailure() const {
  std::lock_guard<std::mutex> lock(stateLock_);
  return localFailure_;
}

// WriteBlock calls this with the file lock held. Several segments can hit the full disk at nearly
// the same moment; the exchange lets the first one report and turns the others away.
void DownloaderCurl::FailLocalWrite(int systemError) {
  if (localFailed_.exchange(true)) return;
  LocalFailure failure;
  failure.error = IsOutOfSpace(systemError) ? DiskFullError : LocalWriteError;
  failure.systemError = systemError;
  failure.folder = FolderOf(partial_.path());
  // What the rest of the package still needs against what is there now.
  const uint64_t size = size_, done = downloaded_;
  // The comparison keeps the unsigned subtraction from wrapping when more is counted than the
  // size. With 100 MB in all and 60 MB done, 40 MB are needed.
  failure.neededBytes = size > done ? size - done : 0;
  failure.freeBytes = platform::AvailableBytesOfFileSystem(failure.folder).value_or(0);
  {
    std::lock_guard<std::mutex> lock(stateLock_);
    localFailure_ = failure;
  }
  LogMessage("Download_Write : local write failed, the download ends: %s.\n", LocalFailureText(failure).c_str());
  // Every transfer aborts at its next progress call; a stopped segment is
  // weighed as handed over, never as a mirror's failure.
  for (const auto& item : Snapshot())
    for (int s = item->state; s != kSegmentStopped && s != kSegmentReplaced && !MoveSegment(item.get(), s, kSegmentStopped);)
      s = item->state;
  // Comes last: localFailure_ is stored and the segments are stopped, so a callback handling the
  // failure event can already read the reason.
  EndDownload(kStatusFailed, failure.error, static_cast<intptr_t>(downloaded_.load()),
              static_cast<intptr_t>(size_.load()));
}

// Returns false only when the free space is known and too small; the reason is then in
// localFailure_ and the caller still has to end the start.
bool DownloaderCurl::CheckSpaceForPackage() {
  // A partial file from an earlier start already holds its blocks: only the
  // rest needs new space.
  uint64_t held = 0;
  struct stat st {};
  // st_blocks counts allocated 512-byte units, so holes in a sparse file are not taken for space
  // already held. With 20480 blocks, 10485760 bytes are held, and a package of 104857600 bytes
  // needs 94371840 more.
  if (stat(partial_.path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) held = static_cast<uint64_t>(st.st_blocks) * 512;
  const uint64_t size = config_.size;
  LocalFailure need;
  need.folder = FolderOf(partial_.path());
  need.neededBytes = size > held ? size - held : 0;
  const std::optional<uint64_t> available = platform::AvailableBytesOfFileSystem(need.folder);
  need.freeBytes = available.value_or(0);
  LogMessage("Download_BeginDownload : %llu bytes needed in %s, %llu available.\n",
             static_cast<unsigned long long>(need.neededBytes), need.folder.c_str(),
             static_cast<unsigned long long>(need.freeBytes));
  // Unknown free space does not block the start; a disk that fills up later is reported by the
  // failing write.
  if (!available || need.freeBytes >= need.neededBytes) return true;
  need.error = DiskFullError;
  localFailed_ = true;
  {
    std::lock_guard<std::mutex> lock(stateLock_);
    localFailure_ = need;
  }
  LogMessage("Download_BeginDownload : %s.\n", LocalFailureText(need).c_str());
  return false;
}

// Succeeds only while the item is still in the state the caller saw. On false another thread got
// there first, and a caller that must have its way reads the state again and retries.
bool DownloaderCurl::MoveSegment(DownloadItem* item, int from, int to) {
  if (!item->state.compare_exchange_strong(from, to)) return false;
  LogMessage("Download_Segment : ID(%d) %s => %s.\n", item->id, SegmentStateName(from), SegmentStateName(to));
  return true;
}

// The flag is set under wakeLock_, so a waiter that has just tested it and is about to sleep
// cannot miss the wake-up.
void DownloaderCurl::Kick() {
  {
    std::lock_guard<std::mutex> lock(wakeLock_);
    kicked_ = true;
  }
  wake_.notify_all();
}

// Read when a handle is set up, so transfers already running keep their old proxy.
void DownloaderCurl::SetProxy(const ProxySettings& proxy) {
  std::lock_guard<std::mutex> lock(stateLock_);
  proxy_ = proxy;
}

// This and the getters below return copies, since a reference would be read after the lock is
// released.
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

// The counters are read one after another while transfers go on, so they need not agree to the
// byte with the items' positions. After Stop both size and downloaded are 0.
HRESULT DownloaderCurl::GetInfo(DownloadInfo* info) const {
  if (!info) return E_POINTER;
  info->maxItems = maxItems_;
  info->size = size_;
  info->downloaded = downloaded_;
  info->items.clear();
  for (const auto& item : Snapshot()) info->items.push_back(*item);
  return S_OK;
}

// Sums what segments have advanced, so bytes kept from an earlier partial file are not included.
double DownloaderCurl::GetCdnDownloadedKB() const {
  double kb = 0;
  for (const auto& item : Snapshot())
    if (IsCdnUrl(item->url)) kb += static_cast<double>(item->pos - item->start) / 1024.0;
  return kb;
}

// Fractions of a kilobyte are dropped: 1536 bytes count as 1.
std::vector<std::pair<std::string, uint64_t>> DownloaderCurl::GetDownloadedKBPerHost() const {
  std::vector<std::pair<std::string, uint64_t>> out;
  auto mirrors = GetSelectedUrls();
  auto items = Snapshot();
  for (const auto& mirror : mirrors) {
    if (mirror.host.empty()) continue;
    // A content-delivery mirror gets the total of all such segments, whichever host their URLs
    // name.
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

// The shared pointers keep the items alive even if items_ is cleared meanwhile, and callers can
// take other locks or wait without holding itemsLock_.
std::vector<DownloaderCurl::ItemPtr> DownloaderCurl::Snapshot() const {
  std::lock_guard<std::mutex> lock(itemsLock_);
  std::vector<ItemPtr> out;
  out.reserve(items_.size());
  for (const auto& entry : items_) out.push_back(entry.second);
  return out;
}

// Only registers the segment; BeginDownloadItem starts its thread. Both start and end are bytes of
// the segment, so 0 to 99 is 100 bytes. Returns null when the id is taken.
DownloaderCurl::ItemPtr DownloaderCurl::AddSegment(int id, int source, const std::string& url, uint64_t start,
                                                   uint64_t end, bool repair, bool wholeFile, uint32_t now) {
  // Every plain field is set before the item is published: readers copy
  // items under the item lock only, not under the dispatcher's.
  auto item = std::make_shared<DownloadItem>();
  item->repair = repair;
  item->wholeFile = wholeFile;
  item->start = start;
  item->pos = start;
  item->end = end;
  item->url = url;
  item->owner = this;
  item->source = source;
  // Counts as a transfer from now on: the scheduler hears of its end once
  // its thread has ended the transfer.
  item->transferring = true;
  item->startTick = now;
  item->lastDataTick = now;
  item->id = id;
  std::lock_guard<std::mutex> lock(itemsLock_);
  // emplace leaves an existing entry untouched, so a running segment is never replaced by a
  // duplicate id.
  if (!items_.emplace(id, item).second) {
    LogMessage("Download_Dispatch : segment %d exists already.\n", id);
    return nullptr;
  }
  return item;
}

// Expects the file lock to be held, since a segment thread may otherwise be writing through
// partial_.
void DownloaderCurl::CloseFile() {
  LogMessage("Download_CloseFile.\n");
  partial_.Close();
}

// Checks run before anything on disk changes: the old package is removed only after space and
// mirrors have passed. Each failure here ends the download through FailStart before returning.
HRESULT DownloaderCurl::BeginDownload(const DownloadConfig& siItem) {
  config_ = siItem;
  size_ = siItem.size;
  targetPath_ = config_.targetPath;
  {
    std::lock_guard<platform::NamedLock> lock(fileLock_);
    // Not opened yet; the space check needs only its path.
    partial_ = PartialFile(targetPath_);
  }
  // A disk that cannot take the package fails here, before any mirror is
  // asked: the fault is this machine's, and the user can free space.
  if (!CheckSpaceForPackage()) {
    FailStart(kStatusFailed, DiskFullError);
    return E_FAIL;
  }
  if (CheckDownload(config_) != S_OK) {
    LogMessage("Error : BeginDownload (CheckDownload(siItem) != S_OK).\n");
    FailStart(kStatusFailed, DownloadCheckUrlError);
    return E_FAIL;
  }
  // Wrong bytes never stay under the package's name (a complete file there
  // was found by the manifest check already).
  if (unlink(targetPath_.c_str()) == 0)
    LogMessage("Download_BeginDownload : removed an old %s.\n", targetPath_.c_str());
  std::vector<bool> have;
  // Waits for another installer writing the same package, outside the file
  // lock that its writes need.
  PartialFile opening(targetPath_);
  const bool opened =
      opening.Open(config_.size, kChunkSize, config_.chunkHashes, [this] { return stopped_.load(); }, &have);
  const std::string partialPath = opening.path();
  {
    // Ledger, file and byte counts are exchanged in one hold of the lock, so no block is written
    // to the new file and recorded in the old ledger.
    std::lock_guard<platform::NamedLock> lock(fileLock_);
    CloseFile();
    downloaded_ = 0;
    size_ = config_.size;
    ledger_.reset();
    partial_ = std::move(opening);
    if (opened) {
      ledger_ = std::make_shared<ChunkLedger>(partialPath, config_.size, kChunkSize, config_.chunkHashes);
      uint64_t kept = 0;
      for (size_t i = 0; i < have.size(); ++i) {
        if (!have[i]) continue;
        // A chunk found intact is entered in the new ledger and its bytes count as downloaded, so
        // progress resumes from there.
        ledger_->Adopt(i);
        // The last chunk can be short: in a package of two and a half chunks, chunk 2 adds half a
        // chunk. The index is widened first so that the product cannot overflow where size_t has
        // 32 bits.
        kept += std::min<uint64_t>(kChunkSize, config_.size - static_cast<uint64_t>(i) * kChunkSize);
      }
      downloaded_ = kept;
      if (kept)
        LogMessage("Download_BeginDownload : resuming, %llu bytes kept.\n", static_cast<unsigned long long>(kept));
    }
    LogMessage("Download_BeginDownload : OpenFile(%d), Mutex(%d), File(%s).\n", opened ? 1 : 0,
               fileLock_.shared() ? 1 : 0, partialPath.c_str());
  }
  if (!opened) {
    // Stopped while waiting, or no file to write: nothing can be verified.
    FailStart(kStatusFailed, DownloadExeError);
    return E_FAIL;
  }
  {
    std::lock_guard<std::recursive_mutex> lock(schedLock_);
    scheduler_.Reset(config_.size, kChunkSize, &chunks_);
    // Only the gaps become work; on a fresh start that is the whole file.
    for (const auto& [first, last] : MissingRanges(have, config_.size, kChunkSize)) scheduler_.AddWork(first, last);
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
  // A thread count outside 1 to 10 in the manifest is replaced by 2.
  int perUrl = config_.threadsPerUrl >= 1 && config_.threadsPerUrl <= 10 ? config_.threadsPerUrl : 2;
  uint64_t size = size_;
  // Three mirrors with 4 threads each give 12 segments; for a file of 5 bytes the next check cuts
  // that to 5.
  int count = n * perUrl;
  // A file smaller than the segment count gets one segment per byte; an
  // empty file none (it is verified at once).
  if (static_cast<uint64_t>(count) > size) count = static_cast<int>(size);
  maxItems_ = count;
  {
    std::lock_guard<std::mutex> lock(itemsLock_);
    items_.clear();
  }
  // A download begun without a start call runs from here.
  MoveStatus({kStatusIdle}, kStatusRunning, "download begun");
  if (stopped_) return E_ABORT;
  {
    std::lock_guard<std::recursive_mutex> lock(schedLock_);
    for (const auto& m : mirrors) scheduler_.AddSource(m.url, false);
    UrlCfg cdn;
    {
      std::lock_guard<std::mutex> state(stateLock_);
      cdn = cdnUrl_;
    }
    // The content-delivery URL joins as an extra source unless it is one of the mirrors already,
    // which would list the same server twice.
    if (cdn.present && scheduler_.SourceOf(cdn.url) < 0) scheduler_.AddSource(cdn.url, true);
    // Lock order: the scheduler's lock, then the file lock. Taking them the other way round could
    // deadlock, which is why segment threads, whose work runs under the file lock, only Kick the
    // dispatcher.
    std::lock_guard<platform::NamedLock> file(fileLock_);
    const uint32_t now = platform::TickCount();
    Apply(scheduler_.Begin(now, n, count), now);
    nextWakeMs_ = scheduler_.NextWake();
  }
  // Started after the first segments and the next wake time are set, so its first look finds a
  // complete plan.
  dispatcher_ = std::thread(&DownloaderCurl::Dispatch, this);
  LogMessage("Download_InitDownload : start download dispatch, thread(%lu).\n",
             static_cast<unsigned long>(dispatcher_.native_handle()));
  return S_OK;
}

void DownloaderCurl::ApplyTransferOptions(void* handle) const {
  CURL* curl = static_cast<CURL*>(handle);
  // Without this libcurl may use signals for timeouts, which is not safe in a process with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  // Mirrors are web servers: neither an address nor a redirect leads to a
  // file, an FTP server or any other protocol libcurl knows.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Peers are verified: a package from an unauthenticated server would be
  // run with administrator rights.
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  // The value 2 requires the certificate to name the host that was asked for.
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  UseSharedCaStore(curl, platform::CaBundleOverride());
  // Copied so that stateLock_ is not held during the libcurl calls.
  ProxySettings proxy;
  {
    std::lock_guard<std::mutex> lock(stateLock_);
    proxy = proxy_;
  }
  if (proxy.enabled && (proxy.type == 0 || proxy.type == 1)) {
    char address[260], credentials[260];
    // libcurl copies string options, so these stack buffers may go out of scope afterwards.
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

// Accepts only an item registered in items_, compared by address as well as id, because the thread
// needs the shared pointer from there to keep the item alive.
HRESULT DownloaderCurl::BeginDownloadItem(DownloadItem* pItem) {
  if (!pItem) return E_POINTER;
  ItemPtr item;
  {
    std::lock_guard<std::mutex> lock(itemsLock_);
    auto found = items_.find(pItem->id);
    if (found != items_.end() && found->second.get() == pItem) item = found->second;
  }
  if (!item) return E_INVALIDARG;
  auto t = std::make_unique<Transfer>(platform::TickCount());
  t->owner = this;
  t->item = pItem;
  t->curl = curl_easy_init();
  pItem->curlResult = 0;
  // No thread will run to report this end, so everything it would have left is set here: result,
  // failed state, no transfer, thread done, and a wake-up for the dispatcher.
  if (!t->curl) {
    LogMessage("Download_BeginDownloadItem : ID(%d) curl_easy_init failed.\n", pItem->id);
    pItem->curlResult = CURLE_FAILED_INIT;
    MoveSegment(pItem, kSegmentRunning, kSegmentFailed);
    pItem->transferring = false;
    pItem->threadDone = true;
    Kick();
    return E_FAIL;
  }
  CURL* curl = t->curl;
  curl_easy_setopt(curl, CURLOPT_URL, pItem->url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, SegmentWrite);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, t.get());
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, SegmentHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, t.get());
  // Progress calls are off by default; without this SegmentProgress would not run and a stalled
  // transfer could not be stopped.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, SegmentProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, pItem);
  // Less than 1 byte per second for 5 seconds ends the transfer with a timeout, so a silent mirror
  // does not hold its segment.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 5L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
  // Bounds the whole transfer, in seconds: about five and a half hours.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20000L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "Downloader");
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kReceiveBuffer);
  ApplyTransferOptions(curl);
  t->resolve = ResolveList();
  if (t->resolve) curl_easy_setopt(curl, CURLOPT_RESOLVE, t->resolve);

  uint64_t start = pItem->start;
  uint64_t end = pItem->end;
  uint64_t size = size_;
  t->request.total = size;
  if (pItem->wholeFile) {
    // The mirror ignores ranges: the whole file comes, the segment keeps its part.
    t->request.first = 0;
    t->request.last = size - 1;
    t->request.ranged = false;
  } else {
    t->request.first = start;
    t->request.last = end;
    t->request.ranged = end <= size;
  }
  // Without a range the body begins at the file's first byte, wherever the segment starts;
  // WriteBlock then skips up to the segment's part.
  t->bodyStart = t->request.ranged ? start : 0;
  if (t->request.ranged) {
    char range[64];
    // Both ends are inclusive in HTTP: 0-1048575 asks for 1048576 bytes.
    std::snprintf(range, sizeof range, "%lld-%lld", static_cast<long long>(start), static_cast<long long>(end));
    curl_easy_setopt(curl, CURLOPT_RANGE, range);
  }
  pItem->transferring = true;
  // The thread takes over the transfer and a share of the item; t is empty from here on.
  pItem->thread = std::thread(&DownloaderCurl::SegmentThread, this, item, std::move(t));
  LogMessage("Download_BeginDownloadItem : id(%d) thread(%lu).\n", pItem->id,
             static_cast<unsigned long>(pItem->thread.native_handle()));
  return S_OK;
}

// Digesting comes after WriteBlock has released the file lock, so other segments keep writing
// while a chunk is hashed. A bad digest does not end the transfer; the chunk is reported for the
// dispatcher instead.
size_t SegmentWrite(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<DownloaderCurl::Transfer*>(user);
  size_t taken = t->owner->WriteBlock(t, data, size * count);
  t->owner->DigestCompletedChunks(t);
  return taken;
}

// Runs on the segment's own thread. Only a mismatch is queued, together with the sources that
// wrote the chunk.
void DownloaderCurl::DigestCompletedChunks(Transfer* t) {
  if (t->completed.empty()) return;
  bool bad = false;
  for (const auto& job : t->completed) {
    ChunkLedger::Digested d = t->ledger->Digest(job);
    if (d.result != ChunkLedger::Digested::kMismatch) continue;
    LogMessage("Download_Write : chunk %zu differs from the manifest (ID(%d)).\n", d.index, t->item->id);
    std::lock_guard<std::mutex> lock(reportsLock_);
    badChunks_.push_back({d.index, d.writers, d.wholeByWriters});
    bad = true;
  }
  t->completed.clear();
  // The transfer's own share kept the ledger valid even if BeginDownload replaced ledger_ since
  // the block was written.
  t->ledger.reset();
  if (bad) Kick();
}

// Returns how many bytes were taken; fewer than length makes libcurl end the transfer with a write
// error. That is used on purpose to refuse a response, to stop, and to cut a transfer at the
// segment's end.
size_t DownloaderCurl::WriteBlock(Transfer* t, const char* data, size_t length) {
  std::lock_guard<platform::NamedLock> lock(fileLock_);
  DownloadItem* item = t->item;
  if (!t->checked) {
    t->checked = true;
    long code = 0;
    // Stays -1 when the response names no length.
    curl_off_t contentLength = -1;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &code);
    curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &contentLength);
    std::string why;
    if (!CheckRangeResponse(code, t->contentRange, contentLength, t->request, &why, &t->answeredLast)) {
      LogMessage("Download_Write : ID(%d) response refused: %s.\n", item->id, why.c_str());
      item->refusal = code == 200 && t->request.ranged ? kRefusalWholeFile
                      : code == 206                    ? kRefusalWrongRange
                                                       : kRefusalStatus;
      return 0;
    }
    if (t->request.ranged && t->answeredLast < t->request.last)
      LogMessage("Download_Write : ID(%d) answered with %llu-%llu of its range.\n", item->id,
                 static_cast<unsigned long long>(t->request.first), static_cast<unsigned long long>(t->answeredLast));
  }
  if (item->state == kSegmentStopped) return 0;  // handed over or stopped
  uint64_t at = t->bodyStart + t->received;      // file offset of data[0]
  t->received += length;
  // Position and end are read afresh for each block, so a segment whose end has been lowered stops
  // at the new one.
  uint64_t pos = item->pos;
  uint64_t end = item->end;
  // A block that begins beyond pos would leave a hole in the file, so it is refused.
  if (pos > end || at > pos) return 0;
  if (at + length <= pos) return length;  // before the segment's part of a whole-file stream
  // For a segment from 1000 to 1999 in a whole-file stream, a block of 300 at 900 gives skip 100
  // and len 200, and all 300 are taken. A block of 300 at 1900 writes 100 and returns 100: libcurl
  // stops, but pos is now 2000 and the segment is complete.
  size_t skip = static_cast<size_t>(pos - at);
  size_t len = static_cast<size_t>(std::min<uint64_t>(length - skip, end - pos + 1));
  const bool running = status_ == kStatusRunning;
  if (running && partial_.isOpen()) {
    size_t done = 0;
    if (const int error = partial_.Write(pos, data + skip, len, &done)) {
      LogMessage("Download_Write : ID(%d) write failed at %llu (%s).\n", item->id,
                 static_cast<unsigned long long>(pos + done), platform::ErrnoName(error).c_str());
      // The bytes that reached the file before the error are still recorded.
      if (ledger_) ledger_->Wrote(pos, done, item->source, nullptr);
      FailLocalWrite(error);
      return 0;
    }
    if (ledger_) {
      ledger_->Wrote(pos, len, item->source, &t->completed);
      if (!t->completed.empty()) t->ledger = ledger_;
    }
    // Capped at the size, so bytes written twice cannot push progress past the whole.
    uint64_t total = std::min<uint64_t>(downloaded_ + len, size_);
    downloaded_ = total;
    Notify(kEventProgress, static_cast<intptr_t>(total), static_cast<intptr_t>(size_.load()));
  } else if (!running) {
    return 0;
  }
  item->pos = pos + len;
  uint32_t now = platform::TickCount();
  if (t->rate.Add(len, now)) item->speed = t->rate.rate();
  if (t->blocks++ > 0) {
    // Unsigned subtraction stays right when the 32-bit tick count wraps: from 4294967290 to 4 is
    // 10.
    const uint32_t gap = now - item->lastDataTick;
    if (gap > item->gapMs) item->gapMs = gap;
  }
  item->lastDataTick = now;
  return skip + len;
}

// Body and header callbacks run on this thread inside curl_easy_perform. Whether the segment is
// complete is decided by its position, not by libcurl's result, since a transfer cut at its end
// returns a write error.
void DownloaderCurl::SegmentThread(ItemPtr item, std::unique_ptr<Transfer> transfer) {
  DownloadItem* it = item.get();
  CURLcode rc = curl_easy_perform(transfer->curl);
  int result = rc;
  // Tells a host with nothing listening apart from other connection failures, such as a timeout.
  if (rc == CURLE_COULDNT_CONNECT) {
    long error = 0;
    curl_easy_getinfo(transfer->curl, CURLINFO_OS_ERRNO, &error);
    it->connectionRefused = error == ECONNREFUSED;
  }
  if (!transfer->checked && transfer->request.ranged) {
    // An answer without a body never reached the writer: 416 to a range
    // within the file says the mirror will not serve ranges.
    long code = 0;
    curl_easy_getinfo(transfer->curl, CURLINFO_RESPONSE_CODE, &code);
    if (code == 416) {
      LogMessage("Download_Write : ID(%d) response refused: status 416 for a range within the file.\n", it->id);
      it->refusal = kRefusalWholeFile;
    }
  }
  uint64_t pos = it->pos;
  uint64_t end = it->end;
  if (rc == CURLE_OK && pos <= end) {
    // The server ended the body early without an error libcurl could see.
    LogMessage("Download_Internal : ID(%d) ended at %llu before its end %llu.\n", it->id,
               static_cast<unsigned long long>(pos), static_cast<unsigned long long>(end));
    result = CURLE_PARTIAL_FILE;
  }
  // A transfer cut at its segment's end has done its work.
  bool complete = pos > end;
  it->curlResult = result;
  it->endTick = platform::TickCount();
  transfer->rate.End(it->endTick);
  if (transfer->rate.rate()) it->speed = transfer->rate.rate();
  // The handle is released before CheckFinish clears transferring, so an item that says it has no
  // transfer really has none.
  transfer.reset();
  CheckFinish(it, complete);
  if (complete || it->state == kSegmentStopped)
    LogMessage("Download_Internal Finish (%d).\n", it->id);
  else
    LogMessage("Download_Internal ERROR ID(%d), Result(%d).\n", it->id, result);
  {
    // Set under wakeLock_, so JoinPrevious cannot test the flag, miss this notification and sleep
    // out its full bound.
    std::lock_guard<std::mutex> lock(wakeLock_);
    it->threadDone = true;
  }
  wake_.notify_all();
}

// The state moves only from running, so a segment that was stopped meanwhile keeps that state and
// is not counted as failed.
void DownloaderCurl::CheckFinish(DownloadItem* pItem, bool complete) {
  LogMessage("Download_CheckFinish.\n");
  {
    // Its end and its state change together, under the file lock, where the
    // dispatcher gathers the segments' facts.
    std::lock_guard<platform::NamedLock> lock(fileLock_);
    MoveSegment(pItem, kSegmentRunning, complete ? kSegmentFinished : kSegmentFailed);
    pItem->transferring = false;
    Notify(kEventSegmentEnded, pItem->id, reinterpret_cast<intptr_t>(pItem));
  }
  // The dispatcher weighs the end at once: restarts, splits, the end check.
  Kick();
}

// stopped_ is set first, so threads failing because of the stop report nothing through
// EndDownload. A download that has already ended keeps its status. It does not wait for threads;
// JoinPrevious does.
void DownloaderCurl::Stop() {
  stopped_ = true;
  MoveStatus({kStatusRunning}, kStatusIdle, "stopped");
  {
    // Waits for a block being written to finish; later blocks find the status no longer running
    // and are refused.
    std::lock_guard<platform::NamedLock> lock(fileLock_);
    CloseFile();
  }
  // Retries until each item is stopped, because its thread or the dispatcher may change the state
  // between the read and the exchange.
  for (const auto& item : Snapshot())
    for (int s = item->state; s != kSegmentStopped && !MoveSegment(item.get(), s, kSegmentStopped);) s = item->state;
  size_ = 0;
  downloaded_ = 0;
  // Wakes waiting threads at once, so they see stopped_ without sleeping out their time.
  std::lock_guard<std::mutex> lock(wakeLock_);
  wake_.notify_all();
}
