/*
 * Collects a response body in memory and counts header bytes, both against a limit. Attach
 * registers the object's own address with the handle, so the object must stay in place until the
 * transfer is over. Either callback sets its flag before it ends the transfer, and LimitText turns
 * that flag into the reason.
 */
#include "platform/curl_bounded.h"

namespace platform {

void BoundedResponse::Attach(CURL* curl) {
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &BoundedResponse::OnBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &BoundedResponse::OnHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
}

// The limit stays, and so does the registration made by Attach.
void BoundedResponse::Clear() {
  body_.clear();
  headerBytes_ = 0;
  bodyTooLarge_ = false;
  headersTooLarge_ = false;
}

std::string BoundedResponse::LimitText() const {
  if (headersTooLarge_) return "header block over " + std::to_string(kHeaderBlockMax) + " bytes";
  if (bodyTooLarge_) return "body over " + std::to_string(limit_) + " bytes";
  return {};
}

size_t BoundedResponse::OnBody(char* data, size_t size, size_t count, void* user) {
  auto* self = static_cast<BoundedResponse*>(user);
  const size_t n = size * count;
  // Subtracting avoids an overflowing sum. With a limit of 4096 and 4000 bytes held, a chunk of 96
  // fits and one of 97 is refused whole.
  if (n > self->limit_ - self->body_.size()) {
    self->bodyTooLarge_ = true;
    return 0;  // ends the transfer
  }
  self->body_.append(data, n);
  return n;
}

size_t BoundedResponse::OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* self = static_cast<BoundedResponse*>(user);
  const size_t n = size * count;
  if (CountHeaderBlock(data, size, count, &self->headerBytes_) != n) {
    self->headersTooLarge_ = true;
    return 0;
  }
  return n;
}

size_t CountHeaderBlock(char*, size_t size, size_t count, void* counter) {
  auto* bytes = static_cast<size_t*>(counter);
  const size_t n = size * count;
  *bytes += n;
  return *bytes > kHeaderBlockMax ? 0 : n;
}

}  // namespace platform
