#pragma once
// Free space of file systems.

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// Free bytes (all free blocks, not only those available to the caller) of the
// file system holding `path`, or of its nearest existing ancestor when the
// path does not exist yet. nullopt when no ancestor can be examined.
std::optional<uint64_t> FreeBytesOfFileSystem(const std::string& path);

}  // namespace platform
