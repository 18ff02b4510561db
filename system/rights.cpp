/*
 * Starts a program with a desktop user's rights: an elevated caller's launch is switched to the
 * session user, and any other launch goes ahead unchanged.
 */
#include "system/rights.h"

#include "platform/process.h"
#include "platform/process_command_line.h"

bool IsUserAdmin() { return platform::IsRoot(); }

std::optional<platform::SessionUser> GetShellUserToken() { return platform::FindSessionUser(); }

bool RunAsShellUser(const std::string& file, const std::string& parameters, const std::string& directory,
                    int showCommand) {
  platform::LaunchSpec spec;
  spec.directory = directory;
  spec.detached = true;
  if (file.empty()) {
    // With no file given, the first argument is the program: "/opt/a b" -x runs /opt/a b with the
    // argument -x.
    std::vector<std::string> args = platform::SplitCommandLine(parameters, true);
    spec.program = args.front();
    spec.args.assign(args.begin() + 1, args.end());
  } else {
    spec.program = file;
    spec.args = platform::SplitCommandLine(parameters, false);
  }
  // Declared outside the if because spec.user points into it and must stay valid until
  // StartProcess returns.
  std::optional<platform::SessionUser> user;
  // Only the rights the process holds decide; the reported Windows version
  // plays no part.
  if (IsUserAdmin()) {
    user = GetShellUserToken();
    if (!user) return false;
    spec.user = &*user;
  }
  return platform::StartProcess(spec, nullptr) == 0;
}
