/*
 * Builds decorated page addresses purely by text insertion, without parsing the address. Each
 * decorator puts its parameters directly behind the question mark, ahead of those already there,
 * so the parameters of a later call stand before those of an earlier one. The two encoders serve
 * the machine id, which passes through Base64 and then through URL encoding.
 */
#include "setup/url_builders.h"

#include <cctype>

#include "system/files.h"

namespace {

// The cast matters: std::tolower is undefined for negative values, which a plain char may hold for
// non-ASCII bytes.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Replaces every "?" of `url` with `with`, scanning on after each insertion.
std::string ReplaceQuestionMarks(std::string url, const std::string& with) {
  ReplaceAll(url, "?", with);
  return url;
}

}  // namespace

std::string UrlEncode(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Taken as unsigned so that c >> 4 stays within 0 to 15. The bytes C3 A9 become "%C3%A9".
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string Base64Encode(const std::string& bytes) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap round for short input. "Man" is 4D616E,
  // which splits into 19, 22, 5, 46 and gives "TWFu".
  for (; i + 2 < bytes.size(); i += 3) {
    const uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One or two bytes are left, with the missing bits zero: "Ma" gives "TWE=" and "M" gives "TQ==".
  if (const size_t rest = bytes.size() - i; rest > 0) {
    uint32_t v = uint8_t(bytes[i]) << 16;
    if (rest == 2) v |= uint8_t(bytes[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string AppendClientParameters(const std::string& url, const UrlFacts& facts) {
  // Base64 can produce "+", "/" and "=", which have meanings of their own in a query, hence the
  // second encoding.
  const std::string machine = UrlEncode(Base64Encode(facts.machineId));
  std::string client = "client_m=" + machine;
  if (!facts.token.empty()) client += "&client_t=" + facts.token;
  if (url.find('?') == std::string::npos) return url + "?" + client;
  // The closing "&" joins the old query: "page?a=1" becomes "page?client_m=...&a=1".
  return ReplaceQuestionMarks(url, "?" + client + "&");
}

std::string AppendCampaignParameters(const std::string& url, const UrlFacts& facts, bool popup, int kind,
                                     const std::string& extra) {
  std::string base = url;
  // Guarantees a question mark for the final replacement, which would otherwise insert nothing.
  if (base.find('?') == std::string::npos) base += "?";
  const std::string company = Lower(facts.companyName);
  std::string p = "?c_bm=" + company + "&c_app=" + Lower(facts.lowerProductName) + "&c_sys=" +
                  (facts.x64 ? "x64" : "x86") + (popup ? "&c_dt=popup" : "&c_dt=click") + "&c_wh=install";
  if (base.find("&c_ad=") == std::string::npos) {
    p += "&c_ad=" + company + "_" + Lower(facts.productName);
    // Any other kind leaves c_ad without a suffix.
    if (kind == 1) {
      p += "_thankyou";
    } else if (kind == 2) {
      p += "_intsall_old";
    } else if (kind == 3) {
      p += "_" + extra;
    }
  }
  std::string version = facts.versionText;
  ReplaceAll(version, ".", "");
  p += "&c_ver=" + version + "&";
  return ReplaceQuestionMarks(base, p);
}

std::string AppendSourceParameter(const std::string& url, const UrlFacts& facts) {
  if (facts.statisticsSource.empty()) return url;
  const std::string a = "?c_app_from=" + facts.statisticsSource;
  if (url.find('?') == std::string::npos) return url + a;
  return ReplaceQuestionMarks(url, a + "&");
}
