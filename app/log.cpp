/*
 * Writes time-stamped records to a text file and hands each message to one optional callback. The
 * free functions forward to a single ILog, whose path and callback share one lock. Until InitLog
 * sets a path nothing reaches the file, but the callback still gets its messages.
 */
#include "app/log.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "system/files.h"

ILog& GetLog() {
  static ILog* log = new ILog();  // never destroyed: threads may log during exit
  return *log;
}

bool ILog::InitLog(const std::string& path) {
  {
    // The lock must end before Append, which takes the same non-recursive mutex; holding it across
    // the call would deadlock.
    std::lock_guard<std::mutex> lock(lock_);
    path_ = path;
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
  // Opening, writing and closing all happen under the lock, so records from several threads do not
  // mix.
  JFile file;
  if (!file.Open(path_, JFile::kRead | JFile::kWrite | JFile::kText)) return false;
  file.Seek(0, 2);
  file.Write(bytes.data(), bytes.size());
  file.Close();
  return true;
}

void ILog::LogMessage(const char* format, va_list args) {
  char message[kLogMessageMax + 1] = {};
  // A longer message is cut to kLogMessageMax characters and still ends in a null.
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

  // The callback is copied under the lock but run outside it, so it may call SetLogCallback or
  // Path without deadlocking.
  LogCallback callback;
  {
    std::lock_guard<std::mutex> lock(lock_);
    callback = callback_;
  }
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
