/*
 * Keeps the result of one libcurl initialisation in a function-local static, failure included.
 */
#include "platform/curl_global.h"

#include <curl/curl.h>

namespace platform {

bool CurlGlobalInit() {
  static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
  return result == CURLE_OK;
}

}  // namespace platform
