#pragma once
// Whether this machine can take the product: its system version against the
// supported-systems mask, and the space the installation needs.

#include <cstdint>
#include <string>

// Supported when the system is Windows 7 class or later and its version bit
// (see OsBitFor) meets the configured mask.
bool IsOsSupportedFor(bool windows7OrLater, uint32_t major, uint32_t minor, uint32_t build, int supportedMask);

// Megabytes an installation of `payloadBytes` needs in `installFolder`: the
// payload unpacked (÷ 0.3 × 1.1), plus the payload itself when the folder is
// on the system drive. 0 for an online installer, which carries no payload.
uint64_t RequiredSpaceMB(uint64_t payloadBytes, const std::string& installFolder);
