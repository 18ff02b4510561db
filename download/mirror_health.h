#pragma once
// How far the engine trusts one mirror during a download. A mirror whose
// transfer fails or stalls rests for a while that doubles with every failure
// in a row that delivered little, then gets work again, short ranges first;
// it is dropped only after kMaxFailures such failures in a row, or at once
// when it is caught serving wrong bytes or answering another range than the
// one asked for. A mirror whose host refuses the connection outright
// (nothing listens there) is gone rather than slow or silent: it is dropped
// after kMaxRefusals refusals in a row, so that a download whose every
// source is gone fails within seconds, while a silent spell (the line or
// the servers gone quiet, connections open or timing out) is waited out.
// A mirror that answers range requests with the whole file (or refuses them
// with 416) is kept apart: it may only serve whole-file streams.
//
// A mirror whose transfers end short of their ranges after delivering a
// piece (connections cut or falling silent after some kilobytes) is not
// failing: it serves in pieces. It does not rest, its run of failures starts
// again, and from then on it is asked for ranges no longer than the
// shortest piece it delivered, so that each one ends whole.
//
// Not thread-safe: the engine changes it under its own lock. Times are
// 32-bit millisecond ticks.

#include <cstdint>
#include <string>

enum class MirrorState { kReady, kResting, kDropped };

const char* MirrorStateName(MirrorState state);

class MirrorHealth {
 public:
  // A failure that delivered at least this much counts as progress: the
  // mirror does not rest and its run of failures starts again.
  static constexpr uint64_t kProductiveBytes = 1048576;
  static constexpr uint32_t kFirstRestMs = 1000;
  static constexpr uint32_t kLongestRestMs = 16000;
  static constexpr int kMaxFailures = 6;
  // Rests of 1 s and 2 s come between them: about 3 s in all.
  static constexpr int kMaxRefusals = 3;
  // The longest range a mirror gets while it proves itself after a rest.
  static constexpr uint64_t kProbationBytes = 262144;
  // The least a transfer cut short must have delivered to count as a piece;
  // piece limits are multiples of half of it.
  static constexpr uint64_t kPieceBytes = 32768;

  // A transfer from the mirror that started at `started` ended with an
  // error, or was taken from it as stalled, after delivering `bytes`;
  // `refused` when its connection was refused. Transfers that started
  // before the last counted failure fail with it (one outage, many
  // connections): they do not count again. Returns the state it moved to.
  MirrorState Failed(uint32_t now, uint32_t started, uint64_t bytes, bool refused = false);
  // A transfer delivered its whole range.
  void Succeeded();
  // A transfer ended short of its range after delivering `bytes` (at least
  // kPieceBytes). Returns true when the piece limit became shorter.
  bool DeliveredPiece(uint64_t bytes);
  // A connection of it fell silent after delivering: the connection
  // stopped, perhaps not the mirror. It keeps its place, but gets short
  // ranges until a transfer ends whole, so that a mirror gone silent
  // altogether holds a short range, not a long one.
  void WentSilent() { probation_ = true; }
  // Proven wrong bytes or a wrong range: no more work in this download.
  void Lied();
  // Answered a range request with the whole file.
  void IgnoresRanges() { wholeFileOnly_ = true; }

  // Ends a rest that is over at `now`: true when it moved from resting to
  // ready (the engine logs each change of state).
  bool EndRest(uint32_t now);
  // Whether it may be given ranged work at `now` (a rest that is over
  // counts as ended).
  bool Ready(uint32_t now) const;
  // Whether it may be given work of any kind at `now` (whole-file streams
  // for a mirror that ignores ranges).
  bool Usable(uint32_t now) const;
  bool Dropped() const { return state_ == MirrorState::kDropped; }
  bool Liar() const { return liar_; }
  bool WholeFileOnly() const { return wholeFileOnly_; }
  // After a rest, until a transfer succeeds: give it short ranges.
  bool OnProbation() const { return probation_; }
  MirrorState state() const { return state_; }
  uint32_t restUntil() const { return restUntil_; }
  int failures() const { return failures_; }
  // Refused connections in a row.
  int refusals() const { return refusals_; }
  // The longest range to ask of it; 0 for no limit.
  uint64_t pieceLimit() const { return pieceLimit_; }

 private:
  MirrorState state_ = MirrorState::kReady;
  int failures_ = 0;
  int refusals_ = 0;
  uint32_t restUntil_ = 0;
  uint32_t lastFailure_ = 0;
  uint64_t pieceLimit_ = 0;
  bool probation_ = false;
  bool liar_ = false;
  bool wholeFileOnly_ = false;
};
