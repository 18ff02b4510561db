/*
 * Starts mirror and manifest programs as child processes and drives one download engine against
 * them. A test makes a package, starts mirrors on it, builds a manifest from their base URLs and
 * hands that to a DownloadRun. The engine's callback then records events and progress under a
 * lock, and the waiting methods sleep on the condition variable it signals.
 */
#include "tests/download/mirror_fixture.h"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace qmtest {

// The third number comes from the process id and lies between 20 and 219: process 12345 gives 145
// + 20, so its mirror 0 gets 127.0.165.2.
std::string MirrorAddress(int index) {
  int spread = static_cast<int>(getpid() % 200) + 20;
  return "127.0." + std::to_string(spread) + "." + std::to_string(index + 2);
}

Mirror::Mirror(const std::string& address, const std::string& file, const std::vector<std::string>& faults,
               const std::string& logPath)
    : address_(address), log_(logPath) {
  // Port 0 lets the system choose a free port, so the real one has to be read from the child's
  // output.
  std::vector<std::string> args = {BuiltProgram("tools/mirror/qm-mirror"), "--listen", address + ":0", "--file", file};
  args.insert(args.end(), faults.begin(), faults.end());
  if (!logPath.empty()) {
    args.push_back("--log");
    args.push_back(logPath);
  }
  process_ = std::make_unique<Child>(args, "\n");
  const std::string& text = process_->output();
  // The last colon is the one before the port, whatever colons come earlier, and atoi stops at the
  // line end. With no colon port_ stays 0, which tests check for.
  size_t colon = text.rfind(':');
  if (colon != std::string::npos) port_ = std::atoi(text.c_str() + colon + 1);
}

Mirror::~Mirror() { Kill(); }

// May run twice, once from a test and again from the destructor. The port number is kept, so
// base() still names the dead mirror.
void Mirror::Kill() { process_->Kill(); }

std::vector<std::string> Mirror::Requests() const {
  std::vector<std::string> lines;
  std::ifstream in(log_);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

Package MakePackage(const std::string& path, uint64_t size, uint64_t seed) {
  std::string ignored;
  RunProgram({BuiltProgram("tools/mirror/qm-manifest"), "--size", std::to_string(size), "--seed", std::to_string(seed),
              "--package", path},
             {}, &ignored);
  return {path, ReadFileBytes(path)};
}

std::string ManifestFor(const Package& package, const std::vector<std::string>& bases) {
  std::vector<std::string> argv = {BuiltProgram("tools/mirror/qm-manifest"), "--file", package.path};
  for (const auto& b : bases) {
    argv.push_back("--mirror");
    argv.push_back(b);
  }
  std::string out;
  RunProgram(argv, {}, &out);
  return out;
}

DownloadRun::DownloadRun() : engine_(new DownloaderCurl) {
  // The callback captures this, so the engine must be gone before the members it touches; the
  // destructor sees to that through Destroy.
  engine_->SetCallback([this](int event, intptr_t v1, intptr_t v2) {
    std::lock_guard<std::mutex> lock(lock_);
    if (event == kEventProgress) {
      lastProgress_ = static_cast<uint64_t>(v1);
    } else {
      events_.emplace_back(event, v1, v2);
      if (event == kEventFailed || event == kEventFinished) ended_ = true;
    }
    changed_.notify_all();
    return 1;
  });
}

DownloadRun::~DownloadRun() { Destroy(); }

void DownloadRun::Destroy() {
  delete engine_;
  // Makes a second Destroy harmless; engine() must not be used afterwards.
  engine_ = nullptr;
}

void DownloadRun::Start(const std::string& manifest, const std::string& target) {
  // The member keeps the text alive after this call returns, until the next Start replaces it.
  manifest_ = manifest;
  engine_->StartFromManifestText(manifest_.c_str(), manifest_.size() + 1, target.c_str());
}

bool DownloadRun::WaitForEnd(int limitSeconds) {
  {
    std::unique_lock<std::mutex> lock(lock_);
    if (!changed_.wait_for(lock, std::chrono::seconds(limitSeconds), [&] { return ended_; })) return false;
  }
  // The end event can arrive while the engine is still busy, so idleness is polled separately,
  // with the lock released for further callbacks. Both waits have the full limit: 240 allows up to
  // about 480 seconds.
  for (int i = 0; i < limitSeconds * 10 && engine_->IsDownloading(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return !engine_->IsDownloading();
}

bool DownloadRun::WaitForProgress(uint64_t bytes, int limitSeconds) {
  std::unique_lock<std::mutex> lock(lock_);
  // Also true when the download ended short of the requested bytes, so callers cannot take true as
  // proof of progress.
  return changed_.wait_for(lock, std::chrono::seconds(limitSeconds), [&] { return lastProgress_ >= bytes || ended_; });
}

std::vector<std::tuple<int, intptr_t, intptr_t>> DownloadRun::EndEvents() {
  std::lock_guard<std::mutex> lock(lock_);
  std::vector<std::tuple<int, intptr_t, intptr_t>> out;
  for (const auto& e : events_)
    if (std::get<0>(e) != kEventSegmentEnded) out.push_back(e);
  return out;
}

void DownloadRun::ClearEvents() {
  std::lock_guard<std::mutex> lock(lock_);
  events_.clear();
  // Otherwise the next WaitForEnd would return on the previous run's end; call this before the new
  // Start.
  ended_ = false;
  lastProgress_ = 0;
}

uint64_t DownloadRun::LastProgress() {
  std::lock_guard<std::mutex> lock(lock_);
  return lastProgress_;
}

}  // namespace qmtest
