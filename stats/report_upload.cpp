/*
 * Sends a report as a multipart form through one CurlRequest and lets the JSON in the answer
 * decide success. PostReport prepares the request, builds the form on the same handle, runs a
 * single transfer and gives the body to IsReportAccepted. Without a regular file to attach, the
 * form is just shorter and the report still goes out.
 */
#include "stats/report_upload.h"

#include <sys/stat.h>

#include <memory>

#include "platform/debug_settings.h"
#include "stats/json_object.h"

namespace {

struct FreeMime {
  void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void AddTextPart(curl_mime* mime, const char* name, const std::string& value) {
  curl_mimepart* part = curl_mime_addpart(mime);
  curl_mime_name(part, name);
  curl_mime_data(part, value.data(), value.size());
}

}  // namespace

bool PostReport(const std::string& url, const std::string& index, const std::string& json,
                const std::string& attachmentPath, const std::string& uploadType, long timeoutSeconds) {
  CurlRequest request;
  if (!request) return false;
  std::string response;
  request.Prepare(url + "?index=" + index, &response, timeoutSeconds);
  CURL* curl = request.handle();

  // libcurl keeps only a pointer to the form, so it must live until Perform has returned.
  std::unique_ptr<curl_mime, FreeMime> form(curl_mime_init(curl));
  if (!form) return false;
  AddTextPart(form.get(), "index", index);
  AddTextPart(form.get(), "json_data", json);
  if (IsRegularFile(attachmentPath)) {
    AddTextPart(form.get(), "upload_type", uploadType);
    curl_mimepart* file = curl_mime_addpart(form.get());
    curl_mime_name(file, "upload_file");
    // The content is read during the transfer, so the file must stay in place until Perform
    // returns.
    if (curl_mime_filedata(file, attachmentPath.c_str()) != CURLE_OK) return false;
  }
  curl_easy_setopt(curl, CURLOPT_MIMEPOST, form.get());
  if (request.Perform() != CURLE_OK) return false;
  return IsReportAccepted(response);
}

bool IsReportAccepted(const std::string& response) {
  const CJsonObject answer(response);
  CJsonObject result;
  bool res = false;
  // The chain stops at the first missing piece: {"result":{"res":true}} passes, {"res":true} does
  // not.
  return answer.IsObject() && answer.Get("result", &result) && result.IsObject() && result.Get("res", &res) && res;
}

bool IsDebugUploadOn() { return platform::ReadDebugSetting("test_token_from_cookies", 0) != 0; }
