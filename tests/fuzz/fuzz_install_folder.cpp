// The install folder the user types: whatever the text, the check answers
// with either a clean absolute folder whose package and product arguments
// arrive intact, or a refusal with a reason; it never creates anything.

#include <cstdlib>
#include <string>

#include "platform/process_command_line.h"
#include "setup/install_folder.h"
#include "system/process.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string typed(reinterpret_cast<const char*>(data), size);
  FolderLimits limits;
  limits.home = "/nonexistent-home/u";
  limits.mainExe = "quillmoor64.exe";
  limits.channelName = "QuillmoorProgress";
  limits.admin = size % 2 == 1;
  // Under a home that does not exist nothing can be created by mistake, and
  // the result does not depend on this machine's folders beyond "/".
  const std::string text = typed.rfind("~", 0) == 0 ? typed : "/nonexistent-home/u/" + typed;
  const FolderCheck check = CheckInstallFolder(text, limits);
  if (check.ok() != check.reason.empty()) std::abort();
  if (!check.ok()) {
    const int id = FolderRefusalTextId(check.refusal);
    if (id < 100 || id > 119) std::abort();
    return 0;
  }

  const std::string& folder = check.folder;
  if (folder.empty() || folder[0] != '/') std::abort();
  if (folder.size() > 1 && folder.back() == '/') std::abort();
  if (folder.find("//") != std::string::npos) std::abort();
  if (folder.find("/./") != std::string::npos || folder.find("/../") != std::string::npos) std::abort();
  if (AbsoluteInstallFolder(folder, limits.home) != folder) std::abort();
  if (NarrowToWide(JoinPath(folder, limits.mainExe)).size() > limits.pathMax) std::abort();

  PackageCommand command;
  command.channelName = limits.channelName;
  command.installFolder = folder;
  if (platform::SplitCommandLine(BuildPackageCommandLine(command), false) != PackageArguments(command)) std::abort();
  return 0;
}
