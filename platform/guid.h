#pragma once
// Random identifiers.

#include <array>
#include <cstdint>

namespace platform {

struct Guid {
  uint32_t data1 = 0;
  uint16_t data2 = 0;
  uint16_t data3 = 0;
  std::array<uint8_t, 8> data4{};
};

// A random version-4 GUID from the kernel's random source.
Guid NewGuid();

}  // namespace platform
