#pragma once
// Opening web pages in the user's browser.

#include <string>

namespace platform {

// Hands an http or https URL to the desktop's URL handler (xdg-open, or the
// program QM_URL_HANDLER names), as the
// desktop session's user when the installer runs with administrator rights
// for one. The URL is one argument of the handler; no shell reads it.
// 0 once the handler runs, EINVAL for anything but a plain http(s) URL
// (other schemes, spaces or control bytes), else the errno of the failed start.
int OpenUrl(const std::string& url);

// Whether OpenUrl accepts the URL.
bool IsOpenableUrl(const std::string& url);

}  // namespace platform
