#pragma once
// The user's and the system's well-known folders.

#include <optional>
#include <string>

namespace platform {

enum class SpecialFolder {
  kDocuments,     // XDG documents folder, else $HOME/Documents
  kAppData,       // $XDG_CONFIG_HOME, else $HOME/.config
  kDownloads,     // the parent of Documents, then "Downloads"
  kProgramFiles,  // /opt (QM_PROGRAM_FILES overrides it for tests)
  kTemp,          // $TMPDIR, else /tmp
};

// The folder's absolute path without a trailing "/"; nullopt when it cannot
// be determined (no HOME for the user folders). The folder is not created.
std::optional<std::string> GetSpecialFolder(SpecialFolder folder);

// `path` when it is an existing folder, else its nearest ancestor that is
// one ("/" at the latest for an absolute path); nullopt for a relative or
// empty path. Looks only, creates nothing.
std::optional<std::string> NearestExistingFolder(const std::string& path);

}  // namespace platform
