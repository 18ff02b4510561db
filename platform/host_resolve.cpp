/*
 * Parses the override setting into entries and offers them in the forms that callers need.
 * ParseResolveOverrides does all the checking, so the functions built on it need none of their
 * own. The setting is fetched and parsed again on each call. An entry goes to exactly one of the
 * two libcurl lists, depending on whether it has a target port.
 */
#include "platform/host_resolve.h"
#include "platform/test_settings.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <sstream>

namespace platform {

namespace {

bool IsLoopbackAddress(const std::string& text) {
  // inet_pton takes only dotted IPv4 text here, so a host name such as "localhost" is refused.
  in_addr addr{};
  if (inet_pton(AF_INET, text.c_str(), &addr) != 1) return false;
  return (ntohl(addr.s_addr) >> 24) == 127;
}

// 1..65535, else 0.
int PortNumber(const std::string& text) {
  char* endp = nullptr;
  const long value = std::strtol(text.c_str(), &endp, 10);
  // The whole text must be a number: "443x" and an empty text give 0.
  if (text.empty() || *endp != '\0' || value <= 0 || value > 65535) return 0;
  return static_cast<int>(value);
}

std::string EnvText(const char* name) { return TestSetting(name).value_or(""); }

}  // namespace

std::vector<ResolveOverride> ParseResolveOverrides(const std::string& text) {
  std::vector<ResolveOverride> out;
  std::stringstream entries(text);
  std::string entry;
  while (std::getline(entries, entry, ',')) {
    size_t first = entry.find(':');
    size_t second = first == std::string::npos ? first : entry.find(':', first + 1);
    if (second == std::string::npos || first == 0) continue;
    ResolveOverride o;
    o.host = entry.substr(0, first);
    std::string port = entry.substr(first + 1, second - first - 1);
    o.address = entry.substr(second + 1);
    if (const size_t third = o.address.find(':'); third != std::string::npos) {
      const std::string target = o.address.substr(third + 1);
      o.address.resize(third);
      o.targetPort = PortNumber(target);
      // A bad fourth field drops the entry, because a target port of 0 means that none was given.
      if (o.targetPort == 0) continue;
    }
    o.port = PortNumber(port);
    if (o.port == 0 || !IsLoopbackAddress(o.address)) continue;
    out.push_back(o);
  }
  return out;
}

std::vector<std::string> ResolveOverrideEntries() {
  std::vector<std::string> out;
  for (const auto& o : ParseResolveOverrides(EnvText("QM_RESOLVE"))) {
    if (o.targetPort == 0) out.push_back(o.host + ":" + std::to_string(o.port) + ":" + o.address);
  }
  return out;
}

std::vector<std::string> ConnectToEntries() {
  std::vector<std::string> out;
  for (const auto& o : ParseResolveOverrides(EnvText("QM_RESOLVE"))) {
    if (o.targetPort != 0)
      out.push_back(o.host + ":" + std::to_string(o.port) + ":" + o.address + ":" + std::to_string(o.targetPort));
  }
  return out;
}

std::string ResolveOverrideAddress(const std::string& host) {
  // The first entry with exactly this spelling of the host wins, with or without a target port.
  for (const auto& o : ParseResolveOverrides(EnvText("QM_RESOLVE")))
    if (o.host == host) return o.address;
  return "";
}

std::string CaBundleOverride() { return EnvText("QM_CA_BUNDLE"); }

}  // namespace platform
