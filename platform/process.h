#pragma once
// Starting programs: plainly, as the desktop session's user, or with
// administrator rights. Programs get an argument list; no shell is involved.

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/user_session.h"

namespace platform {

// The result of an elevated start whose prompt the user dismissed.
inline constexpr int kElevationCancelled = 1223;
// The result of an elevated start for which no administrator prompt could be
// shown or authorised: pkexec is missing, no authentication agent runs for
// the session, or the user is not allowed to authorise.
inline constexpr int kElevationUnavailable = 1224;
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
  // Ends the program and everything in its process group, and waits for
  // it; its exit code as Wait gives it. A program started with a control
  // channel (LaunchSpec::controlChannel, as the root hand-over that the
  // caller may not signal) is asked through it: one cancel byte, the channel
  // closed, then SIGTERM, which only reaches it while it still runs with the
  // caller's rights (pkexec at its prompt); it ends its own group. Otherwise
  // the group (LaunchSpec::ownGroup; others the program alone) gets SIGTERM,
  // then SIGKILL when the program has not ended after `graceMs`.
  int EndGroup(int graceMs);

  // The read end of the program's standard output when it was started with a
  // control channel; -1 otherwise. It stays open as long as the object.
  int statusFd() const { return statusFd_; }

 private:
  friend int StartProcess(const struct LaunchSpec& spec, Process* out);
  void Reset();

  pid_t pid_ = -1;
  bool ended_ = false;
  int exitCode_ = -1;
  bool ownGroup_ = false;
  int cancelFd_ = -1;  // write end of the program's standard input
  int statusFd_ = -1;  // read end of the program's standard output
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
  // The program's standard input and output become pipes to the caller: the
  // input is its cancel channel (EndGroup writes one byte and closes it), the
  // output its status channel (Process::statusFd).
  bool controlChannel = false;
};

// Starts the program. 0 once it runs (its exec succeeded), else the errno of
// the step that failed (ENOENT, EACCES, EPERM when the user cannot be taken).
int StartProcess(const LaunchSpec& spec, Process* out);

// Starts `spec` with administrator rights. As root it is started directly;
// otherwise through pkexec (/usr/bin/pkexec; the test setting QM_PKEXEC names
// another), which asks for authorisation and then runs the program in its
// own process, so `out` is pkexec until then: the program says through its
// status channel when it runs, and a pkexec that ends first is judged by
// ElevationResultFromPkexecExit. kElevationUnavailable, with the reason in
// `reason`, when pkexec is missing; else StartProcess's results.
int StartElevated(LaunchSpec spec, Process* out, std::string* reason);

// What a pkexec that ended before the program it was to run started means:
// 126 (prompt dismissed) kElevationCancelled; 127 (not authorised, no
// authentication agent) and any other code kElevationUnavailable, with the
// reason in `reason`.
int ElevationResultFromPkexecExit(int exitCode, std::string* reason);

}  // namespace platform
