/*
 * Turns the text typed as install folder into an absolute path and tests whether an installation
 * there could work. The path is first resolved purely as text, then measured and tried against the
 * command builders that the real start uses, and only then is the disk asked. The first failed
 * test ends the check, and its result carries the refusal from which the text id and the user's
 * message are later derived.
 */
#include "setup/install_folder.h"

#include <vector>

#include "app/language.h"
#include "log/log.h"
#include "platform/disk.h"
#include "platform/error_name.h"
#include "system/process.h"

namespace {

// Counts characters after widening, not bytes, because the limits are stated in characters.
size_t CharacterCount(const std::string& text) { return NarrowToWide(text).size(); }

// Takes the check by value and hands it back completed, so a caller can return the result
// directly. The folder must already be set, since it goes into the log line.
FolderCheck Refuse(FolderCheck check, FolderRefusal refusal, std::string reason) {
  check.refusal = refusal;
  check.reason = std::move(reason);
  LogMessage("Install folder refused (%s): %s.\n", check.reason.c_str(), check.folder.c_str());
  return check;
}

}  // namespace

std::string AbsoluteInstallFolder(const std::string& typed, const std::string& home) {
  std::string text = typed;
  // Only "~" and "~/..." are expanded. "~name/x" stays as typed and fails the leading "/" test
  // below.
  if (text == "~" || text.rfind("~/", 0) == 0) {
    if (home.empty() || home[0] != '/') return {};
    text = home + text.substr(1);
  }
  if (text.empty() || text[0] != '/') return {};
  std::vector<std::string> parts;
  SplitText(text, "/", &parts);
  std::vector<std::string> kept;
  // Resolves by text alone, without looking at links on the disk. With home "/home/u",
  // "~/apps/x/../qm" becomes home, u, apps, qm and so "/home/u/apps/qm". A ".." at the root is
  // dropped, so "/../a" gives "/a".
  for (std::string& part : parts) {
    if (part == ".") continue;
    if (part == "..") {
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(std::move(part));
  }
  std::string out;
  for (const std::string& part : kept) out += "/" + part;
  // The root has no parts left and must come back as "/", because an empty result means "not
  // absolute" to the caller.
  return out.empty() ? "/" : out;
}

FolderCheck CheckInstallFolder(const std::string& typed, const FolderLimits& limits) {
  FolderCheck check;
  check.folder = AbsoluteInstallFolder(typed, limits.home);
  if (check.folder.empty()) {
    check.folder = typed;
    return Refuse(std::move(check), FolderRefusal::kNotAbsolute,
                  typed.empty() ? "no folder given" : "not an absolute path");
  }
  const std::string& folder = check.folder;

  // The package creates the folder and the product's program in it: both
  // must be within the path limit. The limit is never met by cutting the
  // text, which would install somewhere else.
  const std::string program = JoinPath(folder, limits.mainExe);
  if (CharacterCount(program) > limits.pathMax) {
    return Refuse(std::move(check), FolderRefusal::kTooLong,
                  "the product's path would have " + std::to_string(CharacterCount(program)) +
                      " characters, more than " + std::to_string(limits.pathMax));
  }

  // The folder reaches the package installer and the product as one
  // argument each.
  PackageCommand command;
  command.channelName = limits.channelName;
  command.installFolder = folder;
  std::string why;
  // This is a trial run: the command is thrown away and only success counts.
  if (!MakePackageCommandSafe(&command, &why)) {
    return Refuse(std::move(check), FolderRefusal::kBreaksArguments, "the package's arguments would change");
  }
  ProductLaunch launch;
  if (!BuildProductLaunch(program, " --installmode --runapp", "", "", limits.admin, &launch, &why)) {
    // The builder fails for length and for changed arguments alike, so the lengths are measured
    // again to choose the refusal. With admin the quoted program counts too: 20 characters of path
    // give 20 + 2 + 23 = 45.
    const bool tooLong = CharacterCount(program) > limits.launchMax ||
                         CharacterCount(limits.admin ? "\"" + program + "\" --installmode --runapp"
                                                     : std::string(" --installmode --runapp")) > limits.launchMax;
    if (tooLong) {
      return Refuse(std::move(check), FolderRefusal::kTooLong,
                    "the product's launch would be longer than " + std::to_string(limits.launchMax) + " characters");
    }
    return Refuse(std::move(check), FolderRefusal::kBreaksArguments, "the product's arguments would change");
  }

  int error = 0;
  if (const std::optional<std::string> file = platform::FirstNonFolderPart(folder, &error)) {
    return Refuse(std::move(check), FolderRefusal::kPartIsFile,
                  error ? *file + " cannot be examined: " + platform::ErrnoName(error) : *file + " is not a folder");
  }
  // An unknown state counts as writable and does not refuse the folder.
  if (platform::IsReadOnlyFileSystem(folder).value_or(false)) {
    return Refuse(std::move(check), FolderRefusal::kReadOnly, "read-only file system");
  }
  if (limits.requiredBytes > 0) {
    check.requiredBytes = limits.requiredBytes;
    // Unknown free space counts as 0 and therefore refuses. Exactly the required amount is
    // accepted.
    check.freeBytes = platform::FreeBytesOfFileSystem(folder).value_or(0);
    if (check.freeBytes < check.requiredBytes) {
      // The reason reads numbers from the check while it is being moved, which works because
      // moving an integer copies it. The folder text could not be used here this way.
      return Refuse(std::move(check), FolderRefusal::kNotEnoughSpace,
                    "not enough free space: " + std::to_string(check.freeBytes) + " bytes free, " +
                        std::to_string(check.requiredBytes) + " needed");
    }
  }
  return check;
}

int FolderRefusalTextId(FolderRefusal refusal) {
  switch (refusal) {
    case FolderRefusal::kNone:
      return 0;
    case FolderRefusal::kNotAbsolute:
      return 100;
    case FolderRefusal::kTooLong:
      return 101;
    case FolderRefusal::kBreaksArguments:
      return 102;
    case FolderRefusal::kPartIsFile:
      return 103;
    case FolderRefusal::kReadOnly:
      return 104;
    case FolderRefusal::kNotEnoughSpace:
      return 105;
  }
  // Reached only by a value outside the enumerators; it then has no message, like kNone.
  return 0;
}

std::string FolderRefusalMessage(const FolderCheck& check) {
  const int id = FolderRefusalTextId(check.refusal);
  if (id == 0) return {};
  std::string text = GetLangText(id);
  ReplaceAll(text, "XXX", FormatByteSize(check.requiredBytes));
  ReplaceAll(text, "YYY", FormatByteSize(check.freeBytes));
  // The folder is added after the replacements, so a folder name containing "XXX" or "YYY" is
  // shown unchanged.
  return text + "\n" + check.folder;
}
