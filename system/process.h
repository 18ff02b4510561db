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

// Results of StartPackageInstaller besides 0, errno values and
// platform::kElevationCancelled / platform::kElevationUnavailable. The
// hand-over (the installer run with --handover as root, setup/package_handover.h)
// ends with the same numbers as its exit code when it refuses; it never uses
// 126 or 127, which are pkexec's own.
inline constexpr int kPackageCommandRefused = 160;   // the command would not reach the package intact
inline constexpr int kHandoverPackageRefused = 161;  // the download is a link, not a regular file, or not the caller's
inline constexpr int kHandoverCopyFailed = 162;      // the package cache or the copy could not be made
inline constexpr int kHandoverVerifyFailed = 163;    // the copy's size or MD5 differs from the embedded manifest
inline constexpr int kHandoverStartFailed = 164;     // the verified copy could not be started
inline constexpr int kHandoverCancelled = 165;       // cancelled before or while the package ran
inline constexpr int kHandoverBroken = 166;          // the hand-over ended without saying what happened
inline constexpr int kHandoverUsage = 167;           // the hand-over was called with wrong arguments

// The hand-over's status channel (its standard output): a first line once it
// runs, then one line when the verified copy runs, or one line with the
// refusal's result and reason.
inline constexpr char kHandoverBeginsLine[] = "QMHANDOVER begins";
inline constexpr char kHandoverStartedLine[] = "QMHANDOVER started";
inline constexpr char kHandoverRefusedPrefix[] = "QMHANDOVER refused ";  // then "<result> <reason>"
inline constexpr char kHandoverArgument[] = "--handover";

// Runs the package with administrator rights and the command line of
// `command` (made safe first; an unsafe install folder gives
// kPackageCommandRefused and starts nothing), through the hand-over: this
// program itself, started as root with --handover (directly when already
// root, else through pkexec), opens the download without following links,
// copies it into a fresh folder of the per-machine package cache that only
// root can write, checks its size and whole-file MD5 against the manifests
// embedded in its own executable and runs that copy, under the package's own
// file name, with the argument list of the command line. The call returns
// once the package runs: 0 with the hand-over in `out`; its exit code is the
// package's (128 + signal when a signal ended the package), and EndGroup
// ends the package's process group (through the hand-over's cancel channel;
// destroying the Process closes that channel, which ends the package too). Otherwise nothing runs and the result is
// platform::kElevationCancelled (the prompt was dismissed),
// platform::kElevationUnavailable (no prompt could be shown or authorised:
// no pkexec, no authentication agent, not authorised), one of the results
// above, or an errno value; the reason is logged and, when `reason` is
// given, stored there. While the prompt is up `abandon` (when given) is
// asked every 100 ms; when it answers true the prompt (or a hand-over that
// has not started the package yet) is ended and the result is
// platform::kElevationAbandoned.
int StartPackageInstaller(const std::string& packagePath, PackageCommand command, platform::Process* out,
                          const std::function<bool()>& abandon = nullptr, std::string* reason = nullptr);

// The program started as the hand-over: the installer's executable, which
// its entry point names at start-up (tests name a built installer). Until
// one is named, StartPackageInstaller starts nothing and returns
// kHandoverStartFailed.
std::string HandoverProgram();
void SetHandoverProgram(const std::string& path);
