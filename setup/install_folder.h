#pragma once
// The install folder the user typed, checked before anything starts: either
// the absolute folder the installation will use, or a refusal with its
// reason. Each refusal has its own message in the user's language that names
// the folder, so the user can correct it while the options panel stays open.

#include <cstdint>
#include <string>

#include "setup/product_launch.h"
#include "system/files.h"

enum class FolderRefusal {
  kNone = 0,
  kNotAbsolute,       // empty, relative, or "~name/..."
  kTooLong,           // the product's path, its launch or the package's command line would be too long
  kBreaksArguments,   // a character that would change the package's or the product's argument list
  kPartIsFile,        // a leading part of the path is a file, not a folder
  kReadOnly,          // the folder's file system is mounted read-only
  kNotEnoughSpace,    // less free space than the product needs (only where that is stated)
};

// What the folder is checked against.
struct FolderLimits {
  std::string home;             // the user's home: a leading "~/" stands for it
  std::string mainExe;          // the product's program, joined to the folder for its launch
  std::string channelName;      // the progress channel named on the package's command line
  bool admin = false;           // the product is started with the program path quoted
  size_t pathMax = kMaxPath;    // characters of the product's program path
  size_t launchMax = kLaunchTextMax;  // characters of the product's launch texts
  uint64_t requiredBytes = 0;   // space the product needs; 0 when nothing states it
};

struct FolderCheck {
  FolderRefusal refusal = FolderRefusal::kNone;
  // The folder as the installation would use it: "~/" expanded, "." and ".."
  // resolved, repeated and trailing "/" removed. The typed text when it is not
  // absolute.
  std::string folder;
  std::string reason;  // fixed English text for the log; empty when accepted
  uint64_t freeBytes = 0;      // for kNotEnoughSpace
  uint64_t requiredBytes = 0;  // for kNotEnoughSpace

  bool ok() const { return refusal == FolderRefusal::kNone; }
};

// The absolute form of `typed` ("~/" expanded with `home`, "." and ".."
// resolved lexically, no repeated or trailing "/"); empty when `typed` is not
// absolute.
std::string AbsoluteInstallFolder(const std::string& typed, const std::string& home);

// Checks in this order: absolute, length, arguments, a file on the way,
// read-only file system, free space. Looks at the disk, creates nothing.
// Logs "Install folder refused (<reason>): <folder>." for a refusal.
FolderCheck CheckInstallFolder(const std::string& typed, const FolderLimits& limits);

// The text id of the refusal's message (100..105); 0 for kNone.
int FolderRefusalTextId(FolderRefusal refusal);

// The message shown for a refusal, in the chosen language: its text (with
// "XXX" the space needed and "YYY" the space free for kNotEnoughSpace), a
// line end and the folder. Empty for an accepted folder.
std::string FolderRefusalMessage(const FolderCheck& check);
