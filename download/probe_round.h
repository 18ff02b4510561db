#pragma once
// ProbeRound: the mirror probes of one start, run side by side, and when the
// download may choose its sources. The choice waits until a usable source
// has answered and the others had a grace to answer too (a second, or twice
// as long as the first usable one took when that is longer: a slow machine
// or line slows every probe alike), or until every probe has ended; it never
// waits for the slowest probe to fail. A probe that ends after the choice is
// late: its log lines are written at once, and a usable one waits in the
// round until the dispatcher takes it in as a new source.
//
// Thread-safe: the probe threads finish entries while the manifest thread
// waits for the choice and the dispatcher takes late sources.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "download/download_types.h"

class ProbeRound {
 public:
  static constexpr uint32_t kGraceMs = 1000;

  // What a probe found of one manifest entry.
  struct Entry {
    UrlCfg cfg;
    std::vector<std::string> lines;  // its log lines, written in the manifest's order
    bool done = false;
    bool fallback = false;  // the content-delivery fallback
  };
  struct Late {
    UrlCfg cfg;
    bool fallback = false;
  };

  // `urls`: the manifest's entries; `startedAt`: when the probes started.
  ProbeRound(const UrlCfg (&urls)[kMaxUrls], uint32_t startedAt);

  // The entry a probe starts from (a copy).
  UrlCfg Url(int index) const;
  // Probe `index` ended with `result`; `usable` when it may serve. False
  // when it ended after the choice: its lines were written to the log then.
  bool Finish(int index, const UrlCfg& result, std::vector<std::string> lines, bool usable, bool fallback,
              uint32_t now);
  // The rule: whether the choice may be made at `now`, with `expected`
  // probes in all.
  bool ChoiceDue(int expected, uint32_t now) const;
  // Waits until the choice is due or `stopped` says so, looking at the
  // clock `tick` at least every 50 ms; from then on every probe that ends is
  // late. Returns how many probes had ended.
  int Choose(int expected, const std::function<bool()>& stopped, const std::function<uint32_t()>& tick);
  // The entries that ended before the choice, in the manifest's order (an
  // entry still probing has done == false).
  std::vector<Entry> Entries() const;
  // Usable sources whose probes ended after the choice, each once.
  std::vector<Late> TakeLate();

 private:
  bool DueLocked(int expected, uint32_t now) const;

  mutable std::mutex lock_;
  std::condition_variable changed_;
  Entry entries_[kMaxUrls];
  int finished_ = 0;
  bool firstUsable_ = false;
  uint32_t startedAt_ = 0;
  uint32_t firstUsableAt_ = 0;
  bool chosen_ = false;
  std::vector<Late> late_;
};
