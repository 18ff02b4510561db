#include "stats/log_archive.h"

#include "platform/folders.h"
#include "stats/jzip.h"
#include "system/files.h"

std::string LogArchivePath(const std::string& logPath) {
  std::string zipPath = logPath;
  ReplaceAll(zipPath, ".log", ".zip");
  // A log path without ".log" must not name the archive too: creating the
  // archive would wipe the log it is about to pack.
  if (zipPath == logPath) zipPath += ".zip";
  return zipPath;
}

std::string BuildLogArchive(const std::string& logPath) {
  const std::string zipPath = LogArchivePath(logPath);
  JZip zip;
  zip.Open(zipPath, "");
  if (const auto temp = platform::GetSpecialFolder(platform::SpecialFolder::kTemp)) {
    // The temporary folder is shared: take only the user's own file.
    zip.AddOwnFile(JoinPath(*temp, "devcon.log"), "devcon.log");
  }
  zip.AddFile(logPath, "install.log");
  zip.Close();
  return zipPath;
}
