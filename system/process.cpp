#include "system/process.h"

#include "log/log.h"
#include "platform/process_command_line.h"

std::string BuildPackageCommandLine(const PackageCommand& command) {
  std::string text = "/start_mode_online /very_silent /output_progress:" + command.channelName;
  if (command.desktopShortcut) text += " /desktop";
  text += " /install_path\"" + command.installFolder + "\"";
  if (!command.option.empty()) text += " /option:" + command.option;
  if (!command.source.empty()) text += " /source:" + command.source + " /app_from:" + command.source;
  return text;
}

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

int StartPackageInstaller(const std::string& packagePath, PackageCommand command, platform::Process* out,
                          const std::function<bool()>& abandon) {
  if (!MakePackageCommandSafe(&command, nullptr)) return kPackageCommandRefused;
  return platform::RunElevated(packagePath, BuildPackageCommandLine(command), out, abandon);
}
