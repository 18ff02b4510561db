#include "setup/file_name_parameters.h"

#include <cctype>
#include <vector>

#include "system/files.h"

bool IsNumericToken(std::string_view piece) {
  // Plain ASCII digits only: the number piece of a published file name is a
  // version or build number, never a sign, a point, an exponent or a word
  // such as "inf" that a floating-point reader would accept.
  if (piece.empty()) return false;
  for (const char c : piece) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

FileNameParameters ParseFileName(std::string_view path) {
  FileNameParameters out;
  std::string_view name = path;
  if (const size_t slash = name.find_last_of('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  if (const size_t dot = name.find_last_of('.'); dot != std::string_view::npos) name = name.substr(0, dot);
  std::string lower(name);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower.empty()) return out;

  std::vector<std::string> pieces;
  SplitText(lower, "_", &pieces);
  if (pieces.size() < 2) return out;
  bool numberSeen = false;
  std::string option, source;
  for (size_t i = 1; i < pieces.size(); ++i) {
    if (IsNumericToken(pieces[i])) {
      numberSeen = true;
      continue;
    }
    std::string& into = numberSeen ? source : option;
    if (!into.empty()) into += "_";
    into += pieces[i];
  }
  if (!numberSeen) return out;
  out.found = true;
  out.option = std::move(option);
  out.source = std::move(source);
  return out;
}

void ParseFileNameParameters(std::string_view path, std::string* option, std::string* source) {
  FileNameParameters parsed = ParseFileName(path);
  if (!parsed.found) return;
  *option = std::move(parsed.option);
  *source = std::move(parsed.source);
}
