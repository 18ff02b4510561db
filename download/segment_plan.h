#pragma once
// How the bytes still missing at the start are cut into segments.

#include <cstdint>
#include <utility>
#include <vector>

using ByteRange = std::pair<uint64_t, uint64_t>;  // first, last (inclusive)

// Cuts `missing` (sorted, disjoint) into about `count` pieces of equal
// length: each range gets a share of the pieces by its length (at least
// one), each piece of a range is the range's length / pieces long and the
// last takes the remainder. One range [0, size - 1] thus gives the pieces
// k × L .. (k + 1) × L − 1 with L = size / count, the last ending at size − 1.
std::vector<ByteRange> PlanSegments(const std::vector<ByteRange>& missing, int count);

// The ranges of `size` bytes not covered by the chunks marked in `have`
// (chunk i covers i × chunkSize up to the next chunk or the end).
std::vector<ByteRange> MissingRanges(const std::vector<bool>& have, uint64_t size, uint64_t chunkSize);
