#pragma once
// The installer's log, "install.log": one time-stamped line per message, each
// appended with its own open and close so the file can be read or zipped at
// any moment. Line ends reach the disk as CR LF.

#include <cstdarg>
#include <mutex>
#include <string>

using LogCallback = int (*)(const char* text);

class ILog {
 public:
  virtual ~ILog() = default;

  // Stores the path and appends the run separator and "00:00:00 : Init Log OK."
  // Returns true, also when the file could not be opened.
  bool InitLog(const std::string& path);
  void SetLogCallback(LogCallback callback);
  // Formats the message, appends its record and hands the text to the callback.
  void LogMessage(const char* format, va_list args);
  std::string Path() const;

 private:
  // Appends `bytes` (with "\n" written as CR LF), creating missing folders.
  // The file is opened without following a link and used only when it is
  // the process's own (or, as root, the desktop user's): platform/owned_file.h.
  bool Append(const std::string& bytes);

  mutable std::mutex lock_;  // held from open to close of one record
  std::string path_;
  LogCallback callback_ = nullptr;
  bool refusalReported_ = false;  // a refused file is reported on stderr once per InitLog
};

// The process-wide log, created on first use.
ILog& GetLog();

bool InitLog(const std::string& path);
void SetLogCallback(LogCallback callback);
void LogMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Formatted messages longer than this are cut.
inline constexpr size_t kLogMessageMax = 12999;
