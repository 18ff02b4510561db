// Texts the system services read from outside: argument texts split into
// argument lists (which must survive quoting and splitting again unchanged)
// and progress-channel texts.

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/process_command_line.h"
#include "system/progress_channel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  const std::vector<std::string> args = platform::SplitCommandLine(text, false);
  std::string joined;
  for (const std::string& a : args) joined += (joined.empty() ? "" : " ") + platform::QuoteCommandLineArgument(a);
  if (platform::SplitCommandLine(joined, false) != args) std::abort();
  const std::vector<std::string> withProgram = platform::SplitCommandLine(text, true);
  if (withProgram.empty()) std::abort();

  InstallProgress progress;
  progress.permille = 7;
  ApplyProgressText(text, &progress);
  if (progress.permille < 0 || progress.permille > 1000) std::abort();
  return 0;
}
