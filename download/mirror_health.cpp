/*
 * Decides from the outcome of each transfer whether a mirror goes on working, rests or is given
 * up. Failed counts poor transfers in a row and sets a rest, which EndRest ends once its time has
 * passed; a success, a large delivery or a piece clears the counts. Dropped is final: no method
 * here leaves it.
 */
#include "download/mirror_health.h"

#include <algorithm>

const char* MirrorStateName(MirrorState state) {
  switch (state) {
    case MirrorState::kReady:
      return "ready";
    case MirrorState::kResting:
      return "resting";
    case MirrorState::kDropped:
      return "dropped";
  }
  return "?";
}

MirrorState MirrorHealth::Failed(uint32_t now, uint32_t started, uint64_t bytes, bool refused) {
  if (state_ == MirrorState::kDropped) return state_;
  if (bytes >= kProductiveBytes) {
    failures_ = 0;
    refusals_ = 0;
    return state_;
  }
  // The difference is read as signed so that the order survives the 32-bit wrap: started
  // 0xFFFFFFF0 against a failure at 0x10 gives -32, so earlier.
  if (failures_ > 0 && static_cast<int32_t>(started - lastFailure_) < 0) return state_;
  lastFailure_ = now;
  ++failures_;
  refusals_ = refused ? refusals_ + 1 : 0;
  if (failures_ >= kMaxFailures || refusals_ >= kMaxRefusals) {
    state_ = MirrorState::kDropped;
    return state_;
  }
  // failures_ is 1 to 5 here, so the rests are 1000, 2000, 4000, 8000 and 16000 ms.
  uint32_t rest = std::min<uint32_t>(kLongestRestMs, kFirstRestMs << (failures_ - 1));
  state_ = MirrorState::kResting;
  restUntil_ = now + rest;
  probation_ = true;
  return state_;
}

void MirrorHealth::Succeeded() {
  if (state_ == MirrorState::kDropped) return;
  failures_ = 0;
  refusals_ = 0;
  probation_ = false;
}

bool MirrorHealth::DeliveredPiece(uint64_t bytes) {
  if (state_ == MirrorState::kDropped || bytes < kPieceBytes) return false;
  failures_ = 0;
  refusals_ = 0;
  // Rounds down to a multiple of 16384: 50000 becomes 49152. From 32768 bytes up the result cannot
  // be 0, which would mean no limit.
  const uint64_t limit = bytes / (kPieceBytes / 2) * (kPieceBytes / 2);
  if (pieceLimit_ && pieceLimit_ <= limit) return false;
  pieceLimit_ = limit;
  return true;
}

void MirrorHealth::Lied() {
  liar_ = true;
  state_ = MirrorState::kDropped;
}

bool MirrorHealth::EndRest(uint32_t now) {
  if (state_ != MirrorState::kResting || static_cast<int32_t>(now - restUntil_) < 0) return false;
  state_ = MirrorState::kReady;
  return true;
}

bool MirrorHealth::Usable(uint32_t now) const {
  return state_ == MirrorState::kReady ||
         (state_ == MirrorState::kResting && static_cast<int32_t>(now - restUntil_) >= 0);
}

bool MirrorHealth::Ready(uint32_t now) const { return Usable(now) && !wholeFileOnly_; }
