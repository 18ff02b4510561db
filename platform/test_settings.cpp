/*
 * Reads test settings from the process environment at each call, behind a compile-time switch that
 * is checked before the environment is touched.
 */
#include "platform/test_settings.h"

#include <cstdlib>

#ifndef QM_TEST_SETTINGS
#error "QM_TEST_SETTINGS must be defined to 0 or 1 by the build"
#endif

namespace platform {

bool TestSettingsEnabled() { return QM_TEST_SETTINGS != 0; }

std::optional<std::string> TestSetting(const char* name) {
  if (!TestSettingsEnabled()) return std::nullopt;
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

}  // namespace platform
