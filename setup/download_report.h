#pragma once
// The download statistics of one download: the probed and used mirrors with
// their outcomes, as the statistics record takes them.

#include <string>
#include <vector>

#include "download/downloader.h"
#include "stats/install_stats.h"

// The outcome words of a used mirror's switches, each followed by ",", each
// word once, in the order first met: reason 0 "repair", 1 "timeOut", 2
// "fail", 3 "success_new".
std::string SwitchOutcomeText(const std::string& host, const std::vector<CdnSwitch>& switches);

// A mirror's statistics entry from its probe results.
UrlStat MirrorStat(const UrlCfg& url);

// Everything the engine reports about the download that just ended.
DownloadEndFacts CollectDownloadFacts(const IDownloader& engine);

// The message shown when the download ended on this machine's disk, in the
// chosen language: text 106 (DiskFullError, "XXX" the space needed and "YYY"
// the space free) or 107 (LocalWriteError), a line end and the Downloads
// folder. Empty when the engine reports no local failure.
std::string LocalFailureMessage(const LocalFailure& failure);
