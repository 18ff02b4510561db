#include "setup/package_version.h"

#include <vector>

#include "system/files.h"

bool ParsePackageVersion(std::string_view text, const std::string& officialWord, const std::string& namePrefix,
                         PackageVersion* out) {
  if (text.size() < 6) return false;
  PackageVersion v;
  v.shownText = std::string(text);
  ReplaceAll(v.shownText, "official", officialWord);
  if (!namePrefix.empty()) v.shownText = namePrefix + " " + v.shownText;
  std::vector<std::string> pieces;
  SplitText(text, " ", &pieces);
  if (!pieces.empty()) v.version = pieces[0];
  if (pieces.size() >= 3) {
    v.releaseDate = pieces[2];
    ReplaceAll(v.releaseDate, "(", "");
    ReplaceAll(v.releaseDate, ")", "");
  }
  v.digits = v.version;
  ReplaceAll(v.digits, ".", "");
  *out = std::move(v);
  return true;
}
