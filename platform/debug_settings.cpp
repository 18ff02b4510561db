/*
 * Looks up one integer in an INI text by walking its lines once, without building a table.
 * ReadDebugSetting finds the file in the Documents folder, ReadIniFileInt loads it whole, and
 * ReadIniInt searches it. Nothing is cached, so each lookup sees the file as it is at that moment.
 */
#include "platform/debug_settings.h"

#include <strings.h>

#include <cctype>
#include <climits>
#include <fstream>
#include <sstream>

#include "platform/folders.h"

namespace platform {
namespace {

// The casts matter: std::isspace is undefined for negative char values, which UTF-8 bytes can
// give.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

int LeadingInt(std::string_view v) {
  v = Trim(v);
  bool negative = false;
  // The digits must follow the sign directly: "-5 x" gives -5, but "- 5" gives 0.
  if (!v.empty() && (v.front() == '-' || v.front() == '+')) {
    negative = v.front() == '-';
    v.remove_prefix(1);
  }
  long long n = 0;
  for (char c : v) {
    if (!std::isdigit(static_cast<unsigned char>(c))) break;
    n = n * 10 + (c - '0');
    // Checked after each digit, so `n` cannot overflow however long the number is. Larger values
    // end at INT_MAX, or at -INT_MAX with a minus sign.
    if (n > INT_MAX) {
      n = INT_MAX;
      break;
    }
  }
  return static_cast<int>(negative ? -n : n);
}

}  // namespace

int ReadIniInt(std::string_view text, std::string_view section, std::string_view key, int defaultValue) {
  // A UTF-8 byte-order mark at the start is not part of the first line.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  bool inSection = false;
  while (!text.empty()) {
    const size_t eol = text.find('\n');
    // Trimming also removes the CR of a CR LF line end.
    std::string_view line = Trim(text.substr(0, eol));
    text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      const size_t close = line.find(']');
      // A header without "]" matches no section, so the keys below it are passed over. A section
      // that appears twice is searched in both places.
      inSection = close != std::string_view::npos && SameName(Trim(line.substr(1, close - 1)), section);
      continue;
    }
    if (!inSection) continue;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    if (SameName(Trim(line.substr(0, eq)), key)) return LeadingInt(line.substr(eq + 1));
  }
  return defaultValue;
}

int ReadIniFileInt(const std::string& path, std::string_view section, std::string_view key, int defaultValue) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return defaultValue;
  std::ostringstream text;
  text << in.rdbuf();
  return ReadIniInt(text.str(), section, key, defaultValue);
}

std::string DebugSettingsPath() {
  auto docs = GetSpecialFolder(SpecialFolder::kDocuments);
  return docs ? *docs + "/VyxDebugConfig.ini" : std::string();
}

int ReadDebugSetting(std::string_view key, int defaultValue) {
  const std::string path = DebugSettingsPath();
  if (path.empty()) return defaultValue;
  return ReadIniFileInt(path, "root", key, defaultValue);
}

}  // namespace platform
