#pragma once
// The debug settings file: an INI file read the way Windows reads private
// profile integers. It changes diagnostics only.

#include <string>
#include <string_view>

namespace platform {

// Reads integer `key` of `section` from the INI text. Section and key names
// are compared without regard to case; the first match wins. The value is
// the leading decimal number of the text after "=" (optional sign, spaces
// around it ignored); a value with no digits gives 0. A missing key gives
// `defaultValue`.
int ReadIniInt(std::string_view iniText, std::string_view section, std::string_view key, int defaultValue);

// Same, read from a file; a missing or unreadable file gives `defaultValue`.
int ReadIniFileInt(const std::string& path, std::string_view section, std::string_view key, int defaultValue);

// Path of "VyxDebugConfig.ini" directly in the Documents folder (empty when
// there is no Documents folder).
std::string DebugSettingsPath();

// Integer `key` of section "root" of the debug settings file.
int ReadDebugSetting(std::string_view key, int defaultValue = 0);

}  // namespace platform
