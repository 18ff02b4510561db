#pragma once
// The machine's network adapters.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct NetworkAdapter {
  std::string name;                // interface name, e.g. "eth0"
  int index = 0;                   // kernel interface index
  std::array<uint8_t, 6> mac{};    // hardware address
  bool physical = false;           // backed by a device (/sys/class/net/IF/device exists)
};

// Adapters with a 6-byte hardware address, in interface-index order. The
// loopback device and adapters whose address cannot be read are left out.
// `sysClassNet` is the folder to read (tests give a fixture folder).
std::vector<NetworkAdapter> ListNetworkAdapters(const std::string& sysClassNet = "/sys/class/net");

}  // namespace platform
