#pragma once
// Opening web pages in the user's browser.

#include <cerrno>
#include <string>

namespace platform {

// Hands an http or https URL to the desktop's URL handler (xdg-open, or the
// program the test setting QM_URL_HANDLER names), as the
// desktop session's user when the installer runs with administrator rights
// for one. The URL is one argument of the handler; no shell reads it.
// 0 once the handler runs, EINVAL for anything but a plain http(s) URL
// (other schemes, spaces or control bytes), kNoDesktopUser when running as
// root without a desktop session user (platform/user_session.h) to open it
// for, else the errno of the failed start.
int OpenUrl(const std::string& url);

// OpenUrl's result as root with no desktop session user: nothing was started.
inline constexpr int kNoDesktopUser = EPERM;

// Whether OpenUrl accepts the URL.
bool IsOpenableUrl(const std::string& url);

}  // namespace platform
