/*
 * Turns a PackageCommand into one command-line text, proves the text by splitting it again, and
 * has a root helper run the package with it. StartPackageInstaller drives the path: it cleans its
 * own copy of the command, starts the program named through SetHandoverProgram, then reads status
 * lines from that process until one settles the outcome. A successful start gives the running
 * process to the caller. The helper must be named before the first start, and its path is shared
 * state behind a mutex.
 */
#include "system/process.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "log/log.h"
#include "platform/process_command_line.h"

std::string BuildPackageCommandLine(const PackageCommand& command) {
  std::string text = "/start_mode_online /very_silent /output_progress:" + command.channelName;
  if (command.desktopShortcut) text += " /desktop";
  // Only the folder is quoted, so a space in it survives: /opt/My App becomes
  // /install_path"/opt/My App", which splits back into the single argument /install_path/opt/My
  // App.
  text += " /install_path\"" + command.installFolder + "\"";
  if (!command.option.empty()) text += " /option:" + command.option;
  if (!command.source.empty()) text += " /source:" + command.source + " /app_from:" + command.source;
  return text;
}

// Must keep the same pieces in the same order as BuildPackageCommandLine, since ArrivesIntact
// compares the two; the folder stands here without quotes because splitting removes them.
std::vector<std::string> PackageArguments(const PackageCommand& command) {
  std::vector<std::string> args = {"/start_mode_online", "/very_silent", "/output_progress:" + command.channelName};
  if (command.desktopShortcut) args.push_back("/desktop");
  args.push_back("/install_path" + command.installFolder);
  if (!command.option.empty()) args.push_back("/option:" + command.option);
  if (!command.source.empty()) {
    args.push_back("/source:" + command.source);
    args.push_back("/app_from:" + command.source);
  }
  return args;
}

namespace {

// The check is a round trip: the source "a b" would come back as /source:a and b, so the two
// vectors differ and the answer is false.
bool ArrivesIntact(const PackageCommand& command) {
  return platform::SplitCommandLine(BuildPackageCommandLine(command), false) == PackageArguments(command);
}

}  // namespace

bool MakePackageCommandSafe(PackageCommand* command, std::string* reason) {
  // The option and source come from the installer's file name: a piece that
  // would split or run into its neighbours is left out rather than passed on.
  struct Piece {
    std::string* text;
    const char* name;
  };
  for (const Piece& piece : {Piece{&command->option, "Option"}, Piece{&command->source, "Source"}}) {
    if (piece.text->empty()) continue;
    // Each piece is tried with an empty folder and without the other piece, so a failure here
    // can't come from either of those.
    PackageCommand alone;
    alone.channelName = command->channelName;
    *(piece.text == &command->option ? &alone.option : &alone.source) = *piece.text;
    if (!ArrivesIntact(alone)) {
      LogMessage("%s left out of the package command line: (%s) would not reach it as one argument.\n", piece.name,
                 piece.text->c_str());
      piece.text->clear();
    }
  }
  if (ArrivesIntact(*command)) return true;
  std::string why = "the install folder (" + command->installFolder +
                    ") would change the package installer's arguments (a double quote, or a backslash before "
                    "the closing quote)";
  LogMessage("Package command refused: %s.\n", why.c_str());
  if (reason) *reason = std::move(why);
  return false;
}

namespace {

std::mutex handoverProgramLock;
std::string handoverProgram;

// Reads the hand-over's status lines until it says the package runs or was
// refused, ends, or `abandon` answers true; the deciding line goes to `line`.
// `began` tells whether the hand-over ran at all (pkexec authorised it).
enum class HandoverSaid { kStarted, kRefused, kNothing, kStopped };

HandoverSaid ReadHandoverStatus(int fd, const std::function<bool()>& abandon, std::string* line, bool* began) {
  // Holds bytes across reads, because one read may end in mid-line or bring several lines.
  std::string buffer;
  for (;;) {
    // Asked before each poll, whose 100 ms limit keeps a silent prompt from blocking the question.
    if (abandon && abandon()) return HandoverSaid::kStopped;
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, 100);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return HandoverSaid::kNothing;
    if (ready == 0) continue;
    char chunk[512];
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return HandoverSaid::kNothing;
    buffer.append(chunk, static_cast<size_t>(n));
    size_t end;
    while ((end = buffer.find('\n')) != std::string::npos) {
      *line = buffer.substr(0, end);
      buffer.erase(0, end + 1);
      if (*line == kHandoverBeginsLine) *began = true;
      if (*line == kHandoverStartedLine) return HandoverSaid::kStarted;
      if (line->rfind(kHandoverRefusedPrefix, 0) == 0) return HandoverSaid::kRefused;
    }
    // Only an unfinished line is left here, so this bounds memory without losing complete lines.
    if (buffer.size() > 4096) buffer.clear();  // not the hand-over's words
  }
}

int Refuse(int result, const std::string& why, std::string* reason) {
  LogMessage("Package installer not started (%d): %s.\n", result, why.c_str());
  if (reason) *reason = why;
  return result;
}

}  // namespace

std::string HandoverProgram() {
  std::lock_guard<std::mutex> hold(handoverProgramLock);
  return handoverProgram;
}

void SetHandoverProgram(const std::string& path) {
  std::lock_guard<std::mutex> hold(handoverProgramLock);
  handoverProgram = path;
}

int StartPackageInstaller(const std::string& packagePath, PackageCommand command, platform::Process* out,
                          const std::function<bool()>& abandon, std::string* reason) {
  if (out) *out = platform::Process();
  std::string why;
  if (!MakePackageCommandSafe(&command, &why)) {
    if (reason) *reason = why;
    return kPackageCommandRefused;
  }
  std::error_code ec;
  const std::string package = std::filesystem::absolute(packagePath, ec).string();
  platform::LaunchSpec spec;
  spec.program = HandoverProgram();
  if (spec.program.empty()) {
    return Refuse(kHandoverStartFailed, "no hand-over program is known to verify and run the package", reason);
  }
  // The caller's uid travels as text because the helper runs as root and can't read it from its
  // own effective uid; the command line stays one argument, to be split later.
  spec.args = {kHandoverArgument, package, std::to_string(geteuid()), BuildPackageCommandLine(command)};
  spec.controlChannel = true;
  spec.ownGroup = true;
  platform::Process handover;
  const bool throughPrompt = !platform::IsRoot();
  if (int rc = platform::StartElevated(spec, &handover, &why); rc != 0) {
    if (why.empty()) why = "the hand-over " + spec.program + " could not be started: " + std::strerror(rc);
    return Refuse(rc, why, reason);
  }
  std::string line;
  bool began = false;
  switch (ReadHandoverStatus(handover.statusFd(), abandon, &line, &began)) {
    case HandoverSaid::kStarted:
      LogMessage("Package installer started from the verified copy.\n");
      // The process moves to the caller, who must keep it while the package runs: destroying it
      // closes the control channel and ends the package.
      if (out) *out = std::move(handover);
      return 0;
    case HandoverSaid::kStopped:
      handover.EndGroup(0);
      return Refuse(platform::kElevationAbandoned, "given up while waiting for the administrator prompt", reason);
    case HandoverSaid::kRefused: {
      handover.Wait();
      const std::string rest = line.substr(std::strlen(kHandoverRefusedPrefix));
      char* end = nullptr;
      // "163 copy differs" gives 163 and the text "copy differs"; without a leading number strtol
      // yields 0, so the result is kHandoverBroken and the whole rest is the reason.
      const long result = std::strtol(rest.c_str(), &end, 10);
      const std::string text = *end == ' ' ? std::string(end + 1) : rest;
      return Refuse(result > 0 ? static_cast<int>(result) : kHandoverBroken, text, reason);
    }
    case HandoverSaid::kNothing:
      break;
  }
  const int code = handover.Wait();
  // Without the begins line, a start through pkexec means the exit code is pkexec's own and says
  // why authorisation failed; once the helper began, the code is its own and is only reported.
  if (throughPrompt && !began) {
    const int result = platform::ElevationResultFromPkexecExit(code, &why);
    if (result == platform::kElevationCancelled) why = "the administrator prompt was dismissed";
    return Refuse(result, why, reason);
  }
  return Refuse(kHandoverBroken, "the hand-over ended with code " + std::to_string(code) + " without a word",
                reason);
}
