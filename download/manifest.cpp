// The ways a download starts: from the embedded manifest text, from a
// manifest file, or from a manifest fetched over HTTP; and the reading of
// the manifest into a DownloadConfig.

#include <curl/curl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "download/downloader_curl.h"
#include "download/manifest_reader.h"
#include "download/md5_text.h"
#include "log/log.h"
#include "platform/curl_bounded.h"
#include "platform/host_resolve.h"
#include "platform/owned_file.h"

namespace {

// libcurl takes a return other than the number of bytes it offered as an error: if fwrite stores
// 100 of 4096 bytes, the 100 returned ends the transfer with CURLE_WRITE_ERROR, and that try
// fails.
size_t WriteToFile(char* data, size_t size, size_t count, void* user) {
  return fwrite(data, size, count, static_cast<FILE*>(user)) * size;
}

}  // namespace

// S_OK only says that the thread was started; how the start ends shows later in the status and the
// callback.
HRESULT DownloaderCurl::StartFromManifestText(const char* text, size_t length, const char* targetPath) {
  ResetForStart(targetPath);  // one start in flight at a time
  // The thread works on its own copy, so the caller's buffer may go.
  std::string copy = text ? std::string(text, length) : std::string();
  // Kept apart from the copy, where a null text looks like an empty one. LoadManifestText tells
  // them apart: null fails at once, empty goes to the parser.
  bool hasText = text != nullptr;
  // MoveStatus acts only from idle here, so ResetForStart has to come first. Running is set before
  // the thread exists, so a start that fails quickly still ends from running.
  MoveStatus({kStatusIdle}, kStatusRunning, "start");
  // Assigning to a std::thread that is still joinable terminates the process, so an earlier
  // manifest thread must have been joined by this point.
  manifestThread_ = std::thread([this, copy, hasText] {
    HRESULT rc = LoadManifestText(hasText ? copy.c_str() : nullptr, copy.size());
    if (rc == S_OK)
      LogMessage("Download_Thread_Download_Cfg : succeed.\n");
    else
      LogMessage("Download_Thread_Download_Cfg : failed.\n");
    if (rc != S_OK) LogMessage("Download_Thread_Download_Cfg : error.\n");
  });
  return S_OK;
}

HRESULT DownloaderCurl::LoadManifestText(const char* text, size_t length) {
  if (!text) {
    FailStart(kStatusFailed, -1);
    return E_FAIL;
  }
  XMLParse document;
  return ReadParsedManifest(&document, document.ParseText(text, length));
}

// Reads on the caller's thread, unlike the text and URL starts, so the result is that of the
// reading itself and the start may already have ended on return.
HRESULT DownloaderCurl::LoadManifestFile(const std::string& path, const char* targetPath) {
  ResetForStart(targetPath);
  MoveStatus({kStatusIdle}, kStatusRunning, "start");
  return ReadManifestFile(path);
}

HRESULT DownloaderCurl::StartFromManifestUrl(const char* url, const char* targetPath) {
  // Tested before ResetForStart, so a call with a null argument leaves an earlier download
  // running.
  if (!url || !targetPath) return E_INVALIDARG;
  ResetForStart(targetPath);
  MoveStatus({kStatusIdle}, kStatusRunning, "start");
  std::string source = url;
  manifestThread_ = std::thread([this, source] {
    auto item = std::make_unique<DownloadItem>();
    item->url = source;
    item->owner = this;
    OnManifestDownloaded(item.get());
  });
  return S_OK;
}

// Fetches the manifest (up to three tries) into the ".cfg" file beside the
// target and starts from it.
HRESULT DownloaderCurl::OnManifestDownloaded(DownloadItem* item) {
  if (!item) return E_POINTER;
  bool fetched = false;
  // A stop seen between tries leaves the loop with nothing fetched and takes the same failure path
  // as three failed tries.
  for (int attempt = 0; attempt < 3 && !fetched && !stopped_; ++attempt) {
    std::string why;
    const int fd = platform::OpenOwnedFile(cfgPath_, false, true, 0644, &why);
    FILE* f = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    // fdopen owns the descriptor only when it succeeds, so a failure closes it here, while
    // otherwise fclose does. The break gives up the remaining tries: without the file there is
    // nowhere to put the answer.
    if (!f) {
      if (fd >= 0) close(fd);
      LogMessage("Download_OnManifestDownloaded : %s refused: %s.\n", cfgPath_, why.c_str());
      break;
    }
    CURL* curl = curl_easy_init();
    // libcurl does not copy this list, so it must outlive curl_easy_perform and is freed only
    // after the handle.
    curl_slist* resolve = nullptr;
    int rc = CURLE_FAILED_INIT;
    long code = 0;
    size_t headerBytes = 0;
    if (!curl) LogMessage("Download_OnManifestDownloaded : curl_easy_init failed.\n");
    if (curl) {
      curl_easy_setopt(curl, CURLOPT_URL, item->url.c_str());
      curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteToFile);
      curl_easy_setopt(curl, CURLOPT_WRITEDATA, f);
      curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, platform::CountHeaderBlock);
      curl_easy_setopt(curl, CURLOPT_HEADERDATA, &headerBytes);
      curl_easy_setopt(curl, CURLOPT_USERAGENT, "Downloader");
      curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
      ApplyTransferOptions(curl);
      for (const auto& entry : platform::ResolveOverrideEntries()) resolve = curl_slist_append(resolve, entry.c_str());
      if (resolve) curl_easy_setopt(curl, CURLOPT_RESOLVE, resolve);
      rc = curl_easy_perform(curl);
      if (headerBytes > platform::kHeaderBlockMax)
        LogMessage("Download_OnManifestDownloaded : header block over %zu bytes refused.\n",
                   platform::kHeaderBlockMax);
      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
      curl_easy_cleanup(curl);
      curl_slist_free_all(resolve);
    }
    // fclose stands first so that it runs whatever the transfer did, and a failed flush of the
    // last buffered bytes fails the try. The status test is needed because CURLE_OK can come with
    // an error page: code 404 is retried, and so is the 0 left when no response arrived.
    fetched = fclose(f) == 0 && rc == CURLE_OK && code >= 200 && code < 300;
    item->curlResult = rc;
  }
  if (!fetched) {
    FailStart(kStatusFailed, ConfigDownloadError);
    return E_FAIL;
  }
  return ReadManifestFile(cfgPath_);
}

HRESULT DownloaderCurl::ReadManifestFile(const std::string& path) {
  XMLParse document;
  return ReadParsedManifest(&document, document.LoadFile(path));
}

HRESULT DownloaderCurl::ReadParsedManifest(XMLParse* document, bool parsed) {
  if (!parsed) {
    FailStart(kStatusFailed, ConfigLoadError);
    return E_INVALIDARG;
  }
  std::string target;
  {
    std::lock_guard<std::mutex> lock(stateLock_);
    target = targetPath_;
  }
  // Works on the copy, with stateLock_ already released. Only a negative result counts as a
  // refusal.
  HRESULT rc = ReadManifest(document, target.c_str());
  // Refusals end the start here; a failed mirror check ended it already.
  if (rc < 0) FailStart(kStatusFailed, -1);
  return rc;
}

HRESULT DownloaderCurl::ReadManifest(IXMLParse* document, const char* targetPath) {
  if (!document) {
    errorCode_ = ConfigLoadError;
    return E_INVALIDARG;
  }
  ManifestRead read = ReadManifestConfig(*document, targetPath ? targetPath : "");
  // The reader picks both the error and the status. E_ABORT is negative, so the caller sees a
  // refusal although the start has been ended here.
  if (read.error != NoError) {
    LogMessage("Download_ReadManifest : refused, %s.\n", DownloadErrorName(read.error).c_str());
    EndDownload(read.status, read.error, 0, 0);
    return E_ABORT;
  }
  const DownloadConfig& config = read.config;
  struct stat st {};
  // Only a regular file can be the finished package; a missing target or a directory goes on to
  // the download.
  if (stat(config.targetPath, &st) == 0 && S_ISREG(st.st_mode)) {
    std::string digest;
    // The comparison is exact, so a manifest digest in lower case does not match the upper-case
    // text and the package is fetched again. A match finishes the start without asking a mirror.
    if (Md5OfFile(config.targetPath, &digest) && digest == config.wholeHash) {
      EndDownload(kStatusFinished, NoNeedDownload, 0, 1);
      return S_OK;
    }
  }
  return BeginDownload(config);
}
