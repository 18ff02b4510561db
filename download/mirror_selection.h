#pragma once
// The choice of mirrors from the probe results: the usable mirrors ranked by
// their ping times (equal times keep the manifest's order), those reporting
// spare capacity kept, the content-delivery fallback added when at most two
// remain (or used alone with five segments when none does), at most five.

#include <vector>

#include "download/download_types.h"

struct MirrorSelection {
  std::vector<UrlCfg> selected;  // best first
  bool onlyFallback = false;     // the fallback alone: five segments on it
};

// `candidates`: the probed mirrors of the right size, in manifest order;
// `fallback`: the content-delivery mirror (its `present` says whether there
// is one). Logs the choice.
MirrorSelection SelectMirrors(std::vector<UrlCfg> candidates, const UrlCfg& fallback);
