#include <strings.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <optional>

#include "platform/process.h"
#include "platform/test_settings.h"
#include "platform/url_open.h"
#include "platform/user_session.h"

namespace platform {
namespace {

constexpr char kUrlHandler[] = "/usr/bin/xdg-open";

// The desktop's URL handler; QM_URL_HANDLER names another program (tests and
// the demo record pages instead of opening a browser).
std::string UrlHandler() {
  return TestSetting("QM_URL_HANDLER").value_or(kUrlHandler);
}

}  // namespace

bool IsOpenableUrl(const std::string& url) {
  const bool web = strncasecmp(url.c_str(), "http://", 7) == 0 || strncasecmp(url.c_str(), "https://", 8) == 0;
  if (!web) return false;
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7F) return false;
  }
  return true;
}

int OpenUrl(const std::string& url) {
  if (!IsOpenableUrl(url)) return EINVAL;
  LaunchSpec spec;
  spec.program = UrlHandler();
  spec.args = {url};
  // The handler may wait for the browser: it runs on its own.
  spec.detached = true;
  // As root a page opens only for the desktop session's user, never as root.
  std::optional<SessionUser> user;
  if (IsRoot()) {
    user = FindSessionUser();
    if (!user) return kNoDesktopUser;
    spec.user = &*user;
  }
  return StartProcess(spec, nullptr);
}

}  // namespace platform
