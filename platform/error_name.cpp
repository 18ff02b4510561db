/*
 * Maps an errno value to a fixed text by searching a small constant table from the top. Zero is
 * answered before the search and unlisted numbers get a numeric text after it, so the result is
 * never empty.
 */
#include "platform/error_name.h"

#include <cerrno>

namespace platform {

std::string ErrnoName(int error) {
  struct Entry {
    int value;
    const char* name;
  };
  // The values come from the errno macros, so the table follows the platform's own numbering. Each
  // row repeats the macro's name in its text, and the two must be kept in step by hand. Where two
  // macros share a value, as EAGAIN and EWOULDBLOCK do on Linux, one row serves both.
  static constexpr Entry kNames[] = {
      {EPERM, "EPERM (operation not permitted)"},
      {ENOENT, "ENOENT (no such file or folder)"},
      {ESRCH, "ESRCH (no such process)"},
      {EINTR, "EINTR (interrupted)"},
      {EIO, "EIO (input/output error)"},
      {E2BIG, "E2BIG (argument list too long)"},
      {ENOEXEC, "ENOEXEC (not an executable)"},
      {EBADF, "EBADF (bad file descriptor)"},
      {ECHILD, "ECHILD (no child process)"},
      {EAGAIN, "EAGAIN (try again)"},
      {ENOMEM, "ENOMEM (out of memory)"},
      {EACCES, "EACCES (permission denied)"},
      {EBUSY, "EBUSY (busy)"},
      {EEXIST, "EEXIST (already exists)"},
      {EXDEV, "EXDEV (cross-device link)"},
      {ENOTDIR, "ENOTDIR (not a folder)"},
      {EISDIR, "EISDIR (is a folder)"},
      {EINVAL, "EINVAL (invalid argument)"},
      {ENFILE, "ENFILE (too many open files in the system)"},
      {EMFILE, "EMFILE (too many open files)"},
      {ETXTBSY, "ETXTBSY (text file busy)"},
      {EFBIG, "EFBIG (file too large)"},
      {ENOSPC, "ENOSPC (no space left on device)"},
      {ESPIPE, "ESPIPE (illegal seek)"},
      {EROFS, "EROFS (read-only file system)"},
      {EMLINK, "EMLINK (too many links)"},
      {EPIPE, "EPIPE (broken pipe)"},
      {ENAMETOOLONG, "ENAMETOOLONG (name too long)"},
      {ELOOP, "ELOOP (too many symbolic links)"},
      {EDQUOT, "EDQUOT (disk quota exceeded)"},
      {ENODEV, "ENODEV (no such device)"},
      {ENXIO, "ENXIO (no such device or address)"},
      {ETIMEDOUT, "ETIMEDOUT (timed out)"},
      {ECONNREFUSED, "ECONNREFUSED (connection refused)"},
      {ECANCELED, "ECANCELED (cancelled)"},
  };
  // Zero has no row, so without this line it would come out as "errno 0".
  if (error == 0) return "no error";
  for (const Entry& entry : kNames) {
    if (entry.value == error) return entry.name;
  }
  // Keeps the number readable in a log: an unlisted 200 becomes "errno 200".
  return "errno " + std::to_string(error);
}

}  // namespace platform
