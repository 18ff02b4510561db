/*
 * Builds the refusal and hint messages by joining texts from GetLangText, so their wording follows
 * the language InitLanguage chose and changes with it on the next call.
 */
#include "app/safety_messages.h"

#include "app/language.h"

std::string DownloadFolderRefusalMessage(const FolderChainCheck& check) {
  // FolderRisk::kNone returns before any text is fetched; each other risk selects the advice that
  // follows the folder's line.
  int what = 0;
  switch (check.risk) {
    case FolderRisk::kNone:
      return {};
    case FolderRisk::kWritableByOthers:
      what = kTextFolderWritableByOthers;
      break;
    case FolderRisk::kOwnedByOther:
      what = kTextFolderOwnedByOther;
      break;
    case FolderRisk::kNotAFolder:
      what = kTextFolderNotAFolder;
      break;
  }
  return GetLangText(kTextFolderUnsafe) + "\n" + check.folder + "\n" + GetLangText(what);
}

std::string ElevationUnavailableMessage() {
  return GetLangText(kTextNoAdministratorPrompt) + "\n\n" + GetLangText(kTextInstallWithSudo);
}

std::string PackageCheckFailedMessage() { return GetLangText(kTextPackageCheckFailed); }

std::string StartFromMenuMessage() { return GetLangText(kTextStartFromMenu); }
