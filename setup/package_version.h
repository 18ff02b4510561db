#pragma once
// The version text carried with the installer ("1.0.3.1 official
// (19/06/2025)"): the package's version, its release date and the text the
// window shows.

#include <string>
#include <string_view>

struct PackageVersion {
  std::string version;      // "1.0.3.1"
  std::string releaseDate;  // "19/06/2025"; empty without a third piece
  std::string shownText;    // every "official" replaced by the language's word
  std::string digits;       // the version without its dots: "1031"
};

// Reads the text; false for a text shorter than six characters (an empty
// or missing text is the caller's to report).
bool ParsePackageVersion(std::string_view text, const std::string& officialWord, const std::string& namePrefix,
                         PackageVersion* out);
