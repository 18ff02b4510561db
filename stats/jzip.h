#pragma once
// JZip: the small ZIP writer behind the log archive. Entries are deflated
// and not encrypted; an entry's name is the name given, never a folder path.
// Paths are UTF-8 texts.

#include <sys/stat.h>

#include <string>

class JZip {
 public:
  JZip() = default;
  JZip(const JZip&) = delete;
  JZip& operator=(const JZip&) = delete;
  // Closes an open archive.
  virtual ~JZip();

  // Closes any open archive, then creates the archive at `zipPath`,
  // replacing an existing file. Only an empty password is accepted: the
  // classic ZIP encryption protects nothing, so none is offered. True when
  // the archive is open.
  virtual bool Open(const std::string& zipPath, const std::string& password);
  // Adds the whole current content of `sourcePath` under `entryName` (its
  // last path component only). False when no archive is open, the source
  // does not exist or cannot be read, or the writer fails.
  virtual bool AddFile(const std::string& sourcePath, const std::string& entryName);
  // As AddFile, for a file in a folder other users may write to: only a
  // regular file of this process's user with no other name, opened without
  // following a symbolic link, so nobody can plant it or point it at a file
  // this user may read.
  bool AddOwnFile(const std::string& sourcePath, const std::string& entryName);
  // Writes the archive's directory and closes the file; true also when
  // nothing was open.
  virtual bool Close();

  bool IsOpen() const { return handle_ != nullptr; }

 private:
  // Adds the content of the open regular file `fd` (described by `st`).
  bool AddOpenFile(int fd, const struct stat& st, const std::string& entryName);

  void* handle_ = nullptr;  // minizip's zipFile
};
