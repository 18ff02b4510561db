/*
 * Reads the switch once, at the first call; null text is ignored.
 */
#include "platform/debug_output.h"

#include <cstdio>
#include <cstdlib>

namespace platform {

void DebugOutput(const char* text) {
  static const bool enabled = std::getenv("QM_DEBUG_OUTPUT") != nullptr;
  if (enabled && text) std::fputs(text, stderr);
}

}  // namespace platform
