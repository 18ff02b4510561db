// Mirror probing and ranking before a download, and the choice of mirrors
// during it.

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netdb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <thread>

#include "download/downloader_curl.h"
#include "download/mirror_selection.h"
#include "log/log.h"
#include "platform/clock.h"
#include "platform/curl_bounded.h"
#include "platform/host_resolve.h"
#include "platform/icmp.h"
#include "system/os_info.h"

namespace {

// Content-delivery markers. The first names the host recorded for the
// content-delivery fallback in the statistics.
const char* const kCdnMarkers[] = {"cloudfront.net", "//s3.", "//dlcdn.tallowcrest.example", "//dl."};

constexpr uint32_t kPingLimitMs = 2000;
// Bounds for the probes: a mirror that never answers must not hold the
// download up.
constexpr long kProbeTimeoutSeconds = 20;
// A capacity answer is "1" and a little more: anything larger is not one.
constexpr size_t kProbeBodyMax = 4096;
// Mirrors a download uses at most (as the selection does).
constexpr size_t kMostMirrors = 5;

// While mirrors are probed side by side, each probe keeps its log lines
// here; they are written afterwards in the manifest's order.
thread_local std::vector<std::string>* t_probeLines = nullptr;

void ProbeLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void ProbeLog(const char* format, ...) {
  char text[2048];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (t_probeLines)
    t_probeLines->push_back(text);
  else
    LogMessage("%s", text);
}

size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

// A probe's transfer ends at its next progress call once the download is stopped.
int AbortWhenStopped(void* stopped, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::atomic<bool>*>(stopped)->load() ? 1 : 0;
}

void StopWith(CURL* curl, const std::atomic<bool>* stopped) {
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, AbortWhenStopped);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(stopped));
}

struct Easy {
  Easy() : curl(curl_easy_init()) {
    if (!curl) ProbeLog("Download : curl_easy_init failed.\n");
    for (const auto& entry : platform::ResolveOverrideEntries()) resolve = curl_slist_append(resolve, entry.c_str());
    if (curl && resolve) curl_easy_setopt(curl, CURLOPT_RESOLVE, resolve);
  }
  ~Easy() {
    if (curl) curl_easy_cleanup(curl);
    if (resolve) curl_slist_free_all(resolve);
  }
  Easy(const Easy&) = delete;
  Easy& operator=(const Easy&) = delete;
  CURL* curl;
  curl_slist* resolve = nullptr;
};

// The host without a port: "a.b:8080" -> "a.b".
std::string WithoutPort(const std::string& host) {
  size_t colon = host.rfind(':');
  return colon == std::string::npos ? host : host.substr(0, colon);
}

}  // namespace

bool DownloaderCurl::IsCdnUrl(const std::string& url) {
  for (const char* marker : kCdnMarkers)
    if (url.find(marker) != std::string::npos) return true;
  return false;
}

std::string DownloaderCurl::GetHost(const std::string& url) {
  size_t scheme = url.find("https://");
  size_t schemeLength = 8;
  if (scheme == std::string::npos) {
    scheme = url.find("http://");
    schemeLength = 7;
  }
  size_t path = url.find("/download/");
  if (scheme == std::string::npos || path == std::string::npos || path < scheme + schemeLength) return "";
  return url.substr(scheme + schemeLength, path - scheme - schemeLength);
}

bool DownloaderCurl::CheckPing(const std::string& url, uint32_t* ms) {
  if (GetOSDescription() < kOsWin10) {
    if (ms) *ms = 0;
    return true;
  }
  std::string host = WithoutPort(GetHost(url));
  if (host.empty()) return false;
  platform::IcmpPinger pinger;
  platform::EchoReply reply;
  if (pinger.Ping(host.c_str(), &reply, kPingLimitMs)) {
    if (ms) *ms = reply.roundTripMs;
    return true;
  }
  std::string address = platform::ResolveOverrideAddress(host);
  if (address.empty()) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) == 0 && found) {
      char text[INET_ADDRSTRLEN];
      auto* in = reinterpret_cast<sockaddr_in*>(found->ai_addr);
      if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) address = text;
      freeaddrinfo(found);
    }
  }
  if (!address.empty() && pinger.Ping(address.c_str(), &reply, kPingLimitMs)) {
    if (ms) *ms = reply.roundTripMs;
    return true;
  }
  return false;
}

uint64_t DownloaderCurl::GetDownloadFileLenth(const UrlCfg& cfg) {
  Easy easy;
  double length = -1;
  int rc = CURLE_FAILED_INIT;
  if (easy.curl) {
    curl_easy_setopt(easy.curl, CURLOPT_URL, cfg.url);
    curl_easy_setopt(easy.curl, CURLOPT_HEADER, 1L);
    curl_easy_setopt(easy.curl, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(easy.curl, CURLOPT_WRITEFUNCTION, Discard);
    curl_easy_setopt(easy.curl, CURLOPT_USERAGENT, "Lavf/55.13.102");
    curl_easy_setopt(easy.curl, CURLOPT_TIMEOUT, kProbeTimeoutSeconds);
    ApplyTransferOptions(easy.curl);
    StopWith(easy.curl, &stopped_);
    size_t headerBytes = 0;
    curl_easy_setopt(easy.curl, CURLOPT_HEADERFUNCTION, platform::CountHeaderBlock);
    curl_easy_setopt(easy.curl, CURLOPT_HEADERDATA, &headerBytes);
    rc = curl_easy_perform(easy.curl);
    if (headerBytes > platform::kHeaderBlockMax)
      ProbeLog("Download : answer of %s refused: header block over %zu bytes.\n", cfg.url,
               platform::kHeaderBlockMax);
    long code = 0;
    curl_easy_getinfo(easy.curl, CURLINFO_RESPONSE_CODE, &code);
    curl_off_t value = -1;
    // Only a successful answer's length describes the file.
    if (rc == CURLE_OK && code >= 200 && code < 300 &&
        curl_easy_getinfo(easy.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &value) == CURLE_OK)
      length = static_cast<double>(value);
  }
  ProbeLog("Download_GetDownloadFileLenth : result(%.0f), url_err(%d).\n", length, rc);
  return length < 0 ? UINT64_MAX : static_cast<uint64_t>(length);
}

std::string DownloaderCurl::HttpGetText(const std::string& url, size_t limit) {
  Easy easy;
  if (!easy.curl) return "error";
  platform::BoundedResponse answer(limit);
  curl_easy_setopt(easy.curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy.curl, CURLOPT_TIMEOUT, kProbeTimeoutSeconds);
  ApplyTransferOptions(easy.curl);
  StopWith(easy.curl, &stopped_);
  answer.Attach(easy.curl);
  curl_easy_setopt(easy.curl, CURLOPT_FOLLOWLOCATION, 0L);
  const CURLcode rc = curl_easy_perform(easy.curl);
  if (answer.tooLarge()) {
    ProbeLog("Download : answer of %s refused: %s.\n", url.c_str(), answer.LimitText().c_str());
    return "error";
  }
  if (rc != CURLE_OK) return "error";
  return answer.body();
}

bool DownloaderCurl::GetNetworkNotFull(const std::string& url) {
  if (IsCdnUrl(url)) return true;
  std::string host = GetHost(url);
  if (host.empty()) return false;
  for (const char* scheme : {"https://", "http://"}) {
    if (stopped_) break;
    std::string body = HttpGetText(scheme + host + "/flag.php", kProbeBodyMax);
    ProbeLog("Download : GetNetworkNotFull IP(%s), Result(%s).\n", host.c_str(), body.c_str());
    if (body.size() >= 2 && body[0] == '1') return true;
  }
  return false;
}

HRESULT DownloaderCurl::CheckDownload(DownloadConfig& siItem) {
  usingCdn_ = false;
  const uint64_t size = siItem.size;
  auto run = std::make_shared<ProbeRound>(siItem.urls, platform::TickCount());
  probeRun_ = run;
  // Entry i as a mirror: reachable, of the package's size, with capacity.
  // Works on its own copy of the entry and hands it over when done.
  auto probeMirror = [this, run, size](int i) {
    std::vector<std::string> lines;
    t_probeLines = &lines;
    UrlCfg u = run->Url(i);
    uint32_t ms = 0;
    bool reached = CheckPing(u.url, &ms);
    u.pingMs = ms;
    ProbeLog("Download_CheckPing: ID(%d), Invalid(%s), time(%d).\n", i, reached ? "true" : "false",
             static_cast<int>(ms));
    u.pingOk = reached;
    u.host = GetHost(u.url);
    if (reached) {
      uint64_t length = GetDownloadFileLenth(u);
      u.present = length == size;
      u.expectedSize = size;
      u.actualSize = length;
      if (u.present && !IsCdnUrl(u.url)) u.networkNotFull = GetNetworkNotFull(u.url);
      ProbeLog("Download_CheckDownload: ID(%d), FileSizeConsistent(%s) NetworkNotFull(%s).\n", i,
               u.present ? "true" : "false", u.networkNotFull ? "true" : "false");
    } else {
      u.present = false;
    }
    t_probeLines = nullptr;
    FinishProbe(*run, i, u, std::move(lines), u.present && u.networkNotFull, false);
  };
  // The content-delivery entries, in order: the first of the package's size
  // is the fallback (length only); any later one is probed as a mirror.
  auto probeDelivery = [this, run, size, probeMirror]() {
    bool found = false;
    for (int i = 0; i < kMaxUrls && !stopped_; ++i) {
      UrlCfg u = run->Url(i);
      if (!IsCdnUrl(u.url) || !u.present) continue;  // a mirror's entry is its probe's
      if (found) {
        probeMirror(i);
        continue;
      }
      std::vector<std::string> lines;
      t_probeLines = &lines;
      uint64_t length = GetDownloadFileLenth(u);
      t_probeLines = nullptr;
      u.present = length == size;
      u.expectedSize = size;
      u.actualSize = length;
      u.host = kCdnMarkers[0];
      found = u.present;
      FinishProbe(*run, i, u, std::move(lines), found, found);
    }
  };
  // Every probe runs on a thread of its own: one after another, every
  // mirror's round trips (and any that never answers, up to the probes'
  // limits) would add to the wait before the first byte.
  int expected = 0;
  for (int i = 0; i < kMaxUrls && !stopped_; ++i) {
    const UrlCfg& u = siItem.urls[i];
    if (!u.present) continue;
    ++expected;
    if (!IsCdnUrl(u.url)) probeThreads_.emplace_back(probeMirror, i);
  }
  probeThreads_.emplace_back(probeDelivery);
  // Segments start once a usable source has answered and the others had a
  // short grace to answer too; slower probes join as sources when they end.
  const int answered = run->Choose(expected, [this] { return stopped_.load(); }, [] { return platform::TickCount(); });
  if (answered < expected)
    LogMessage("Download_CheckDownload : %d of %d probes answered; the others join when they do.\n", answered,
               expected);
  // Logged and listed in the manifest's order, as if probed one by one.
  std::vector<UrlCfg> checked;
  std::vector<UrlCfg> candidates;
  UrlCfg fallback;
  const std::vector<ProbeRound::Entry> entries = run->Entries();
  for (int i = 0; i < kMaxUrls; ++i) {
    const ProbeRound::Entry& e = entries[i];
    // Still probing (listed when it ends), or stopped before it was probed.
    if (e.cfg.present && !e.done) continue;
    const UrlCfg& u = e.cfg;
    siItem.urls[i] = u;
    for (const auto& line : e.lines) LogMessage("%s", line.c_str());
    if (e.fallback) fallback = u;
    if (u.present && !IsCdnUrl(u.url)) candidates.push_back(u);
    checked.push_back(u);
  }
  MirrorSelection selection = SelectMirrors(candidates, fallback);
  if (selection.onlyFallback) siItem.threadsPerUrl = 5;
  std::lock_guard<std::mutex> lock(stateLock_);
  m_vecUrlCfg = selection.selected;
  checkedUrls_ = checked;
  cdnUrl_ = fallback;
  return m_vecUrlCfg.empty() ? E_FAIL : S_OK;
}

void DownloaderCurl::FinishProbe(ProbeRound& run, int index, const UrlCfg& result, std::vector<std::string> lines,
                                 bool usable, bool fallback) {
  // A probe that ends after a stop leaves no source behind.
  if (run.Finish(index, result, std::move(lines), usable && !stopped_, fallback, platform::TickCount())) return;
  {
    std::lock_guard<std::mutex> state(stateLock_);
    checkedUrls_.push_back(result);
  }
  if (usable) Kick();
}

void DownloaderCurl::TakeLateSources() {
  std::shared_ptr<ProbeRound> run = probeRun_;
  if (!run) return;
  for (const auto& entry : run->TakeLate()) {
    const UrlCfg& u = entry.cfg;
    if (scheduler_.SourceOf(u.url) >= 0) continue;
    {
      std::lock_guard<std::mutex> state(stateLock_);
      if (entry.fallback) {
        if (cdnUrl_.present) continue;  // an earlier entry is the fallback already
        cdnUrl_ = u;
      } else {
        if (m_vecUrlCfg.size() >= kMostMirrors) continue;
        m_vecUrlCfg.push_back(u);
      }
    }
    scheduler_.AddSource(u.url, entry.fallback);
    LogMessage("Download_CheckDownload : %s answered late and joins as a %s.\n", u.url,
               entry.fallback ? "fallback" : "mirror");
  }
}

std::string DownloaderCurl::GetBestURL(const std::string& avoid) {
  std::lock_guard<std::recursive_mutex> sched(schedLock_);
  std::string url = scheduler_.BestSource(avoid, platform::TickCount());
  if (IsCdnUrl(url)) usingCdn_ = true;
  return url;
}
