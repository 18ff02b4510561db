#pragma once
// Posting a statistics report: a multipart form to the statistics endpoint,
// optionally with the zipped logs attached.

#include <string>

#include "stats/secure_transport.h"

// The report family of the installer's reports.
inline constexpr const char kReportIndex[] = "common_soft_install";

// Posts to `url` + "?index=" + `index` the form fields "index" and
// "json_data" and, when `attachmentPath` names an existing file,
// "upload_type" = `uploadType` and "upload_file" = the file. One attempt of
// at most `timeoutSeconds`; true only when the answer is accepted
// (IsReportAccepted).
bool PostReport(const std::string& url, const std::string& index, const std::string& json,
                const std::string& attachmentPath, const std::string& uploadType,
                long timeoutSeconds = kWebRequestTimeoutSeconds);

// Whether the endpoint's answer accepts the report: a JSON object whose
// object "result" has the boolean "res" true.
bool IsReportAccepted(const std::string& response);

// The debug switch "test_token_from_cookies" of the debug settings: any
// non-zero value attaches the logs to every final report and keeps the zip.
bool IsDebugUploadOn();
