/*
 * Gives readable names to error, status and segment state codes, and copies download items. The
 * name functions accept any integer and fall back to a number or "?" for codes they do not know.
 */
#include "download/download_types.h"

std::string DownloadErrorName(int code) {
  // The position in the table is the code, so an entry inserted in the middle would shift every
  // name after it.
  static const char* const kNames[] = {
      "NoError",
      "NoNeedDownload",
      "NeedUpdateDownload",
      "ConfigDownloadError",
      "ConfigLoadError",
      "ConfigLoadVersionError",
      "ConfigLoadFileSizeError",
      "ConfigLoadUrlSizeError",
      "ConfigLoadUrlError",
      "ConfigLoadHashSizeError",
      "ConfigLoadHashError",
      "DownloadCheckUrlError",
      "DownloadMallocError",
      "DownloadUrlCountError",
      "DownloadExeError",
      "DispatchSuccessError",
      "DispatchFailError",
      "DispatchTimeoutError",
      "RepairSuccessError",
      "RepairFailError",
      "RepairTimeoutError",
      "CheckHashError",
  };
  // The bound follows the table's length: its 22 entries cover codes 0 to 21. Codes outside it are
  // matched by name below or returned as decimal digits.
  if (code >= 0 && code < static_cast<int>(sizeof kNames / sizeof kNames[0])) return kNames[code];
  if (code == DiskFullError) return "DiskFullError";
  if (code == LocalWriteError) return "LocalWriteError";
  return std::to_string(code);
}

const char* DownloadStatusName(int status) {
  switch (status) {
    case kStatusIdle:
      return "idle";
    case kStatusRunning:
      return "running";
    case kStatusConfigError:
      return "configuration error";
    case kStatusFailed:
      return "failed";
    case kStatusFinished:
      return "finished";
  }
  return "?";
}

const char* SegmentStateName(int state) {
  static const char* const kNames[] = {"running", "stopped", "failed", "finished", "replaced"};
  // The bound must grow with the table, as it is written out by hand.
  return state >= 0 && state < 5 ? kNames[state] : "?";
}

// Written out because atomic members cannot be copied. Each is loaded separately, so a copy taken
// while the transfer runs may mix values from slightly different moments. The copy starts with
// transferring false whatever the original says.
DownloadItem::DownloadItem(const DownloadItem& o)
    : id(o.id),
      start(o.start),
      pos(o.pos.load()),
      end(o.end.load()),
      url(o.url),
      transferring(false),
      curlResult(o.curlResult.load()),
      owner(o.owner),
      lastDataTick(o.lastDataTick.load()),
      startTick(o.startTick),
      endTick(o.endTick.load()),
      speed(o.speed.load()),
      gapMs(o.gapMs.load()),
      state(o.state.load()),
      source(o.source),
      repair(o.repair),
      wholeFile(o.wholeFile),
      refusal(o.refusal.load()),
      connectionRefused(o.connectionRefused.load()),
      reported(o.reported.load()),
      threadDone(o.threadDone.load()) {}
