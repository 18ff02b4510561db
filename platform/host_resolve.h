#pragma once
// Host-name overrides for tests and demos (test settings, platform/test_settings.h,
// absent from release builds): QM_RESOLVE holds "host:port:address" entries separated by commas, e.g.
// "dl.mirror.test:8080:127.0.0.9". Every HTTP transfer of the installer
// applies them (libcurl's resolve list), and name lookups made outside
// libcurl (the ping probe) consult them first. An entry with a fourth field,
// "host:port:address:targetPort", also sends connections for host:port to
// targetPort (libcurl's connect-to list), so a service the installer knows
// at port 443 can be a loopback server on any port; the web-service
// transfers apply those. Only loopback addresses
// (127.0.0.0/8) are accepted, so an override can never send the installer's
// traffic to an outside machine; other entries are ignored.
//
// QM_CA_BUNDLE, when set, names the certificate bundle that HTTPS transfers
// verify peers against instead of the system's trusted store (tests make
// their own certificate authority).

#include <string>
#include <vector>

namespace platform {

struct ResolveOverride {
  std::string host;
  int port = 0;
  std::string address;
  int targetPort = 0;  // 0: the same port
};

// Parses an override text; malformed and non-loopback entries are skipped.
std::vector<ResolveOverride> ParseResolveOverrides(const std::string& text);

// The entries of QM_RESOLVE, as "host:port:address" texts for libcurl.
std::vector<std::string> ResolveOverrideEntries();
// The entries with a target port, as "host:port:address:targetPort" texts
// for libcurl's connect-to list.
std::vector<std::string> ConnectToEntries();

// The loopback address QM_RESOLVE gives for `host` (any port), or "".
std::string ResolveOverrideAddress(const std::string& host);

// The value of QM_CA_BUNDLE, or "" for the system's default bundle.
std::string CaBundleOverride();

}  // namespace platform
