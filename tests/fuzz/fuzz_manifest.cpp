// Feeds arbitrary text to the manifest reader: parsing, every field read and
// the hand-over to BeginDownload, which is replaced here so that nothing
// touches the network.

#include <cstddef>
#include <cstdint>
#include <string>

#include "download/downloader_curl.h"

namespace {

class OfflineDownloader : public DownloaderCurl {
 public:
  HRESULT BeginDownload(const DownloadConfig& config) override {
    // What a download would start from must be a well-formed record.
    size_t urls = 0;
    for (const auto& u : config.urls) urls += u.present ? 1 : 0;
    if (urls > kMaxUrls || config.threadsPerUrl != 2) __builtin_trap();
    return S_OK;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  OfflineDownloader engine;
  HRESULT rc = engine.LoadManifestText(text.c_str(), text.size() + 1);
  // Every refusal leaves a named error and a final status behind.
  if (rc < 0 && (engine.GetErrorCode() == NoError || (engine.GetStatus() != kStatusConfigError && engine.GetStatus() != kStatusFailed)))
    __builtin_trap();
  return 0;
}
