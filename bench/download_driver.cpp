// qm-download-driver: runs one download through the engine's public
// interface, as the setup controller does, but without the controller's
// once-a-second polling: it waits for the finished or failed event itself,
// so the time printed is the engine's own.
//
//   qm-download-driver --manifest FILE --target PATH [--log FILE] [--limit SECONDS]
//                      [--timeline]
//
// Prints, one "key value" per line:
//   status        the engine's status at the end (5 finished, 4 failed)
//   error         the error code and its name
//   elapsed_ms    from the start call to the finished or failed event
//   first_byte_ms from the start call to the first block written (probing)
//   tail_ms       from the last block written to the finished event
//   connections   the segments the engine opened at the start
//   from URL N    bytes the segments on URL received (one line per URL)
// --timeline prints to stderr the bytes written in every 50 ms since the
// start call, to see where a run loses time.
// Exit status: 0 finished, 1 failed, 2 usage, 3 no end within the limit.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "download/downloader.h"
#include "log/log.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Observer {
  std::mutex lock;
  std::condition_variable changed;
  bool ended = false;
  int endEvent = 0;
  bool sawData = false;
  Clock::time_point firstData;
  Clock::time_point lastData;
  Clock::time_point endAt;
  // (time, bytes written) of every progress event, kept with --timeline.
  bool keepMarks = false;
  std::vector<std::pair<Clock::time_point, uint64_t>> marks;
};

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void PrintTimeline(const Observer& o, Clock::time_point start) {
  const auto slot = std::chrono::milliseconds(50);
  uint64_t before = 0;
  size_t k = 0;
  for (int i = 0; k < o.marks.size(); ++i) {
    uint64_t at = before;
    while (k < o.marks.size() && o.marks[k].first < start + slot * (i + 1)) at = o.marks[k++].second;
    std::fprintf(stderr, "%6d ms %8.1f MB/s %12llu\n", 50 * i, static_cast<double>(at - before) / 0.05 / 1e6,
                 static_cast<unsigned long long>(at));
    before = at;
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string manifestPath, target, logPath;
  int limitSeconds = 900;
  Observer observer;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    std::string v = i + 1 < argc ? argv[i + 1] : "";
    if (a == "--manifest") manifestPath = v, ++i;
    else if (a == "--target") target = v, ++i;
    else if (a == "--log") logPath = v, ++i;
    else if (a == "--limit") limitSeconds = std::atoi(v.c_str()), ++i;
    else if (a == "--timeline") observer.keepMarks = true;
    else {
      std::fprintf(stderr, "qm-download-driver: unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  if (manifestPath.empty() || target.empty() || limitSeconds <= 0) {
    std::fprintf(stderr, "usage: qm-download-driver --manifest FILE --target PATH [--log FILE] [--limit SECONDS] [--timeline]\n");
    return 2;
  }
  std::ifstream in(manifestPath, std::ios::binary);
  if (!in) {
    std::perror(manifestPath.c_str());
    return 2;
  }
  const std::string manifest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!logPath.empty()) InitLog(logPath);

  IDownloader* raw = nullptr;
  if (!CreateDownloader(&raw)) return 2;
  std::unique_ptr<IDownloader> engine(raw);
  if (observer.keepMarks) observer.marks.reserve(1 << 20);
  engine->SetCallback([&observer](int event, intptr_t written, intptr_t) {
    Clock::time_point now = Clock::now();
    std::lock_guard<std::mutex> lock(observer.lock);
    if (event == kEventProgress) {
      if (!observer.sawData) observer.firstData = now;
      observer.sawData = true;
      observer.lastData = now;
      if (observer.keepMarks && observer.marks.size() < observer.marks.capacity())
        observer.marks.emplace_back(now, static_cast<uint64_t>(written));
    } else if ((event == kEventFinished || event == kEventFailed) && !observer.ended) {
      observer.ended = true;
      observer.endEvent = event;
      observer.endAt = now;
      observer.changed.notify_all();
    }
    return 1;
  });

  Clock::time_point start = Clock::now();
  engine->StartFromManifestText(manifest.c_str(), manifest.size() + 1, target.c_str());
  bool ended;
  Observer copy;
  {
    std::unique_lock<std::mutex> lock(observer.lock);
    ended = observer.changed.wait_for(lock, std::chrono::seconds(limitSeconds), [&] { return observer.ended; });
    copy.endEvent = observer.endEvent;
    copy.sawData = observer.sawData;
    copy.firstData = observer.firstData;
    copy.lastData = observer.lastData;
    copy.endAt = observer.endAt;
  }
  // The end event comes before the engine clears its downloading flag on
  // some paths; the status is read once it has.
  for (int i = 0; ended && i < 300 && engine->IsDownloading(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));

  DownloadInfo info;
  if (engine->GetInfo(&info) == S_OK) {
    std::printf("connections %d\n", info.maxItems);
    std::map<std::string, uint64_t> from;
    for (const auto& item : info.items) from[item.url] += item.pos - item.start;
    for (const auto& [url, bytes] : from) std::printf("from %s %llu\n", url.c_str(), static_cast<unsigned long long>(bytes));
  }
  std::printf("status %d\n", engine->GetStatus());
  std::printf("error %d %s\n", engine->GetErrorCode(), engine->GetErrorName().c_str());
  if (ended) {
    std::printf("elapsed_ms %.1f\n", Ms(copy.endAt - start));
    if (copy.sawData) {
      std::printf("first_byte_ms %.1f\n", Ms(copy.firstData - start));
      if (copy.endEvent == kEventFinished) std::printf("tail_ms %.1f\n", Ms(copy.endAt - copy.lastData));
    }
  }
  if (observer.keepMarks) {
    std::lock_guard<std::mutex> lock(observer.lock);
    PrintTimeline(observer, start);
  }
  std::fflush(stdout);
  if (!ended) {
    std::printf("timeout %d\n", limitSeconds);
    std::fflush(stdout);
    // The engine may be stuck in a transfer: leave without waiting for it.
    std::_Exit(3);
  }
  int status = engine->GetStatus();
  engine.reset();
  return status == kStatusFinished ? 0 : 1;
}
