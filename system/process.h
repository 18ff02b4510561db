#pragma once
// The package installer's command line and its elevated start.

#include <functional>
#include <string>
#include <vector>

#include "platform/process.h"

// What the package installer is told.
struct PackageCommand {
  std::string channelName;  // the progress channel's name
  bool desktopShortcut = false;
  std::string installFolder;
  std::string option;  // empty: no " /option:" piece
  std::string source;  // empty: no " /source:" and " /app_from:" pieces
};

// The command line, in this order: "/start_mode_online /very_silent
// /output_progress:" and the channel name; " /desktop" when asked for;
// " /install_path" and the install folder in double quotes; " /option:" and
// the option; " /source:" and the source, " /app_from:" and the source.
std::string BuildPackageCommandLine(const PackageCommand& command);

// The arguments that the command line is meant to give the package, one per
// piece above.
std::vector<std::string> PackageArguments(const PackageCommand& command);

// The command that is safe to run: the pieces of an option or source that
// would not reach the package as one argument each (a space, a double quote)
// are left out, each with a logged reason. false, with the reason logged and
// in `reason`, when the install folder would change the argument list.
bool MakePackageCommandSafe(PackageCommand* command, std::string* reason);

// Error result for a command refused before anything started.
inline constexpr int kPackageCommandRefused = 160;

// Runs the package with administrator rights and the command line of
// `command` (made safe first; an unsafe install folder gives
// kPackageCommandRefused and starts nothing). The results are those of
// platform::RunElevated: 0 with the process in `out`,
// platform::kElevationCancelled, or an error code.
int StartPackageInstaller(const std::string& packagePath, PackageCommand command, platform::Process* out,
                          const std::function<bool()>& abandon = nullptr);
