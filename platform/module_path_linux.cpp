/*
 * Reads the link /proc/self/exe; readlink adds no terminator, so the string takes its length from
 * the result.
 */
#include <unistd.h>

#include "platform/module_path.h"

namespace platform {

std::string ModuleFilePath() {
  char buffer[4096];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  return std::string(buffer, static_cast<size_t>(n));
}

}  // namespace platform
