/*
 * Picks one source in a single pass over the ready ones: the lowest tier wins, and load and rate
 * decide only within a tier.
 */
#include "download/source_choice.h"

namespace {

// The avoided URL is tested first, so one that is also suspect still ranks last.
int Tier(const SourceView& s, const SourceRule& rule) {
  if (s.url == rule.avoid) return 3;
  if (rule.suspects.count(s.url)) return 2;
  return s.fallback ? 1 : 0;
}

// Whether a is a better choice than b within one tier.
bool Better(const SourceView& a, const SourceView& b, const SourceRule& rule) {
  if (!rule.fastestFirst && a.running != b.running) return a.running < b.running;
  return a.rate > b.rate;
}

}  // namespace

int ChooseSource(const std::vector<SourceView>& sources, const SourceRule& rule) {
  int best = -1;
  int bestTier = 0;
  for (size_t i = 0; i < sources.size(); ++i) {
    const SourceView& s = sources[i];
    if (!s.ready || (rule.measuredOnly && s.rate == 0)) continue;
    int tier = Tier(s, rule);
    // Strict comparisons keep the earlier index on a full tie.
    if (best < 0 || tier < bestTier || (tier == bestTier && Better(s, sources[best], rule))) {
      best = static_cast<int>(i);
      bestTier = tier;
    }
  }
  return best;
}
