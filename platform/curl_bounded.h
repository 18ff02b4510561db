#pragma once
// Responses read with a size limit. What a server sends is never taken on
// trust: a body or a header block over its limit ends the transfer (libcurl
// reports a write error) and is marked, so the caller logs it as that
// source's error, instead of growing without end in memory.

#include <curl/curl.h>

#include <cstddef>
#include <string>

namespace platform {

// The header block of any response (all header lines together, redirects
// included).
inline constexpr size_t kHeaderBlockMax = 64 * 1024;

class BoundedResponse {
 public:
  explicit BoundedResponse(size_t bodyLimit) : limit_(bodyLimit) {}
  // Collects the body into body() and counts the header bytes of `curl`.
  void Attach(CURL* curl);
  // Forgets what one attempt received, for the next one.
  void Clear();

  const std::string& body() const { return body_; }
  std::string& body() { return body_; }
  size_t limit() const { return limit_; }
  // The body went over the limit; nothing beyond it was kept.
  bool bodyTooLarge() const { return bodyTooLarge_; }
  // The header block went over kHeaderBlockMax.
  bool headersTooLarge() const { return headersTooLarge_; }
  bool tooLarge() const { return bodyTooLarge_ || headersTooLarge_; }
  // Fixed English, for the log: "body over 4096 bytes", "header block over
  // 65536 bytes", or "".
  std::string LimitText() const;

 private:
  static size_t OnBody(char* data, size_t size, size_t count, void* user);
  static size_t OnHeader(char* data, size_t size, size_t count, void* user);

  size_t limit_;
  std::string body_;
  size_t headerBytes_ = 0;
  bool bodyTooLarge_ = false;
  bool headersTooLarge_ = false;
};

// A header callback that only counts: for transfers whose body goes
// elsewhere. `counter` is a size_t; over kHeaderBlockMax the transfer ends.
size_t CountHeaderBlock(char* data, size_t size, size_t count, void* counter);

}  // namespace platform
