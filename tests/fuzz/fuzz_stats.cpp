// Feeds arbitrary answers of the profile service and the statistics endpoint
// to the code that reads them: both come from the network and may be
// anything. The input is "cached profile" NUL "answer"; without a NUL it is
// all answer.
#include <boost/date_time/gregorian/gregorian.hpp>
#include <cstddef>
#include <cstdint>
#include <string>

#include "stats/json_object.h"
#include "stats/report_upload.h"
#include "stats/token_mask.h"
#include "stats/web_stats_manager.h"


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\0');
  const std::string cached = split == std::string::npos ? std::string() : input.substr(0, split);
  const std::string answer = split == std::string::npos ? input : input.substr(split + 1);

  static const boost::gregorian::date today(2026, 12, 13);
  std::string cache = cached;
  const ProfileUpdate update = ApplyProfileResponse(answer, &cache, false, today);
  if (update == ProfileUpdate::kRefreshed) {
    // A refreshed cache is the answer's "data" object, dated today.
    const CJsonObject refreshed(cache);
    std::string date;
    if (!refreshed.IsValid() || !refreshed.IsObject() || !refreshed.Get("update_time", &date) ||
        date != "2026-12-13") {
      __builtin_trap();
    }
  } else if (cache != cached) {
    __builtin_trap();  // anything else leaves the cache as it was
  }

  IsReportAccepted(answer);

  RedactTokens(answer);

  // What parses prints to text that parses to the same text again.
  const CJsonObject parsed(answer);
  if (parsed.IsValid()) {
    const std::string printed = parsed.ToString();
    const CJsonObject again(printed);
    if (!again.IsValid() || again.ToString() != printed) __builtin_trap();
    parsed.Keys();
  }
  return 0;
}
