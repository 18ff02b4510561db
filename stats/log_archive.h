#pragma once
// The log archive attached to statistics reports: the installer's log and
// the product's "devcon.log", zipped next to the log.

#include <string>

// The log path with every ".log" replaced by ".zip":
// ".../Log/installEx.log" → ".../Log/installEx.zip". A path without ".log"
// gets ".zip" appended, so the archive never replaces the log itself.
std::string LogArchivePath(const std::string& logPath);

// Builds the archive at LogArchivePath(logPath), replacing an earlier one:
// "devcon.log" from the temporary folder (when there is one and the file is
// the user's own, see JZip::AddOwnFile) and the file at `logPath` as
// "install.log" (when it exists).
// Returns the archive path; the file exists when it could be created.
std::string BuildLogArchive(const std::string& logPath);
