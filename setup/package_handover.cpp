/*
 * Starts a package for a calling process, but only from a private copy whose size and digest match
 * an embedded manifest. The caller's pipes are moved aside first: status lines leave through the
 * former standard output, and a cancel request arrives through the former standard input or as a
 * signal. The package is then opened, checked, copied and digested in one pass, compared and
 * started. The return value is the package's exit code or one of the handover's own results, and
 * the copy is removed when the run ends.
 */
#include "setup/package_handover.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <poll.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "download/manifest_reader.h"
#include "download/md5_text.h"
#include "download/xml_parse.h"
#include "platform/process.h"
#include "platform/process_command_line.h"
#include "platform/resources.h"
#include "platform/test_settings.h"
#include "system/process.h"

namespace {

constexpr char kPackageCache[] = "/var/cache/quillmoor-setup";
// How long a cancelled package may take to end after SIGTERM before SIGKILL.
constexpr int kPackageGraceMs = 3000;

int statusFd = -1;  // the status channel, moved off standard output
int cancelFd = -1;  // the cancel channel, moved off standard input
// Written by the signal handler and polled next to the cancel channel, so a signal arriving just
// before a poll is not lost.
int signalPipe[2] = {-1, -1};

// Needs MoveChannels to have set statusFd. Each line goes out in a single write, and the result is
// ignored because the caller may already be gone.
void Say(const std::string& line) {
  const std::string text = line + "\n";
  (void)!write(statusFd, text.data(), text.size());
}

// Reports on both channels: the status line carries the prefix, the number, a space and the
// reason, and standard error gets the reason alone. The result is returned so that callers can
// pass it straight on.
int Refuse(int result, const std::string& why) {
  Say(std::string(kHandoverRefusedPrefix) + std::to_string(result) + " " + why);
  std::fprintf(stderr, "quillmoor-setup --handover: %s\n", why.c_str());
  return result;
}

// Does nothing but write, since few functions may be called in a signal handler. The pipe does not
// block, so a full one cannot hang the handler.
void OnSignal(int) {
  const char c = 's';
  (void)!write(signalPipe[1], &c, 1);
}

// Standard input and output become /dev/null and standard error, so the
// package inherits neither channel; the channels live on in private fds.
bool MoveChannels() {
  // The duplicates are numbered 3 or higher, so replacing descriptors 0 and 1 below does not
  // overwrite them. Close-on-exec keeps them out of the package.
  statusFd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  cancelFd = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
  const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (statusFd < 0 || cancelFd < 0 || null < 0) return false;
  const bool moved = dup2(null, STDIN_FILENO) >= 0 && dup2(STDERR_FILENO, STDOUT_FILENO) >= 0;
  close(null);
  // The pipe must exist before the handlers are installed, because they write to it.
  if (pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &action, nullptr);
  // With SIGPIPE ignored, a caller that has closed its end causes a failed write instead of ending
  // this process.
  signal(SIGPIPE, SIG_IGN);
  return moved;
}

// Whether the caller asked to cancel: a byte or the end of the cancel
// channel, or a signal. Waits up to `ms`.
bool CancelAsked(int ms) {
  pollfd fds[2] = {{cancelFd, POLLIN, 0}, {signalPipe[0], POLLIN, 0}};
  const int ready = poll(fds, 2, ms);
  // An interrupted poll also lands here as "no", but the handler's byte stays in the pipe and the
  // next call sees it. Nothing is ever read from either descriptor, so a request once made keeps
  // being reported.
  if (ready <= 0) return false;
  return fds[0].revents != 0 || fds[1].revents != 0;
}

// The package cache: made when missing, and used only when it is a real
// folder (not a link) that root owns and nobody else may write.
int OpenPackageCache(std::string* why) {
  const std::string cache = platform::TestSetting("QM_PACKAGE_CACHE").value_or(kPackageCache);
  if (mkdir(cache.c_str(), 0755) != 0 && errno != EEXIST) {
    *why = "cannot create the package cache " + cache + ": " + std::strerror(errno);
    return -1;
  }
  // The owner and mode are examined on the opened descriptor, and the same descriptor is used
  // afterwards, so the folder checked is the folder used even if the path is changed in between.
  const int fd = open(cache.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) {
    *why = "cannot open the package cache " + cache + ": " + std::strerror(errno);
    if (fd >= 0) close(fd);
    return -1;
  }
  // The owner must be the effective user. Mode 0755 passes, while 0775 is refused for its group
  // write bit.
  if (st.st_uid != geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    *why = "the package cache " + cache + " may be written by others than root";
    close(fd);
    return -1;
  }
  return fd;
}

// Eight bytes become 16 hex digits after "run-", high half first: a byte of 0x3f adds "3f".
std::string RandomName() {
  unsigned char bytes[8] = {};
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    const pid_t pid = getpid();
    std::memcpy(bytes, &pid, sizeof pid);
  }
  static const char kHex[] = "0123456789abcdef";
  std::string name = "run-";
  for (unsigned char b : bytes) {
    name += kHex[b >> 4];
    name += kHex[b & 15];
  }
  return name;
}

// One run's folder in the cache and the copy in it, removed with the object.
class CachedCopy {
 public:
  ~CachedCopy() { Remove(); }
  std::string folder;  // absolute path of the run's folder
  std::string path;    // absolute path of the copy
  int cacheFd = -1;
  int folderFd = -1;
  std::string folderName, fileName;

  // The file goes before its folder, because only an empty folder can be removed. Names are
  // resolved against the open descriptors, not the full path. Resetting the descriptors makes a
  // second call harmless.
  void Remove() {
    if (folderFd >= 0) {
      if (!fileName.empty()) unlinkat(folderFd, fileName.c_str(), 0);
      close(folderFd);
      folderFd = -1;
    }
    if (cacheFd >= 0) {
      if (!folderName.empty()) unlinkat(cacheFd, folderName.c_str(), AT_REMOVEDIR);
      close(cacheFd);
      cacheFd = -1;
    }
  }
};

// The byte count and MD5 text of the copied data, in the form the manifest check compares.
struct Digest {
  uint64_t size = 0;
  std::string md5;
};

// Copies `source` into `out`'s fresh folder, digesting what is written.
int CopyIntoCache(int source, const std::string& fileName, CachedCopy* out, Digest* digest, std::string* why) {
  // Each field of `out` is filled as soon as its object exists, so on an early return the
  // destructor removes exactly what was made.
  out->cacheFd = OpenPackageCache(why);
  if (out->cacheFd < 0) return kHandoverCopyFailed;
  const std::string cache = platform::TestSetting("QM_PACKAGE_CACHE").value_or(kPackageCache);
  // Only a name already taken leads to another try, at most 16 in all. Other errors end the loop
  // at once, with errno kept for the message.
  for (int attempt = 0; attempt < 16 && out->folderName.empty(); ++attempt) {
    const std::string name = RandomName();
    if (mkdirat(out->cacheFd, name.c_str(), 0700) == 0) out->folderName = name;
    else if (errno != EEXIST) break;
  }
  if (out->folderName.empty()) {
    *why = "cannot create a folder in the package cache " + cache + ": " + std::strerror(errno);
    return kHandoverCopyFailed;
  }
  out->folderFd = openat(out->cacheFd, out->folderName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (out->folderFd < 0) {
    *why = "cannot open the new folder in the package cache: " + std::string(std::strerror(errno));
    return kHandoverCopyFailed;
  }
  out->folder = cache + "/" + out->folderName;
  // O_EXCL demands that the file is new, so an existing one is never written over.
  const int target =
      openat(out->folderFd, fileName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  if (target < 0) {
    *why = "cannot create the copy in " + out->folder + ": " + std::strerror(errno);
    return kHandoverCopyFailed;
  }
  out->fileName = fileName;
  out->path = out->folder + "/" + fileName;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md5(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(md5.get(), EVP_md5(), nullptr);
  std::string buffer(1 << 20, '\0');
  int err = 0;
  for (;;) {
    const ssize_t n = read(source, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = errno;
      break;
    }
    if (n == 0) break;
    // The digest takes the same buffer that is written out, so it describes the copy even if the
    // source changes during or after reading.
    EVP_DigestUpdate(md5.get(), buffer.data(), static_cast<size_t>(n));
    digest->size += static_cast<uint64_t>(n);
    // A write may take less than asked. If 400000 of 1048576 bytes go out, the next write starts
    // at offset 400000 with 648576 left. A write of 0 bytes counts as EIO, which avoids looping
    // forever.
    for (ssize_t done = 0; done < n && !err;) {
      const ssize_t w = write(target, buffer.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) err = w < 0 ? errno : EIO;
      else done += w;
    }
    if (err) break;
  }
  // The umask must not take the execute bit the copy needs.
  if (!err && fchmod(target, 0700) != 0) err = errno;
  // Closing can report a late write error, so it counts as well, unless an earlier error is
  // already recorded.
  if (close(target) != 0 && !err) err = errno;
  if (err) {
    *why = "cannot copy the package into " + out->folder + ": " + std::strerror(err);
    return kHandoverCopyFailed;
  }
  unsigned char bytes[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_DigestFinal_ex(md5.get(), bytes, &length);
  digest->md5 = Md5UpperText(bytes);
  return 0;
}

// Whether an embedded manifest describes a package of this size and digest.
bool MatchesEmbeddedManifest(const Digest& digest, std::string* why) {
  bool anyManifest = false;
  // One matching manifest is enough, and size and digest must both agree. Missing or unreadable
  // manifests are skipped. The digest is compared as text, so letter case matters.
  for (int id : {501, 502}) {
    const auto text = platform::FindResource("XML", id);
    if (!text || text->empty()) continue;
    XMLParse document;
    if (!document.ParseText(text->data(), text->size())) continue;
    const ManifestRead read = ReadManifestConfig(document, "");
    if (read.error != NoError) continue;
    anyManifest = true;
    if (read.config.size == digest.size && read.config.wholeHash == digest.md5) return true;
  }
  *why = anyManifest ? "the package (" + std::to_string(digest.size) + " bytes, MD5 " + digest.md5 +
                           ") is not the one the embedded manifests describe"
                     : "no embedded manifest to check the package against";
  return false;
}

int Run(const std::string& packagePath, uid_t owner, const std::string& commandLine) {
  const size_t slash = packagePath.find_last_of('/');
  // "/tmp/a/pkg.run" gives "pkg.run". The name holds no slash, so the copy lands directly in the
  // run's folder; an empty name, "." or ".." cannot name a file there.
  const std::string fileName = slash == std::string::npos ? packagePath : packagePath.substr(slash + 1);
  if (fileName.empty() || fileName == "." || fileName == "..") {
    return Refuse(kHandoverUsage, "no package file name in " + packagePath);
  }
  // O_NONBLOCK keeps the open from hanging on a named pipe, which the regular file test then
  // refuses. O_NOFOLLOW concerns only the last part of the path.
  const int source = open(packagePath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (source < 0) {
    return Refuse(kHandoverPackageRefused, "cannot open the package " + packagePath + " without following links: " +
                                               std::strerror(errno));
  }
  struct stat st {};
  std::string why;
  if (fstat(source, &st) != 0 || !S_ISREG(st.st_mode)) {
    why = "the package " + packagePath + " is not a regular file";
  } else if (st.st_uid != owner) {
    why = "the package " + packagePath + " belongs to uid " + std::to_string(st.st_uid) + ", not to uid " +
          std::to_string(owner);
  } else if (st.st_nlink != 1) {
    why = "the package " + packagePath + " has more than one link";
  }
  if (!why.empty()) {
    close(source);
    return Refuse(kHandoverPackageRefused, why);
  }
  // Lives until this function returns, so the copy stays in place for as long as the package is
  // watched.
  CachedCopy copy;
  Digest digest;
  const int copied = CopyIntoCache(source, fileName, &copy, &digest, &why);
  close(source);
  if (copied != 0) return Refuse(copied, why);
  if (!MatchesEmbeddedManifest(digest, &why)) return Refuse(kHandoverVerifyFailed, why);
  // Looks without waiting, to catch a cancel that came in during the copy.
  if (CancelAsked(0)) return Refuse(kHandoverCancelled, "cancelled before the package started");

  platform::LaunchSpec spec;
  spec.program = copy.path;
  spec.args = platform::SplitCommandLine(commandLine, false);
  // A group of its own lets a cancel also end processes the package has started.
  spec.ownGroup = true;
  platform::Process package;
  if (int rc = platform::StartProcess(spec, &package); rc != 0) {
    return Refuse(kHandoverStartFailed, "cannot start " + copy.path + ": " + std::strerror(rc));
  }
  Say(kHandoverStartedLine);
  int code = 0;
  while (!package.TryWait(&code)) {
    // Doubles as the 100 ms pause between two looks at the package.
    if (CancelAsked(100)) {
      package.EndGroup(kPackageGraceMs);
      std::fprintf(stderr, "quillmoor-setup --handover: cancelled; the package was ended\n");
      return kHandoverCancelled;
    }
  }
  return code;
}

}  // namespace

bool IsHandoverRun(int argc, char** argv) { return argc >= 2 && std::strcmp(argv[1], kHandoverArgument) == 0; }

int RunPackageHandover(int argc, char** argv) {
  if (!MoveChannels()) {
    // Uses standard error alone, because the status channel may not exist yet.
    std::fprintf(stderr, "quillmoor-setup --handover: cannot set up its channels: %s\n", std::strerror(errno));
    return kHandoverBroken;
  }
  Say(kHandoverBeginsLine);
  if (argc != 5) return Refuse(kHandoverUsage, "usage: --handover PACKAGE OWNER_UID COMMAND_LINE");
  uid_t owner = 0;
  const char* text = argv[3];
  const char* end = text + std::strlen(text);
  const auto [ptr, ec] = std::from_chars(text, end, owner);
  // The whole text must be a number: "1000" is accepted, while "1000x", "-1" and an empty text are
  // refused.
  if (!*text || ec != std::errc() || ptr != end) return Refuse(kHandoverUsage, "bad owner uid " + std::string(text));
  return Run(argv[2], owner, argv[4]);
}
