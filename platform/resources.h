#pragma once
// Resources carried by the executable: manifests, version texts, strings,
// pictures. They are compiled in from resources/ and may be replaced in a
// built executable by a stamp appended to its file (tools/qm-stamp), which is
// how tests and the demo point a copy of the installer at local mirrors.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Looks a resource up by type ("XML", "TXT", "STRING", "BITMAP", "BITMAP2X"
// (a picture drawn for screens of twice the density), "ICON"; the
// type is compared without regard to case) and id. A stamped resource wins
// over the compiled one. The bytes stay valid until the process ends.
std::optional<std::string_view> FindResource(std::string_view type, int id);

// The stamp format, shared with the stamping tool. A stamp is a sequence of
// records (type padded with NULs to 8 bytes, id, length, bytes) followed by a
// trailer: record count (u32), total record bytes (u64) and the magic.
struct StampEntry {
  std::string type;
  int id = 0;
  std::string data;
};
inline constexpr char kStampMagic[8] = {'Q', 'M', 'S', 'T', 'A', 'M', 'P', '1'};

// Splits a file image into the program part and the entries of its stamp.
// Returns false when the trailer is present but damaged; a file without a
// stamp gives its whole length and no entries.
bool ParseStamp(std::string_view image, size_t* programLength, std::vector<StampEntry>* entries);
// Serialises entries into a stamp to append to a program.
std::string BuildStamp(const std::vector<StampEntry>& entries);

// Tests: reads the stamp from `path` instead of the running executable from
// the next lookup on; views returned before become invalid.
void SetStampSourceForTesting(const std::string& path);

}  // namespace platform
