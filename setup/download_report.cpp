/*
 * Gathers what the engine reports about an ended download into one record, and builds the message
 * for a local disk failure. Checked and selected mirrors both pass through MirrorStat; the
 * selected ones also get their traffic and switch outcomes. The four outcome flags are then read
 * back from those words, so SwitchWord and the searches in CollectDownloadFacts have to change
 * together.
 */
#include "setup/download_report.h"

#include "app/language.h"
#include "system/files.h"

namespace {

const char* SwitchWord(int reason) {
  switch (reason) {
    case 0:
      return "repair";
    case 1:
      return "timeOut";
    case 2:
      return "fail";
    case 3:
      return "success_new";
    default:
      return nullptr;
  }
}

}  // namespace

std::string SwitchOutcomeText(const std::string& host, const std::vector<CdnSwitch>& switches) {
  std::string text;
  for (const CdnSwitch& s : switches) {
    if (s.host != host) continue;
    const char* word = SwitchWord(s.reason);
    // Repeats are found by searching the text so far, which works because none of the four words
    // contains another. Reasons 2, 0, 2 give "fail,repair,"; an unknown reason adds nothing.
    if (!word || text.find(word) != std::string::npos) continue;
    text += word;
    text += ",";
  }
  return text;
}

UrlStat MirrorStat(const UrlCfg& url) {
  UrlStat stat;
  stat.url = url.url;
  stat.invalid = url.present ? 1 : 0;
  stat.pingTime = static_cast<int>(url.pingMs);
  stat.domain = url.host;
  stat.isFull = url.networkNotFull ? 1 : 0;
  stat.ping = url.pingOk ? 1 : 0;
  stat.cfgFileSize = static_cast<int64_t>(url.expectedSize);
  stat.webFileSize = static_cast<int64_t>(url.actualSize);
  return stat;
}

DownloadEndFacts CollectDownloadFacts(const IDownloader& engine) {
  DownloadEndFacts facts;
  for (const UrlCfg& url : engine.GetCheckedUrls()) facts.allUrls.push_back(MirrorStat(url));
  const auto perHost = engine.GetDownloadedKBPerHost();
  const auto switches = engine.GetCdnSwitches();
  for (const UrlCfg& url : engine.GetSelectedUrls()) {
    UrlStat stat = MirrorStat(url);
    for (const auto& [host, kb] : perHost) {
      // The first entry for the host is taken; a mirror without one keeps the default downloadKB.
      if (host == url.host) {
        stat.downloadKB = static_cast<int64_t>(kb);
        break;
      }
    }
    stat.switchReason = SwitchOutcomeText(url.host, switches);
    facts.usedUrls.push_back(std::move(stat));
  }
  facts.cdnKB = engine.GetCdnDownloadedKB();
  facts.ok = engine.GetStatus() == kStatusFinished;
  facts.errorCode = engine.GetErrorCode();
  facts.errorName = engine.GetErrorName();
  facts.localDetail = LocalFailureText(engine.GetLocalFailure());
  facts.curlError = engine.GetLastCurlResult();
  facts.lastFailLink = engine.GetLastFailedUrl();
  facts.repairLink = engine.GetLastRepairUrl();
  for (const UrlStat& used : facts.usedUrls) {
    const std::string& r = used.switchReason;
    // The flags add up over the used mirrors, so one mirror with the outcome is enough to set its
    // flag.
    facts.repairUseCdn |= r.find("repair") != std::string::npos;
    facts.failUseCdn |= r.find("fail") != std::string::npos;
    facts.timeoutUseCdn |= r.find("timeOut") != std::string::npos;
    facts.successUseCdn |= r.find("success_new") != std::string::npos;
  }
  return facts;
}

std::string LocalFailureMessage(const LocalFailure& failure) {
  // Other errors leave before the language table is asked, so the caller can test for an empty
  // text.
  if (failure.error != DiskFullError && failure.error != LocalWriteError) return {};
  std::string text = GetLangText(failure.error == DiskFullError ? 106 : 107);
  ReplaceAll(text, "XXX", FormatByteSize(failure.neededBytes));
  ReplaceAll(text, "YYY", FormatByteSize(failure.freeBytes));
  return text + "\n" + failure.folder;
}
