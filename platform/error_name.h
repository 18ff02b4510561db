#pragma once
// Fixed English names of system error numbers, for what others read (logs,
// reports): the same bytes whatever the user's language, unlike strerror.

#include <string>

namespace platform {

// "ENOSPC (no space left on device)" for ENOSPC; "errno N" for a number this
// table does not name; "no error" for 0.
std::string ErrnoName(int error);

}  // namespace platform
