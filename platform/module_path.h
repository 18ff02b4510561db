#pragma once
// Where the running program lives.

#include <string>

namespace platform {

// The absolute path of the running executable (links resolved); empty when
// it cannot be read.
std::string ModuleFilePath();

}  // namespace platform
