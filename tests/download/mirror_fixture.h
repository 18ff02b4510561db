#pragma once
// Real mirror servers (tools/mirror) on loopback for the download tests, and
// a small driver that runs one download to its end.

#include <sys/types.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "download/downloader_curl.h"
#include "tests/support/test_support.h"

namespace qmtest {

// A loopback address of its own for mirror `index` of this test process, so
// that test processes running side by side never share one.
std::string MirrorAddress(int index);

class Mirror {
 public:
  // Starts qm-mirror serving `file` on `address` (any free port) with the
  // given fault arguments, and a request log in `logPath` when not empty.
  Mirror(const std::string& address, const std::string& file, const std::vector<std::string>& faults = {},
         const std::string& logPath = "");
  ~Mirror();
  Mirror(const Mirror&) = delete;
  Mirror& operator=(const Mirror&) = delete;

  // "http://ADDRESS:PORT".
  std::string base() const { return "http://" + address_ + ":" + std::to_string(port_); }
  const std::string& address() const { return address_; }
  int port() const { return port_; }
  // The request log lines ("METHOD PATH RANGE").
  std::vector<std::string> Requests() const;
  void Kill();

 private:
  std::string address_;
  std::string log_;
  int port_ = 0;
  std::unique_ptr<Child> process_;
};

// A seeded stand-in package written by qm-manifest, with its manifest for
// the given mirror bases.
struct Package {
  std::string path;
  std::string bytes;
};
Package MakePackage(const std::string& path, uint64_t size, uint64_t seed);
std::string ManifestFor(const Package& package, const std::vector<std::string>& bases);

// Runs a download through the public interface and records the callback.
class DownloadRun {
 public:
  DownloadRun();
  ~DownloadRun();
  DownloaderCurl& engine() { return *engine_; }

  void Start(const std::string& manifest, const std::string& target);
  // Waits (generous upper bound) for event 4 or 5 and the engine to go idle.
  bool WaitForEnd(int limitSeconds = 240);
  // Waits until at least `bytes` have been reported written.
  bool WaitForProgress(uint64_t bytes, int limitSeconds = 120);
  // Forgets the events seen so far, for a further start on the same engine.
  void ClearEvents();
  // Events as (event, value1, value2); event 3 is left out.
  std::vector<std::tuple<int, intptr_t, intptr_t>> EndEvents();
  uint64_t LastProgress();
  void Destroy();

 private:
  DownloaderCurl* engine_;
  std::string manifest_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::tuple<int, intptr_t, intptr_t>> events_;
  uint64_t lastProgress_ = 0;
  bool ended_ = false;
};

}  // namespace qmtest
