#pragma once
// Starting programs: plainly, as the desktop session's user, or with
// administrator rights. Programs get an argument list; no shell is involved.

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/user_session.h"

namespace platform {

// The result of an elevated start that the user refused or that could not be
// authorised.
inline constexpr int kElevationCancelled = 1223;
// The result of an elevated start that the caller gave up while the prompt
// was still open (the prompt was ended).
inline constexpr int kElevationAbandoned = 1235;

// A started program. Destroying it neither waits for nor ends the program.
class Process {
 public:
  Process() = default;
  explicit Process(pid_t pid) : pid_(pid) {}
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();

  bool valid() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // Waits for the program to end, without a time limit. Its exit code, or
  // 128 + the signal that ended it; -1 when there is no program.
  int Wait();
  // Whether the program has ended; its exit code then goes to `exitCode`.
  bool TryWait(int* exitCode);
  // Ends the program and everything in its process group: SIGTERM, then
  // SIGKILL when the program has not ended after `graceMs`, and waits for
  // it. Its exit code as Wait gives it. For a program started with
  // `ownGroup`; others get the signals alone.
  int EndGroup(int graceMs);

 private:
  void Reset();

  pid_t pid_ = -1;
  bool ended_ = false;
  int exitCode_ = -1;
};

struct LaunchSpec {
  std::string program;            // the file to run; never searched for on PATH
  std::vector<std::string> args;  // the arguments after the program's name
  std::string directory;          // working folder; empty: the caller's
  // Run as this account (needs root): its uid, gid and groups, HOME, USER,
  // LOGNAME, SHELL and the session's runtime folder and bus. The rest of the
  // environment (display, locale) is passed on; the caller's per-user folders
  // and elevation markers are not.
  const SessionUser* user = nullptr;
  // Leave the program on its own: it is not the caller's child and needs no
  // Wait (the `out` Process stays empty).
  bool detached = false;
  // Start the program as the leader of a process group of its own, so it can
  // be ended with everything it started (Process::EndGroup).
  bool ownGroup = false;
};

// Starts the program. 0 once it runs (its exec succeeded), else the errno of
// the step that failed (ENOENT, EACCES, EPERM when the user cannot be taken).
int StartProcess(const LaunchSpec& spec, Process* out);

// Runs `program` with administrator rights and the arguments split from
// `parameters` (Windows rules, platform/process_command_line.h). The file gets
// its execute bits first. As root it is started directly; otherwise through
// pkexec, and the call returns once the user has been authorised and the
// program runs (or has already ended). kElevationCancelled when the prompt
// was dismissed or refused or no authorisation was possible; else 0 and the
// process in `out`, or an errno value.
// While the prompt is open `abandon` is asked every few milliseconds; when
// it answers true the prompt is ended and the result is kElevationAbandoned.
// The program runs as the leader of its own process group.
int RunElevated(const std::string& program, std::string_view parameters, Process* out,
                const std::function<bool()>& abandon = nullptr);

// What a pkexec that never started the program exited with, as a result:
// 126 (prompt dismissed) and 127 (not authorised, no authentication agent)
// mean the elevation was cancelled; other codes are the program's own.
int ElevationResultFromPkexecExit(int exitCode);

}  // namespace platform
