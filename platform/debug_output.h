#pragma once
// Developer diagnostics that do not belong in the log: written to stderr only
// when the environment variable QM_DEBUG_OUTPUT is set.

namespace platform {

void DebugOutput(const char* text);

}  // namespace platform
