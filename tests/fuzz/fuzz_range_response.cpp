// A segment's response as the server sends it: header lines as libcurl hands
// them over (TakeHeaderLine), then the check of status, Content-Range and
// Content-Length against the range asked for. An accepted 206 must start at
// the first byte asked for and end no later than the last (a server may
// answer in pieces), and the last byte it reports must be the one its
// Content-Range names; an accepted 200 must be the whole file, asked for
// whole. An accepted Content-Range must read the same when written out
// again.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <string>

#include "download/range_check.h"

namespace {

void CheckParsedRange(const std::string& value) {
  uint64_t first = 0, last = 0, total = 0;
  bool hasTotal = false;
  if (!ParseContentRange(value, &first, &last, &total, &hasTotal)) return;
  if (first > last) std::abort();
  if (hasTotal && last >= total) std::abort();
  const std::string again =
      "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + (hasTotal ? std::to_string(total) : "*");
  uint64_t f2 = 0, l2 = 0, t2 = 0;
  bool h2 = false;
  if (!ParseContentRange(again, &f2, &l2, &t2, &h2) || f2 != first || l2 != last || t2 != total || h2 != hasTotal)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  RangeRequest request;
  request.total = in.ConsumeIntegralInRange<uint64_t>(1, uint64_t(1) << 40);
  request.first = in.ConsumeIntegralInRange<uint64_t>(0, request.total - 1);
  request.last = in.ConsumeIntegralInRange<uint64_t>(request.first, request.total - 1);
  request.ranged = in.ConsumeBool();
  static const long kStatuses[] = {200, 206, 204, 301, 302, 404, 416, 500, 503};
  const long status = in.ConsumeBool() ? in.PickValueInArray(kStatuses) : in.ConsumeIntegral<int16_t>();
  const int64_t contentLength = in.ConsumeBool() ? -1 : in.ConsumeIntegralInRange<int64_t>(-1, int64_t(1) << 41);

  // The rest: header lines, each ending at a line feed.
  std::string contentRange;
  const std::string headers = in.ConsumeRemainingBytesAsString();
  size_t start = 0;
  while (start < headers.size()) {
    size_t end = headers.find('\n', start);
    end = end == std::string::npos ? headers.size() : end + 1;
    const std::string line = headers.substr(start, end - start);
    start = end;
    TakeHeaderLine(line, &contentRange);
    if (line.compare(0, 5, "HTTP/") == 0 && !contentRange.empty()) std::abort();
  }
  // Trimmed: no line end or space at the end, no blank at the start.
  if (!contentRange.empty() && (contentRange.back() == '\r' || contentRange.back() == '\n' ||
                                contentRange.back() == ' ' || contentRange[0] == ' ' || contentRange[0] == '\t'))
    std::abort();
  CheckParsedRange(contentRange);

  std::string why;
  uint64_t answeredLast = 0;
  if (!CheckRangeResponse(status, contentRange, contentLength, request, &why, &answeredLast)) {
    if (why.empty()) std::abort();  // a refusal always says why
    return 0;
  }
  if (status == 206) {
    if (!request.ranged) std::abort();
    uint64_t first = 0, last = 0, total = 0;
    bool hasTotal = false;
    if (!ParseContentRange(contentRange, &first, &last, &total, &hasTotal)) std::abort();
    if (first != request.first || last > request.last || answeredLast != last) std::abort();
    if (hasTotal && total != request.total) std::abort();
    if (contentLength >= 0 && static_cast<uint64_t>(contentLength) != last - first + 1) std::abort();
  } else if (status == 200) {
    if (request.first != 0 || request.last + 1 != request.total || answeredLast != request.last) std::abort();
    if (contentLength >= 0 && static_cast<uint64_t>(contentLength) != request.total) std::abort();
  } else {
    std::abort();  // no other status delivers the bytes
  }
  return 0;
}
