#pragma once
// Which source takes a range: shared by GetBestURL, the restart of failed
// and stalled work, splits and chunk repair. A pure rule over what the engine
// knows of each source at this moment.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

struct SourceView {
  std::string url;
  uint32_t rate = 0;      // bytes/s its transfers last measured; 0 unknown
  int running = 0;        // its transfers running now
  bool ready = false;     // may take ranged work now
  bool fallback = false;  // the content-delivery fallback, not a selected mirror
};

struct SourceRule {
  // The URL the work comes from: others first, it last.
  std::string avoid;
  // Sources that wrote a chunk that failed its digest: after every other.
  std::set<std::string> suspects;
  // Fastest first (GetBestURL); otherwise the least busy first, then the
  // fastest, so that idle mirrors are put to work.
  bool fastestFirst = false;
  // Only sources with a measured rate (GetBestURL never picks an unmeasured one).
  bool measuredOnly = false;
};

// Index into `sources` of the choice, or -1 when none is ready. Tiers, in
// order: ready mirrors neither avoided nor suspect; the fallback; suspects;
// the avoided URL itself.
int ChooseSource(const std::vector<SourceView>& sources, const SourceRule& rule);
