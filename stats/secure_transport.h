#pragma once
// What every HTTPS request of the statistics code shares: one process-wide
// libcurl initialisation, certificate checks that stay on (peer and host
// name, against the system's bundle or the one QM_CA_BUNDLE names), and the
// loopback host overrides of QM_RESOLVE.

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <string>

#include "platform/curl_bounded.h"

// The most a statistics or profile answer may hold.
inline constexpr size_t kWebAnswerMax = 256 * 1024;

// An easy handle with the header and resolve lists it uses, freed together.
class CurlRequest {
 public:
  CurlRequest();
  ~CurlRequest();
  CurlRequest(const CurlRequest&) = delete;
  CurlRequest& operator=(const CurlRequest&) = delete;

  CURL* handle() const { return curl_; }
  explicit operator bool() const { return curl_ != nullptr; }
  // Adds one header line to the request's header list.
  void AddHeader(const char* line);
  // Sets the URL, the secure transport settings, no signals, the header list,
  // the whole-transfer limit, and the response body and header block read
  // within kWebAnswerMax and platform::kHeaderBlockMax. Only HTTPS and HTTP
  // URLs are fetched.
  void Prepare(const std::string& url, std::string* response, long timeoutSeconds);
  // Runs the transfer; a complete answer is appended to the `response` of
  // Prepare. An answer over its limit ends the transfer (CURLE_WRITE_ERROR),
  // is logged as "Web answer of URL refused: ..." and appends nothing.
  CURLcode Perform();

 private:
  CURL* curl_ = nullptr;
  platform::BoundedResponse answer_{kWebAnswerMax};
  std::string* response_ = nullptr;
  std::string url_;
  curl_slist* headers_ = nullptr;
  curl_slist* resolve_ = nullptr;
  curl_slist* connectTo_ = nullptr;
};

// One deadline for every statistics request of the process: once the
// installer is shutting down, a request still running (or started) after it
// is ended, so a silent endpoint cannot hold the process. Any thread.
void SetWebRequestDeadline(std::chrono::steady_clock::time_point deadline);
// Whether the deadline has passed.
bool WebRequestDeadlinePassed();

// Transfer limit of a statistics request, in seconds.
inline constexpr long kWebRequestTimeoutSeconds = 20;
