/*
 * Makes tokens fit for the log, either alone or inside a response text. RedactTokens scans the
 * text instead of parsing it, so broken or cut-off JSON is handled too, and passes each value it
 * finds to MaskToken. Text around the values is copied unchanged.
 */
#include "stats/token_mask.h"

#include <algorithm>
#include <array>

std::string MaskToken(std::string_view token) {
  if (token.empty()) return {};
  const size_t shown = token.size() > 4 ? 2 : 0;
  std::string masked;
  for (char c : token.substr(0, shown)) {
    // Only plain characters are shown, so the mask never needs escaping.
    const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
    masked += plain ? c : '*';
  }
  // "abcde" gives "ab***(5)"; with 32 characters, min(30, 8) leaves eight stars.
  masked.append(std::min<size_t>(token.size() - shown, 8), '*');
  masked += "(" + std::to_string(token.size()) + ")";
  return masked;
}

std::string RedactTokens(std::string_view text) {
  static constexpr std::array<std::string_view, 2> kKeys = {"\"token_id\"", "\"new_token_id\""};
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    // The next key occurrence of either name.
    size_t found = std::string_view::npos;
    size_t keyLength = 0;
    for (std::string_view key : kKeys) {
      const size_t at = text.find(key, pos);
      // npos is the largest size_t, so a key that is not found cannot win. The quotes in the keys
      // keep "token_id" from matching inside "new_token_id".
      if (at < found) {
        found = at;
        keyLength = key.size();
      }
    }
    if (found == std::string_view::npos) break;
    size_t i = found + keyLength;
    out.append(text.substr(pos, i - pos));
    pos = i;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
    // `pos` already stands behind the key, so the search moves on and the skipped blanks are still
    // copied later.
    if (i >= text.size() || text[i] != ':') continue;
    ++i;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
    if (i >= text.size() || text[i] != '"') continue;
    // The string value, escapes included, up to its closing quote (or the
    // end of a cut-off text).
    size_t end = i + 1;
    std::string value;
    while (end < text.size() && text[end] != '"') {
      // Steps over the backslash, so an escaped quote does not end the value early.
      if (text[end] == '\\' && end + 1 < text.size()) ++end;
      value += text[end];
      ++end;
    }
    out.append(text.substr(pos, i - pos));
    out += "\"" + MaskToken(value) + "\"";
    // In a cut-off text `end` equals the size, and end + 1 would lie outside it.
    pos = std::min(end + 1, text.size());
  }
  out.append(text.substr(std::min(pos, text.size())));
  return out;
}
