#pragma once
// What the machine tells about an earlier installation of the product: the
// uninstall entry's install folder, the product's data folders, and the
// "uninstall.exe" of an installed product.

#include <string>

enum InstallType { kInstallNew = 0, kInstallReinstall = 1, kInstallOverwrite = 2 };

// "new", "reinstall" or "overwrite".
const char* InstallTypeText(int type);

// The uninstall entry's name: the override when configured (" (x64)" added
// for 64-bit installs), else `caption`, with " (x64)" when the product comes
// in both architectures and this is the 64-bit install.
std::string OldInstallKeyName(const std::string& caption, bool x64Install);
// "InstallLocation" of that entry, logged; empty when there is none.
std::string FindOldInstallPath(const std::string& caption, bool x64Install);

// The data folder (AppData + folder pair) holds at least one file directly.
bool HasAppDataMark();
// The documents folder pair holds anything but the installer's own log
// (exactly "Log" holding exactly "install.log").
bool HasDocumentsMark();
// 2 overwrite (an install location is recorded, or the data folder has
// files), 1 reinstall (the documents folder pair has more than the log), else
// 0 new.
int DetectInstallType();

// Whether installing into `installFolder` is a first installation: no
// "uninstall.exe" there, no recorded install folder that exists, no data
// folder.
bool IsNewInstall(const std::string& installFolder, const std::string& caption, bool x64Install);
// A product recorded under the configured installed-product key (none in
// this configuration).
bool IsProductInstalledBefore();

// The program folder for the install flag, then company and install folder name.
std::string GetDefaultInstallFolder(bool x64Install);
