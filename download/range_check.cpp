/*
 * Decides whether a server's answer to a segment request may be accepted. TakeHeaderLine keeps the
 * latest Content-Range text while headers arrive, and CheckRangeResponse later takes that text
 * with the status and length. For a 206 it has ParseContentRange turn the text into numbers, then
 * compares them with the request. The functions hold no state between calls, so the caller owns
 * the collected string.
 */
#include "download/range_check.h"

#include <strings.h>

#include <cctype>
#include <string_view>

namespace {

// Consumes the leading digits of text and leaves the rest for the caller. On failure neither text
// nor value is changed; a sign or space in front counts as failure.
bool ReadNumber(std::string_view& text, uint64_t* value) {
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return false;
  uint64_t v = 0;
  size_t i = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    uint64_t digit = static_cast<uint64_t>(text[i] - '0');
    // Tests before multiplying, since unsigned arithmetic would wrap silently. With v at
    // 1844674407370955161, a next digit of 5 still fits and 6 is refused.
    if (v > (UINT64_MAX - digit) / 10) return false;
    v = v * 10 + digit;
  }
  text.remove_prefix(i);
  *value = v;
  return true;
}

bool Fail(std::string* why, const std::string& reason) {
  if (why) *why = reason;
  return false;
}

}  // namespace

void TakeHeaderLine(const std::string& line, std::string* contentRange) {
  if (line.compare(0, 5, "HTTP/") == 0) contentRange->clear();
  static const char kName[] = "content-range:";
  if (line.size() > sizeof kName - 1 && strncasecmp(line.c_str(), kName, sizeof kName - 1) == 0) {
    std::string value = line.substr(sizeof kName - 1);
    // If only blanks follow the colon, the search yields npos and erase empties the value.
    value.erase(0, value.find_first_not_of(" \t"));
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) value.pop_back();
    *contentRange = value;
  }
}

bool ParseContentRange(const std::string& value, uint64_t* first, uint64_t* last, uint64_t* total, bool* hasTotal) {
  std::string_view text(value);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (text.size() < 6) return false;
  for (size_t i = 0; i < 5; ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != "bytes"[i]) return false;
  text.remove_prefix(5);
  if (text.empty() || text[0] != ' ') return false;
  while (!text.empty() && text[0] == ' ') text.remove_prefix(1);
  // The outputs are written as parsing proceeds, so "bytes 5-x" returns false with first already
  // set to 5.
  if (!ReadNumber(text, first) || text.empty() || text[0] != '-') return false;
  text.remove_prefix(1);
  if (!ReadNumber(text, last) || text.empty() || text[0] != '/') return false;
  text.remove_prefix(1);
  if (text == "*") {
    *hasTotal = false;
    *total = 0;
    return *first <= *last;
  }
  if (!ReadNumber(text, total) || !text.empty()) return false;
  *hasTotal = true;
  // Positions count from zero: "0-99/100" passes, "0-100/100" does not.
  return *first <= *last && *last < *total;
}

bool CheckRangeResponse(long status, const std::string& contentRange, int64_t contentLength,
                        const RangeRequest& request, std::string* why, uint64_t* answeredLast) {
  if (answeredLast) *answeredLast = request.last;
  // A 206 to a request sent without a Range header falls through to the final refusal.
  if (status == 206 && request.ranged) {
    uint64_t first = 0, last = 0, total = 0;
    bool hasTotal = false;
    if (!ParseContentRange(contentRange, &first, &last, &total, &hasTotal))
      return Fail(why, "206 without a valid Content-Range (\"" + contentRange + "\")");
    if (first != request.first || last > request.last)
      return Fail(why, "Content-Range " + contentRange + " is not the range asked for");
    if (hasTotal && total != request.total)
      return Fail(why, "Content-Range " + contentRange + " names another file size");
    // Both ends are inclusive, so 100-199 needs a length of 100.
    if (contentLength >= 0 && static_cast<uint64_t>(contentLength) != last - first + 1)
      return Fail(why, "Content-Length " + std::to_string(contentLength) + " differs from the range");
    if (answeredLast) *answeredLast = last;
    return true;
  }
  if (status == 200) {
    // A whole-file answer holds exactly the bytes asked for only when the
    // whole file was asked for.
    if (request.first != 0 || request.last + 1 != request.total)
      return Fail(why, "200 (whole file) for a partial range");
    if (contentLength >= 0 && static_cast<uint64_t>(contentLength) != request.total)
      return Fail(why, "Content-Length " + std::to_string(contentLength) + " differs from the file size");
    return true;
  }
  return Fail(why, "status " + std::to_string(status));
}
