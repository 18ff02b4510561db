/*
 * Walks the interface folders of sysfs, reads each one's small text files and keeps the entries
 * whose address parses as exactly six bytes. The list is sorted at the end because directory
 * iteration has no fixed order. A folder that cannot be opened gives an empty list, since the
 * iterator reports through `ec` instead of throwing.
 */
#include "platform/network_adapters.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace platform {
namespace {

std::string ReadFirstLine(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::string line;
  std::getline(in, line);
  return line;
}

bool ParseMac(const std::string& text, std::array<uint8_t, 6>* mac) {
  unsigned v[6];
  char tail = 0;
  // The final %c catches extra text: a longer address such as 00:11:22:33:44:55:66 converts seven
  // items, not six, and is refused.
  if (std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &tail) != 6) {
    return false;
  }
  for (int i = 0; i < 6; ++i) (*mac)[i] = static_cast<uint8_t>(v[i]);
  return true;
}

}  // namespace

std::vector<NetworkAdapter> ListNetworkAdapters(const std::string& sysClassNet) {
  std::vector<NetworkAdapter> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(sysClassNet, ec)) {
    const std::filesystem::path dir = entry.path();
    NetworkAdapter a;
    a.name = dir.filename().string();
    if (a.name == "lo") continue;
    // ARPHRD_ETHER (1) and similar carry a 6-byte address; others are skipped by ParseMac.
    if (!ParseMac(ReadFirstLine(dir / "address"), &a.mac)) continue;
    const std::string index = ReadFirstLine(dir / "ifindex");
    // A missing or empty ifindex file gives index 0, which sorts first.
    a.index = std::atoi(index.c_str());
    struct stat st;
    a.physical = ::stat((dir / "device").c_str(), &st) == 0;
    out.push_back(std::move(a));
  }
  std::sort(out.begin(), out.end(), [](const NetworkAdapter& x, const NetworkAdapter& y) {
    // The name breaks ties, so adapters with equal indexes still come out in a fixed order.
    return x.index != y.index ? x.index < y.index : x.name < y.name;
  });
  return out;
}

}  // namespace platform
