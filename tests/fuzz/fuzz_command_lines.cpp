// The installer's file name and the install folder reach two command lines:
// the package installer's and the product's. Whatever they hold, an accepted
// package command has exactly one /install_path argument, equal to the
// folder, and splits back into the intended pieces; an accepted product
// launch splits back into its intended argument list with the option and
// source pieces (each kept whole or left out whole).

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/process_command_line.h"
#include "setup/file_name_parameters.h"
#include "setup/product_launch.h"
#include "system/files.h"
#include "system/process.h"

namespace {

void CheckPackageCommand(const std::string& folder, const FileNameParameters& named, bool desktop) {
  PackageCommand command;
  command.channelName = "Quillmoor_Progress";
  command.desktopShortcut = desktop;
  command.installFolder = folder;
  command.option = named.option;
  command.source = named.source;
  std::string reason;
  if (!MakePackageCommandSafe(&command, &reason)) {
    if (reason.empty()) std::abort();
    return;
  }
  // Only pieces of the file name may be left out, never changed.
  if (command.installFolder != folder) std::abort();
  if (!command.option.empty() && command.option != named.option) std::abort();
  if (!command.source.empty() && command.source != named.source) std::abort();
  const std::vector<std::string> args = platform::SplitCommandLine(BuildPackageCommandLine(command), false);
  if (args != PackageArguments(command)) std::abort();
  int installPaths = 0;
  for (const std::string& a : args) {
    if (a.compare(0, 13, "/install_path") == 0) {
      ++installPaths;
      if (a != "/install_path" + folder) std::abort();
    }
  }
  if (installPaths != 1) std::abort();
}

void CheckProductLaunch(const std::string& folder, const FileNameParameters& named, bool admin) {
  const std::string program = JoinPath(folder, "quillmoor64.exe");
  ProductLaunch launch;
  std::string reason;
  if (!BuildProductLaunch(program, " --installmode --runapp", named.option, named.source, admin, &launch, &reason))
    return;
  if (launch.argv.empty() || launch.argv[0] != program) std::abort();
  std::vector<std::string> got = platform::SplitCommandLine(launch.parameters, admin);
  if (!admin) {
    if (launch.file != program) std::abort();
    got.insert(got.begin(), program);
  }
  if (got != launch.argv) std::abort();
  // The program, the two fixed words, then whole option and source pieces.
  if (launch.argv.size() < 3 || launch.argv[1] != "--installmode" || launch.argv[2] != "--runapp") std::abort();
  const size_t extra = launch.argv.size() - 3;
  if (extra != 0 && extra != 5 && extra != 10) std::abort();
  for (size_t i = 3; i < launch.argv.size(); i += 5) {
    const std::string& word = launch.argv[i];
    const std::string& value = launch.argv[i + 1];
    if (word == "--option") {
      if (value != named.option || launch.argv[i + 2] != "/uimodule=" + value) std::abort();
    } else if (word == "--installsource") {
      if (value != named.source || launch.argv[i + 2] != "/source=" + value) std::abort();
    } else {
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const bool desktop = in.ConsumeBool();
  const bool admin = in.ConsumeBool();
  const std::string fileName = in.ConsumeRandomLengthString(512);
  const std::string folder = in.ConsumeRemainingBytesAsString();
  const FileNameParameters named = ParseFileName(fileName);
  CheckPackageCommand(folder, named, desktop);
  CheckProductLaunch(folder, named, admin);
  return 0;
}
