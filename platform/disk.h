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

// Bytes the calling user may still write (free blocks less those kept for
// the administrator) on the file system holding `path` or its nearest
// existing ancestor; nullopt when no ancestor can be examined.
std::optional<uint64_t> AvailableBytesOfFileSystem(const std::string& path);

// Whether the file system holding `path` (or its nearest existing ancestor)
// is mounted read-only; nullopt when no ancestor can be examined.
std::optional<bool> IsReadOnlyFileSystem(const std::string& path);

// The first leading part of the absolute `path` ("/a", "/a/b", ...) that
// exists and is not a folder (a file, a device); nullopt when every existing
// part is a folder (a part the caller may not look into ends the walk). A
// part that cannot be examined for another reason (a loop of links, ...)
// counts as the answer too, with `error` set to its errno.
std::optional<std::string> FirstNonFolderPart(const std::string& path, int* error = nullptr);

}  // namespace platform
