#pragma once
// Administrator rights and starting the product with the desktop user's
// ordinary rights.

#include <optional>
#include <string>

#include "platform/user_session.h"

// Whether the installer runs with administrator rights (effective uid 0).
bool IsUserAdmin();

// The desktop session's user that an elevated installer runs for (pkexec's
// or sudo's caller); nullopt when there is none.
std::optional<platform::SessionUser> GetShellUserToken();

// Starts a program without administrator rights; true when it was started.
// Arguments come from `parameters`, split by the Windows rules; when `file` is
// empty, `parameters` begins with the (quoted) program path. `directory` may
// be empty. Without administrator rights the program starts plainly; with
// them it starts as the desktop session's user (never as root), and false is
// returned, with nothing started, when there is no such user.
// The show command is accepted for the callers' sake; programs choose their
// own window state.
bool RunAsShellUser(const std::string& file, const std::string& parameters, const std::string& directory,
                    int showCommand);
