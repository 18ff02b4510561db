/*
 * Collects probe results under one lock and decides when enough are in. Before the choice, Finish
 * stores an entry with its log lines and wakes Choose; once Choose has set chosen_, a usable
 * result goes to late_ for TakeLate instead. Callers get copies, so they can read them without the
 * lock.
 */
#include "download/probe_round.h"

#include <algorithm>
#include <chrono>

#include "log/log.h"

namespace {

// The longest a stop can go unnoticed by Choose while no probe finishes.
constexpr uint32_t kLookMs = 50;

}  // namespace

ProbeRound::ProbeRound(const UrlCfg (&urls)[kMaxUrls], uint32_t startedAt) : startedAt_(startedAt) {
  for (int i = 0; i < kMaxUrls; ++i) entries_[i].cfg = urls[i];
}

UrlCfg ProbeRound::Url(int index) const {
  std::lock_guard<std::mutex> lock(lock_);
  return entries_[index].cfg;
}

bool ProbeRound::Finish(int index, const UrlCfg& result, std::vector<std::string> lines, bool usable, bool fallback,
                        uint32_t now) {
  std::lock_guard<std::mutex> lock(lock_);
  Entry& e = entries_[index];
  e.cfg = result;
  e.fallback = fallback;
  e.done = true;
  ++finished_;
  if (!chosen_) {
    e.lines = std::move(lines);
    if (usable && !firstUsable_) {
      firstUsable_ = true;
      firstUsableAt_ = now;
    }
    changed_.notify_all();
    return true;
  }
  // After the choice: its lines now, and the dispatcher takes it in.
  for (const auto& line : lines) LogMessage("%s", line.c_str());
  if (usable) late_.push_back({result, fallback});
  return false;
}

bool ProbeRound::DueLocked(int expected, uint32_t now) const {
  // With no probes expected this holds at once, so an empty round does not wait.
  if (finished_ >= expected) return true;
  if (!firstUsable_) return false;
  // Measured from the first usable answer: one after 800 ms gives a grace of 1600, so the choice
  // is due at 2400 ms; one after 300 ms gets the minimum of 1000 and is due at 1300.
  const uint32_t grace = std::max<uint32_t>(kGraceMs, 2 * (firstUsableAt_ - startedAt_));
  return now - firstUsableAt_ >= grace;
}

bool ProbeRound::ChoiceDue(int expected, uint32_t now) const {
  std::lock_guard<std::mutex> lock(lock_);
  return DueLocked(expected, now);
}

int ProbeRound::Choose(int expected, const std::function<bool()>& stopped, const std::function<uint32_t()>& tick) {
  std::unique_lock<std::mutex> lock(lock_);
  // Stop does not wake this wait: it looks again at short intervals.
  while (!stopped() && !DueLocked(expected, tick())) changed_.wait_for(lock, std::chrono::milliseconds(kLookMs));
  // Set under the lock that Finish takes, so a probe either counts in the returned number or is
  // late, not both.
  chosen_ = true;
  return finished_;
}

std::vector<ProbeRound::Entry> ProbeRound::Entries() const {
  std::lock_guard<std::mutex> lock(lock_);
  return std::vector<Entry>(entries_, entries_ + kMaxUrls);
}

std::vector<ProbeRound::Late> ProbeRound::TakeLate() {
  std::lock_guard<std::mutex> lock(lock_);
  std::vector<Late> late;
  // The swap empties late_ in the same step, which is why a source is handed out only once.
  late.swap(late_);
  return late;
}
