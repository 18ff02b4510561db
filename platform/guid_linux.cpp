/*
 * Fills 16 bytes with random data, overwrites the version and variant bits, and packs the result
 * into the Guid fields.
 */
#include "platform/guid.h"

#include <sys/random.h>

#include <cerrno>
#include <random>

namespace platform {

Guid NewGuid() {
  uint8_t b[16];
  size_t got = 0;
  while (got < sizeof(b)) {
    // May return fewer bytes than asked or be interrupted, so the loop continues from `got`.
    const ssize_t n = getrandom(b + got, sizeof(b) - got, 0);
    if (n > 0) {
      got += static_cast<size_t>(n);
    } else if (errno != EINTR) {
      // No kernel source: std::random_device still draws on the system's entropy.
      std::random_device rd;
      for (; got < sizeof(b); ++got) b[got] = static_cast<uint8_t>(rd());
    }
  }
  // Keeps the low four bits: 0xAB becomes 0x4B.
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  Guid g;
  // Bytes are taken most significant first, whatever the machine's byte order.
  g.data1 = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
  g.data2 = static_cast<uint16_t>((b[4] << 8) | b[5]);
  g.data3 = static_cast<uint16_t>((b[6] << 8) | b[7]);
  for (int i = 0; i < 8; ++i) g.data4[i] = b[8 + i];
  return g;
}

}  // namespace platform
