/*
 * Turns each message into a stamped record, appends it to the log file and then passes the bare
 * message to a callback. The free functions forward to one ILog made on first use. A single mutex
 * guards the path, the callback and the refusal flag, and is also held while a record is written,
 * so records of different threads do not mix. InitLog has to come first, because without a path
 * Append writes nothing.
 */
#include "log/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "platform/owned_file.h"

namespace {

// Creates each missing folder above `filePath`; errors (existing folders)
// are left for the open that follows to report.
void CreateParentFolders(const std::string& filePath) {
  const size_t slash = filePath.find_last_of('/');
  if (slash == std::string::npos) return;
  // Starts at 1 to skip the root: "/a/b/install.log" makes "/a" and then "/a/b".
  for (size_t i = 1; i <= slash; ++i) {
    if (filePath[i] == '/') ::mkdir(filePath.substr(0, i).c_str(), 0755);
  }
}

// `bytes` with every "\n" written as CR LF.
std::string WithCrLf(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size() + 16);
  for (char c : bytes) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace

ILog& GetLog() {
  static ILog* log = new ILog();  // never destroyed: threads may log during exit
  return *log;
}

bool ILog::InitLog(const std::string& path) {
  {
    // This scope ends before Append, which takes the same non-recursive mutex and would otherwise
    // deadlock.
    std::lock_guard<std::mutex> lock(lock_);
    path_ = path;
    refusalReported_ = false;
  }
  Append("\n\n----------------------------------------\n00:00:00 : Init Log OK.\n");
  return true;
}

void ILog::SetLogCallback(LogCallback callback) {
  std::lock_guard<std::mutex> lock(lock_);
  callback_ = callback;
}

std::string ILog::Path() const {
  std::lock_guard<std::mutex> lock(lock_);
  return path_;
}

bool ILog::Append(const std::string& bytes) {
  std::lock_guard<std::mutex> lock(lock_);
  if (path_.empty()) return false;
  struct stat st;
  if (::stat(path_.c_str(), &st) != 0) CreateParentFolders(path_);
  // As root with a user's environment the log sits in the user's folder: a
  // link or someone else's file there is refused, never written through.
  std::string why;
  // Opened anew for each record, so a file removed or replaced between two messages is noticed at
  // the next one.
  const int fd = platform::OpenOwnedFile(path_, true, false, 0644, &why);
  if (fd < 0) {
    if (!refusalReported_) {
      std::fprintf(stderr, "quillmoor-setup: the log %s is not written: %s\n", path_.c_str(), why.c_str());
      refusalReported_ = true;
    }
    return false;
  }
  const std::string text = WithCrLf(bytes);
  size_t done = 0;
  while (done < text.size()) {
    // write may take only part of the text or be interrupted by a signal, so the loop goes on from
    // `done`. Any other failure ends it and the result is false, with the part already written
    // left in the file.
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  return done == text.size();
}

void ILog::LogMessage(const char* format, va_list args) {
  char message[kLogMessageMax + 1] = {};
  // vsnprintf keeps at most kLogMessageMax characters and the closing zero.
  std::vsnprintf(message, sizeof(message), format, args);

  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[64];
  std::snprintf(stamp, sizeof(stamp), "%04d-%02d-%02d %02d:%02d:%02d : ", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  std::string record = stamp;
  record += message;
  record += '\n';
  Append(record);

  LogCallback callback;
  {
    // The callback is copied under the lock but called after its release, so it may itself use the
    // log's methods without deadlock.
    std::lock_guard<std::mutex> lock(lock_);
    callback = callback_;
  }
  // Gets the text without time stamp and line end, even when the file could not be written.
  if (callback) callback(message);
}

bool InitLog(const std::string& path) { return GetLog().InitLog(path); }

void SetLogCallback(LogCallback callback) { GetLog().SetLogCallback(callback); }

void LogMessage(const char* format, ...) {
  va_list args;
  va_start(args, format);
  GetLog().LogMessage(format, args);
  va_end(args);
}
