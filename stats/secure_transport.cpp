/*
 * Wraps a libcurl easy handle for blocking requests with a bounded answer and one deadline shared
 * by the process. A caller adds its headers, calls Prepare, sets further options on handle() and
 * then calls Perform, which may be repeated. The deadline is an atomic that running transfers poll
 * through their progress callback, so setting it from another thread ends them too.
 */
#include "stats/secure_transport.h"

#include <algorithm>
#include <atomic>

#include "log/log.h"
#include "platform/curl_global.h"
#include "platform/host_resolve.h"

namespace {

// Milliseconds of the steady clock; 0: no deadline.
std::atomic<int64_t> g_deadlineMs{0};

int64_t SteadyMs(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// A non-zero return makes libcurl end the transfer with CURLE_ABORTED_BY_CALLBACK.
int AbortAtDeadline(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return WebRequestDeadlinePassed() ? 1 : 0;
}

}  // namespace

void SetWebRequestDeadline(std::chrono::steady_clock::time_point deadline) {
  // Clamped to at least 1, because a stored 0 means that no deadline is set.
  g_deadlineMs = std::max<int64_t>(1, SteadyMs(deadline));
}

bool WebRequestDeadlinePassed() {
  const int64_t deadline = g_deadlineMs.load();
  return deadline != 0 && SteadyMs(std::chrono::steady_clock::now()) >= deadline;
}

CurlRequest::CurlRequest() {
  platform::CurlGlobalInit();
  curl_ = curl_easy_init();
}

CurlRequest::~CurlRequest() {
  // The handle goes first: it still points to the lists below, which libcurl does not copy.
  if (curl_ != nullptr) curl_easy_cleanup(curl_);
  curl_slist_free_all(headers_);
  curl_slist_free_all(resolve_);
  curl_slist_free_all(connectTo_);
}

void CurlRequest::AddHeader(const char* line) {
  // A failed append returns null and leaves the old list intact, so the old pointer must be kept.
  if (curl_slist* grown = curl_slist_append(headers_, line)) headers_ = grown;
}

// Call this after AddHeader, since a header list that is still null here is not set on the handle.
// `response` must outlive Perform.
void CurlRequest::Prepare(const std::string& url, std::string* response, long timeoutSeconds) {
  curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl_, CURLOPT_PROTOCOLS_STR, "https,http");
  curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYHOST, 2L);
  const std::string bundle = platform::CaBundleOverride();
  if (!bundle.empty()) curl_easy_setopt(curl_, CURLOPT_CAINFO, bundle.c_str());
  for (const std::string& entry : platform::ResolveOverrideEntries()) {
    if (curl_slist* grown = curl_slist_append(resolve_, entry.c_str())) resolve_ = grown;
  }
  if (resolve_ != nullptr) curl_easy_setopt(curl_, CURLOPT_RESOLVE, resolve_);
  for (const std::string& entry : platform::ConnectToEntries()) {
    if (curl_slist* grown = curl_slist_append(connectTo_, entry.c_str())) connectTo_ = grown;
  }
  if (connectTo_ != nullptr) curl_easy_setopt(curl_, CURLOPT_CONNECT_TO, connectTo_);
  if (headers_ != nullptr) curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers_);
  curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl_, CURLOPT_HEADER, 0L);
  curl_easy_setopt(curl_, CURLOPT_VERBOSE, 0L);
  curl_easy_setopt(curl_, CURLOPT_FOLLOWLOCATION, 0L);
  answer_.Attach(curl_);
  response_ = response;
  url_ = url;
  curl_easy_setopt(curl_, CURLOPT_TIMEOUT, timeoutSeconds);
  // libcurl calls the progress function only while this option is 0; without it the deadline would
  // go unnoticed.
  curl_easy_setopt(curl_, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl_, CURLOPT_XFERINFOFUNCTION, AbortAtDeadline);
}

CURLcode CurlRequest::Perform() {
  answer_.Clear();
  const CURLcode rc = curl_easy_perform(curl_);
  // An answer over the limit must not pass for a success, so even CURLE_OK is turned into an
  // error.
  if (answer_.tooLarge()) {
    LogMessage("Web answer of %s refused: %s.\n", url_.c_str(), answer_.LimitText().c_str());
    return rc == CURLE_OK ? CURLE_WRITE_ERROR : rc;
  }
  if (rc == CURLE_OK && response_) response_->append(answer_.body());
  return rc;
}
