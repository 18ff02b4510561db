#pragma once
// The messages for refusals that keep root from running anything but the
// verified package, in the chosen language (texts 120 to 127).

#include <string>

#include "system/folder_safety.h"

inline constexpr int kTextFolderUnsafe = 120;           // "The download folder cannot be used safely:"
inline constexpr int kTextFolderWritableByOthers = 121;
inline constexpr int kTextFolderOwnedByOther = 122;
inline constexpr int kTextFolderNotAFolder = 123;
inline constexpr int kTextNoAdministratorPrompt = 124;
inline constexpr int kTextInstallWithSudo = 125;
inline constexpr int kTextPackageCheckFailed = 126;
inline constexpr int kTextStartFromMenu = 127;

// Text 120, the folder on a line of its own, then what to do about it (121,
// 122 or 123). Empty for a safe chain.
std::string DownloadFolderRefusalMessage(const FolderChainCheck& check);

// No administrator prompt could be shown (124), a blank line, and how to
// install instead (125).
std::string ElevationUnavailableMessage();

// The package failed the hand-over's check and was not run (126).
std::string PackageCheckFailedMessage();

// The product is installed but could not be started for the desktop user
// (none is known, as when run as root without sudo or pkexec): how to start
// it (127).
std::string StartFromMenuMessage();
