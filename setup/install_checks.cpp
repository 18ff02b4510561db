/*
 * Tests a system version against a bit mask and estimates an installation's megabytes from its
 * payload size.
 */
#include "setup/install_checks.h"

#include "app/product_config.h"

bool IsOsSupportedFor(bool windows7OrLater, uint32_t major, uint32_t minor, uint32_t build, int supportedMask) {
  if (!windows7OrLater) return false;
  return (OsBitFor(major, minor, build) & supportedMask) != 0;
}

uint64_t RequiredSpaceMB(uint64_t payloadBytes, const std::string& installFolder) {
  double bytes = static_cast<double>(payloadBytes) / 0.30000000000000004 * 1.1;
  // The system drive also keeps the package itself while it unpacks.
  if (installFolder.find("C:\\") != std::string::npos) bytes += static_cast<double>(payloadBytes);
  const uint64_t whole = static_cast<uint64_t>(bytes);
  // Both conversions drop the fraction, so the result rounds down: 109.9 MB is returned as 109.
  return static_cast<uint64_t>(static_cast<double>(whole) / 1024.0 / 1024.0);
}
