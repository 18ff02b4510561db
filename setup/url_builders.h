#pragma once
// Decorating the vendor's page addresses with the client, campaign and
// source parameters the pages expect. Pure text functions: every fact they
// add comes in `UrlFacts`.

#include <string>

struct UrlFacts {
  std::string machineId;         // GetMachineId
  std::string token;             // the user token identifier; may be empty
  std::string companyName;       // lower-cased where written
  std::string productName;       // lower-cased where written
  std::string lowerProductName;  // the configured lower-case name
  bool x64 = false;
  std::string versionText;       // "1.0.3.1"; written without dots
  std::string statisticsSource;  // "official" by default
};

// Letters, digits, "-", "_", ".", "~" stay; a space becomes "+"; every other
// byte "%XX" with upper-case digits.
std::string UrlEncode(const std::string& text);
// Standard Base64 with "=" padding.
std::string Base64Encode(const std::string& bytes);

// "client_m" (the machine id, Base64 then URL-encoded) and "client_t".
std::string AppendClientParameters(const std::string& url, const UrlFacts& facts);
// c_bm, c_app, c_sys, c_dt, c_wh, c_ad (unless present), c_ver. `kind` 1 adds
// "_thankyou" to c_ad, 2 "_intsall_old", 3 "_" + extra.
std::string AppendCampaignParameters(const std::string& url, const UrlFacts& facts, bool popup, int kind,
                                     const std::string& extra);
// "c_app_from" with the statistics source, when there is one.
std::string AppendSourceParameter(const std::string& url, const UrlFacts& facts);
