#include "setup/file_name_parameters.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "system/files.h"

bool IsNumericToken(std::string_view piece) {
  if (piece.empty()) return false;
  const std::string text(piece);
  // A number must start right away: strtod would skip leading blanks.
  if (std::isspace(static_cast<unsigned char>(text[0]))) return false;
  char* end = nullptr;
  errno = 0;
  std::strtod(text.c_str(), &end);
  return end != text.c_str() && *end == '\0';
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
