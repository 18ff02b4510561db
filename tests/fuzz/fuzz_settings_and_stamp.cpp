// Feeds arbitrary bytes to the debug settings reader and the resource stamp
// parser: both read files a user or a tool may have damaged.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/debug_settings.h"
#include "platform/resources.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  platform::ReadIniInt(text, "root", "setup_test_mode", 0);
  platform::ReadIniInt(text, "", "", -1);

  size_t programLength = 0;
  std::vector<platform::StampEntry> entries;
  if (platform::ParseStamp(text, &programLength, &entries)) {
    if (programLength > size) __builtin_trap();
    // What parses must rebuild into a stamp that parses to the same entries.
    const std::string rebuilt = std::string(text.substr(0, programLength)) + platform::BuildStamp(entries);
    size_t again = 0;
    std::vector<platform::StampEntry> back;
    if (!platform::ParseStamp(rebuilt, &again, &back) || again != programLength || back.size() != entries.size()) {
      __builtin_trap();
    }
    for (size_t i = 0; i < back.size(); ++i) {
      if (back[i].type != entries[i].type || back[i].id != entries[i].id || back[i].data != entries[i].data) {
        __builtin_trap();
      }
    }
  }
  return 0;
}
