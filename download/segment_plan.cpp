/*
 * Cuts the bytes a download still lacks into segments: MissingRanges turns the chunk marks into
 * sorted ranges, the form PlanSegments divides by length.
 */
#include "download/segment_plan.h"

#include <algorithm>

std::vector<ByteRange> PlanSegments(const std::vector<ByteRange>& missing, int count) {
  std::vector<ByteRange> out;
  uint64_t total = 0;
  for (const auto& [first, last] : missing) total += last - first + 1;
  if (total == 0 || count < 1) return out;
  for (const auto& [first, last] : missing) {
    uint64_t length = last - first + 1;
    // Rounds to the nearest share, so the sum can differ from `count`: ranges 0..99 and 200..299
    // with count 3 give (300 + 100) / 200 = 2 pieces each, four in all.
    uint64_t pieces = std::max<uint64_t>(1, (length * static_cast<uint64_t>(count) + total / 2) / total);
    // Keeps `piece` at one byte or more.
    pieces = std::min(pieces, length);
    uint64_t piece = length / pieces;
    for (uint64_t k = 0; k < pieces; ++k)
      out.emplace_back(first + k * piece, k + 1 == pieces ? last : first + (k + 1) * piece - 1);
  }
  return out;
}

std::vector<ByteRange> MissingRanges(const std::vector<bool>& have, uint64_t size, uint64_t chunkSize) {
  std::vector<ByteRange> out;
  for (uint64_t at = 0; at < size; at += chunkSize) {
    size_t index = static_cast<size_t>(at / chunkSize);
    if (index < have.size() && have[index]) continue;
    uint64_t last = std::min(size, at + chunkSize) - 1;
    if (!out.empty() && out.back().second + 1 == at)
      out.back().second = last;
    else
      out.emplace_back(at, last);
  }
  return out;
}
