/*
 * Turns probed mirrors into the list of sources for a download: it sorts them by ping, keeps those
 * with capacity, and lets the number left decide whether the fallback joins, stands alone or stays
 * out. The list comes back empty when neither a mirror nor a fallback is there.
 */
#include "download/mirror_selection.h"

#include <algorithm>

#include "log/log.h"

MirrorSelection SelectMirrors(std::vector<UrlCfg> candidates, const UrlCfg& fallback) {
  MirrorSelection s;
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const UrlCfg& a, const UrlCfg& b) { return a.pingMs < b.pingMs; });
  for (const auto& c : candidates)
    if (c.networkNotFull) s.selected.push_back(c);
  if (s.selected.empty()) {
    LogMessage("Download_CheckDownload: Warring, m_vecUrlCfg.size() <= 0.\n");
    LogMessage("Download_CheckDownload: Using Ama now.\n");
    if (fallback.present) {
      s.selected.push_back(fallback);
      s.onlyFallback = true;
    } else {
      LogMessage("Download_CheckDownload: ERROR : con't find Ama now.\n");
    }
  } else if (s.selected.size() <= 2) {
    LogMessage("Download_CheckDownload: Warring, m_vecUrlCfg.size() <= 2.\n");
    if (fallback.present) {
      s.selected.push_back(fallback);
      LogMessage("Download_CheckDownload: Add Ama now.\n");
    } else {
      LogMessage("Download_CheckDownload: Add Ama fail.\n");
    }
  }
  // The fallback joins at most two mirrors, which makes three, so this cut drops only the slowest
  // mirrors.
  if (s.selected.size() > 5) s.selected.resize(5);
  return s;
}
