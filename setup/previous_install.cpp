#include "setup/previous_install.h"

#include <dirent.h>
#include <sys/stat.h>

#include <vector>

#include "log/log.h"
#include "app/product_config.h"
#include "system/files.h"
#include "system/registry.h"

namespace {

bool IsFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The entries of a folder (without "." and ".."); false when it cannot be read.
bool ListFolder(const std::string& path, std::vector<std::string>* names) {
  DIR* dir = opendir(path.c_str());
  if (!dir) return false;
  while (dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names->push_back(name);
  }
  closedir(dir);
  return true;
}

std::string DataFolder() {
  std::string appData;
  if (!GetAppDataFolder(&appData)) return {};
  return JoinPath(appData, GetFolderPair());
}

}  // namespace

const char* InstallTypeText(int type) {
  switch (type) {
    case kInstallOverwrite:
      return "overwrite";
    case kInstallReinstall:
      return "reinstall";
    default:
      return "new";
  }
}

std::string OldInstallKeyName(const std::string& caption, bool x64Install) {
  const std::string override = GetProductConfig().GetUninstallKeyOverride();
  if (!override.empty()) return x64Install ? override + " (x64)" : override;
  return GetArchitectureMode() == 2 && x64Install ? caption + " (x64)" : caption;
}

std::string FindOldInstallPath(const std::string& caption, bool x64Install) {
  std::string location;
  if (!GetInstallLocation(OldInstallKeyName(caption, x64Install), &location) || location.empty()) {
    LogMessage("Don't find install path for old version.\n");
    return {};
  }
  LogMessage("Find install path: (%s)\n", location.c_str());
  return location;
}

bool HasAppDataMark() {
  const std::string folder = DataFolder();
  std::vector<std::string> names;
  if (folder.empty() || !ListFolder(folder, &names)) return false;
  for (const std::string& name : names) {
    struct stat st;
    if (stat(JoinPath(folder, name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) return true;
  }
  return false;
}

bool HasDocumentsMark() {
  std::string docs;
  if (!GetDocumentsFolder(&docs)) return false;
  const std::string folder = JoinPath(docs, GetFolderPair());
  std::vector<std::string> names;
  if (!ListFolder(folder, &names)) return false;
  if (names.size() != 1 || names[0] != "Log") return !names.empty();
  std::vector<std::string> logs;
  if (!ListFolder(JoinPath(folder, "Log"), &logs)) return true;
  return !(logs.size() == 1 && logs[0] == "install.log");
}

int DetectInstallType() {
  std::string location;
  const std::string product = GetProductName();
  if (!GetInstallLocation(product + " (x64)", &location) || location.empty()) {
    location.clear();
    if (!GetInstallLocation(product, &location)) location.clear();
  }
  if (!location.empty() || HasAppDataMark()) return kInstallOverwrite;
  if (HasDocumentsMark()) return kInstallReinstall;
  return kInstallNew;
}

bool IsNewInstall(const std::string& installFolder, const std::string& caption, bool x64Install) {
  const bool uninstaller = PathExists(JoinPath(installFolder, "uninstall.exe"));
  LogMessage("Begin IsNewInstall : bHasOldVersion (%d)\n", uninstaller ? 1 : 0);
  bool oldVersion = uninstaller;
  if (!oldVersion) oldVersion = PathExists(FindOldInstallPath(caption, x64Install));
  if (oldVersion) {
    LogMessage("IsNewInstall : bHasOldVersion(%d).\n", uninstaller ? 1 : 0);
    return false;
  }
  const std::string data = DataFolder();
  if (!data.empty() && IsFolder(data)) {
    LogMessage("IsNewInstall : appdata folder\n");
    return false;
  }
  return true;
}

bool IsProductInstalledBefore() {
  const std::string key = GetInstalledProductKey();
  if (key.empty()) return false;
  std::string location;
  return GetInstallLocation(key, &location) && !location.empty();
}

std::string GetDefaultInstallFolder(bool x64Install) {
  std::string folder;
  const std::string company = GetCompanyName();
  const std::string name = GetInstallFolderName();
  GetProgramPath(&folder, company.empty() ? name : JoinPath(company, name), false, x64Install);
  return folder;
}
