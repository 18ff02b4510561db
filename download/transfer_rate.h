#pragma once
// A transfer's rate, measured over windows of at least kWindowMs: a block
// that arrives in the same millisecond as the one before says nothing about
// the rate on its own.

#include <algorithm>
#include <cstdint>

class TransferRate {
 public:
  static constexpr uint32_t kWindowMs = 250;

  explicit TransferRate(uint32_t now) : windowStart_(now) {}

  // `bytes` arrived at `now`. Returns true when a window closed and rate()
  // holds a new value.
  bool Add(uint64_t bytes, uint32_t now) {
    windowBytes_ += bytes;
    uint32_t elapsed = now - windowStart_;
    if (elapsed < kWindowMs) return false;
    uint64_t rate = windowBytes_ * 1000 / elapsed;
    rate_ = rate > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(rate);
    windowBytes_ = 0;
    windowStart_ = now;
    return true;
  }
  // The transfer ended at `now`: a transfer shorter than a window gets the
  // rate of all it received.
  void End(uint32_t now) {
    if (rate_ || !windowBytes_) return;
    uint64_t rate = windowBytes_ * 1000 / std::max<uint32_t>(1, now - windowStart_);
    rate_ = rate > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(rate);
  }
  // Bytes per second over the last closed window; 0 before the first.
  uint32_t rate() const { return rate_; }

 private:
  uint32_t windowStart_;
  uint64_t windowBytes_ = 0;
  uint32_t rate_ = 0;
};
