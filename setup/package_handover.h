#pragma once
// The hand-over: the installer's second run mode, the only code that runs as
// root. The caller (StartPackageInstaller, system/process.h) starts this
// executable as
//
//   quillmoor-setup --handover PACKAGE OWNER_UID COMMAND_LINE
//
// with its standard input as the cancel channel and its standard output as
// the status channel. The hand-over
//   1. opens PACKAGE without following a link and refuses anything but a
//      regular file with one link owned by OWNER_UID (the caller's uid);
//   2. copies it into a fresh folder (mode 0700) of the package cache, a
//      folder that only root may write (/var/cache/quillmoor-setup; the test
//      setting QM_PACKAGE_CACHE names another), under the package's own
//      file name;
//   3. checks the copy's size and whole-file MD5 against the download
//      manifests embedded in its own executable (XML 501 and 502); nothing
//      from the command line takes part in the check;
//   4. runs the copy in its own process group with the arguments split from
//      COMMAND_LINE by the Windows rules (exactly as they were before the
//      hand-over existed), its standard input /dev/null and its standard
//      output the hand-over's standard error;
//   5. waits for it, removes the copy and its folder, and ends with the
//      package's exit code (128 + signal when a signal ended it).
// A cancel byte on, or the closing of, the cancel channel, and SIGTERM,
// SIGINT or SIGHUP, end the package's process group (SIGTERM, SIGKILL after
// 3 s); the copy is removed and the hand-over ends with
// kHandoverCancelled. Refusals end with the results of system/process.h
// (kHandoverPackageRefused, kHandoverCopyFailed, kHandoverVerifyFailed,
// kHandoverStartFailed, kHandoverUsage) after a status line that says why.

// Whether the arguments ask for the hand-over.
bool IsHandoverRun(int argc, char** argv);

// Runs the hand-over; the result is the process's exit code.
int RunPackageHandover(int argc, char** argv);
