/*
 * Works out folder paths from environment variables, the password database and the XDG user folder
 * file. Documents depends on the home folder, and Downloads is in turn derived from Documents, so
 * a change to how Documents is found moves both. GetSpecialFolder only computes paths, while
 * NearestExistingFolder checks the disk.
 */
#include "platform/folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace platform {
namespace {

std::optional<std::string> Env(const char* name) {
  const char* v = std::getenv(name);
  // A variable that is set but empty counts as unset, so the callers' fallbacks apply.
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

// A lone "/" is kept, since stripping it would leave an empty path.
std::string StripTrailingSlash(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

std::optional<std::string> Home() {
  if (auto h = Env("HOME")) return StripTrailingSlash(*h);
  // Reached when HOME is unset or empty. getpwuid returns shared static storage, so the text is
  // copied at once.
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) return StripTrailingSlash(pw->pw_dir);
  return std::nullopt;
}

// Reads XDG_DOCUMENTS_DIR from user-dirs.dirs: a line XDG_DOCUMENTS_DIR="$HOME/Docs".
std::optional<std::string> XdgDocuments(const std::string& home) {
  std::string config = Env("XDG_CONFIG_HOME").value_or(home + "/.config");
  std::ifstream in(config + "/user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    const std::string key = "XDG_DOCUMENTS_DIR=";
    // The key must start the line, which also passes over lines commented out with "#".
    if (line.rfind(key, 0) != 0) continue;
    std::string value = line.substr(key.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    // Only a leading $HOME is expanded: with home "/home/u", "$HOME/Docs" becomes "/home/u/Docs".
    if (value.rfind("$HOME", 0) == 0) value = home + value.substr(5);
    // The first line with the key decides: if its value is not absolute, the search stops and the
    // caller falls back to "Documents" in the home folder.
    if (value.empty() || value.front() != '/') return std::nullopt;
    value = StripTrailingSlash(value);
    if (value == home) return std::nullopt;  // "documents = home" would put Downloads beside home
    return value;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> GetSpecialFolder(SpecialFolder folder) {
  switch (folder) {
    case SpecialFolder::kDocuments: {
      auto home = Home();
      if (!home) return std::nullopt;
      return XdgDocuments(*home).value_or(*home + "/Documents");
    }
    case SpecialFolder::kAppData: {
      if (auto x = Env("XDG_CONFIG_HOME")) return StripTrailingSlash(*x);
      auto home = Home();
      if (!home) return std::nullopt;
      return *home + "/.config";
    }
    case SpecialFolder::kDownloads: {
      auto docs = GetSpecialFolder(SpecialFolder::kDocuments);
      if (!docs) return std::nullopt;
      const auto slash = docs->find_last_of('/');
      // "/data/Docs" gives "/data/Downloads". For a folder directly under the root the parent is
      // empty, which gives "/Downloads" without a double slash.
      const std::string parent = slash == 0 || slash == std::string::npos ? "" : docs->substr(0, slash);
      return parent + "/Downloads";
    }
    case SpecialFolder::kProgramFiles:
      return StripTrailingSlash(Env("QM_PROGRAM_FILES").value_or("/opt"));
    case SpecialFolder::kTemp:
      return StripTrailingSlash(Env("TMPDIR").value_or("/tmp"));
  }
  return std::nullopt;
}

std::optional<std::string> NearestExistingFolder(const std::string& path) {
  if (path.empty() || path[0] != '/') return std::nullopt;
  std::string at = path;
  for (;;) {
    while (at.size() > 1 && at.back() == '/') at.pop_back();
    struct stat st;
    // A plain file at this path does not count, so the walk goes on to its parent.
    if (stat(at.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return at;
    if (at == "/") return std::nullopt;
    const size_t slash = at.find_last_of('/');
    // Cutting at slash 0 would leave an empty string, so "/a" is cut to "/" instead.
    at.resize(slash == 0 ? 1 : slash);
  }
}

}  // namespace platform
