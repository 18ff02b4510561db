#pragma once
// Writing files in folders that a user controls, which matters when the
// installer runs as root with that user's environment: a link or a file that
// a user planted must not make root write somewhere else.

#include <sys/types.h>

#include <string>

namespace platform {

// Opens `path` for writing (O_WRONLY, plus O_APPEND when `append`, or
// truncated to 0 bytes when `truncate`), creating it with `mode` when it is
// missing. The last component is never followed when it is a link, and an
// existing file is used only when it is a regular file with one link whose
// owner is the process's effective user or, as root, the desktop session's
// user (platform/user_session.h); it is truncated only after that check. The
// descriptor (close-on-exec), or -1 with the reason in `reason`; nothing is
// changed then.
int OpenOwnedFile(const std::string& path, bool append, bool truncate, mode_t mode, std::string* reason);

// The same checks for a descriptor opened by the caller (read and write, for
// example): true when `fd` is a regular file with one link owned by the
// process's user or, as root, the desktop session's user.
bool IsOwnedFile(int fd, std::string* reason);

}  // namespace platform
