#pragma once
// What a segment transfer checks in a response before any of its bytes reach
// the package file: the status code, the Content-Range and the length must
// claim exactly the bytes asked for.

#include <cstdint>
#include <string>

struct RangeRequest {
  uint64_t first = 0;  // first byte asked for
  uint64_t last = 0;   // last byte asked for (inclusive)
  uint64_t total = 0;  // size of the whole file
  bool ranged = true;  // a Range header was sent
};

// Follows the header lines of a segment's response as they arrive (one line
// each, with its line end): a status line starts the headers of another
// response (after a redirect) and forgets the Content-Range seen so far; a
// Content-Range line sets it, trimmed.
void TakeHeaderLine(const std::string& line, std::string* contentRange);

// Parses "bytes a-b/t" ("bytes a-b/*" leaves total unknown, *hasTotal false).
bool ParseContentRange(const std::string& value, uint64_t* first, uint64_t* last, uint64_t* total, bool* hasTotal);

// `contentLength` is -1 when the response carried none. On refusal returns
// false and, when `why` is given, the reason. A 206 may cover less than was
// asked for, from the first byte asked for on (a server may answer in
// pieces); `answeredLast`, when given, receives the last byte the response
// holds.
bool CheckRangeResponse(long status, const std::string& contentRange, int64_t contentLength,
                        const RangeRequest& request, std::string* why, uint64_t* answeredLast = nullptr);
