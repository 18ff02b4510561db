/*
 * Maps keys to folders and values to small files, and turns system errors into the store's status
 * codes. Opening, creating and deleting a key go through Resolve, which walks the path one name at
 * a time; Grant then checks permissions and fixes whether the resulting object may write. Value
 * calls work inside that object's folder, looking up the file by name on each call, so nothing is
 * cached between them. Writes go to a temporary file that is renamed into place.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/key_store.h"
#include "platform/test_settings.h"

namespace platform {
namespace {

constexpr char kValuePrefix[] = ".v_";
// Largest value file QueryValue accepts, counting the type line: 1048576 bytes.
constexpr size_t kMaxValueFile = 1 << 20;

// ENOTDIR counts as not found because some part of the path is not a folder, and a read-only file
// system counts as denied access.
int StatusFromErrno(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return kKeyNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
      return kKeyAccessDenied;
    default:
      return kKeyIoFailed;
  }
}

// Folds only A to Z, whatever the C locale; other bytes, such as those of UTF-8 letters, must be
// equal.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// A name as a file-system entry: "%" and "/" (and, for keys, a leading ".")
// become "%XX", so no name can escape its folder or look like a value file.
std::string EncodeName(std::string_view name, bool isKey) {
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    // Encoding "%" itself keeps different names apart: "a/b" becomes "a%2Fb", while a literal
    // "a%2Fb" becomes "a%252Fb". A value name may keep its leading dot because the file prefix
    // comes before it.
    if (c == '%' || c == '/' || (isKey && i == 0 && c == '.')) {
      static const char kHex[] = "0123456789ABCDEF";
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The existing entry of `folder` that spells `entry` (ignoring case) and
// passes `accept`; empty when there is none.
template <typename Accept>
std::string FindEntry(const std::string& folder, std::string_view entry, Accept accept) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return {};
  std::string found;
  while (dirent* e = readdir(dir)) {
    std::string_view name(e->d_name);
    // A case variant is remembered while the scan goes on, in case an exact spelling follows. A
    // folder that cannot be opened gives the same empty result as no match.
    if (accept(name) && EqualsIgnoringAsciiCase(name, entry)) {
      found = std::string(name);
      if (name == entry) break;  // an exact spelling wins over a case variant
    }
  }
  closedir(dir);
  return found;
}

// Skipping names that start with a dot leaves out "." and "..", value files and SetValue's
// temporary files.
std::string FindSubKey(const std::string& folder, const std::string& encoded) {
  return FindEntry(folder, encoded, [](std::string_view n) { return !n.empty() && n[0] != '.'; });
}

std::string FindValueFile(const std::string& folder, std::string_view name) {
  const std::string entry = kValuePrefix + EncodeName(name, false);
  return FindEntry(folder, entry, [](std::string_view n) { return n.rfind(kValuePrefix, 0) == 0; });
}

std::vector<std::string> SplitKeyPath(std::string_view path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('\\', start);
    if (end == std::string_view::npos) end = path.size();
    // Empty parts are dropped, so "\A\\B\" gives just A and B, and an empty path gives no parts,
    // which means the root.
    if (end > start) parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

int MakeFolder(const std::string& path) {
  if (mkdir(path.c_str(), 0755) != 0) {
    // Another process may have made the folder since the lookup. For a part of a key path,
    // Resolve's lstat afterwards checks what is really there.
    if (errno == EEXIST) return kKeyOk;
    return StatusFromErrno(errno);
  }
  chmod(path.c_str(), 0755);  // the umask must not hide keys from readers
  return kKeyOk;
}

std::string RootFolder(KeyRoot root) {
  switch (root) {
    case KeyRoot::kLocalMachine:
      break;
  }
  return KeyStoreFolder() + "/HKLM";
}

// Finds (or, with `create`, makes) the folder of a key. Every folder on the
// way is taken as it is, never through a link (lstat): a planted link cannot
// send a value that root writes to another place.
int Resolve(KeyRoot root, std::string_view path, bool create, std::string* folder) {
  std::string current = RootFolder(root);
  struct stat st {};
  // A missing store folder passes this test; the lstat of the root folder below then reports it.
  if (lstat(KeyStoreFolder().c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return kKeyIoFailed;
  if (lstat(current.c_str(), &st) != 0) {
    if (errno != ENOENT || !create) return StatusFromErrno(errno);
    // The store folder comes first because mkdir makes one level only.
    if (int rc = MakeFolder(KeyStoreFolder()); rc != kKeyOk) return rc;
    if (int rc = MakeFolder(current); rc != kKeyOk) return rc;
  } else if (!S_ISDIR(st.st_mode)) {
    return kKeyIoFailed;
  }
  for (const std::string& part : SplitKeyPath(path)) {
    const std::string encoded = EncodeName(part, true);
    // Tested before the lookup because FindSubKey returns empty for an unreadable folder too,
    // which would turn denied access into not found.
    if (access(current.c_str(), X_OK) != 0) return StatusFromErrno(errno);
    std::string entry = FindSubKey(current, encoded);
    if (entry.empty()) {
      if (!create) return kKeyNotFound;
      if (int rc = MakeFolder(current + "/" + encoded); rc != kKeyOk) return rc;
      entry = encoded;
    }
    // Uses the spelling found on disk, which may differ in case from the caller's.
    current += "/" + entry;
    if (lstat(current.c_str(), &st) != 0) return StatusFromErrno(errno);
    if (!S_ISDIR(st.st_mode)) return kKeyIoFailed;
  }
  *folder = current;
  return kKeyOk;
}

// The read and view bits are masked off: kKeyWrite (0x20006) leaves 0x6 and so asks for writing,
// while kKeyRead leaves 0. Maximum-allowed alone is not a demand, so Grant does not refuse it.
bool AsksForWriting(uint32_t access) {
  return (access & ~(kKeyRead | kKeyWow64View64 | kKeyWow64View32 | kKeyMaximumAllowed)) != 0;
}

}  // namespace

std::string KeyStoreFolder() {
  std::string folder = TestSetting("QM_REGISTRY_ROOT").value_or("/var/lib/quillmoor-registry");
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

int StoredKey::Open(KeyRoot root, std::string_view path, uint32_t access, std::unique_ptr<StoredKey>* out) {
  if (!out) return kKeyInvalidParameter;
  // Cleared first, so the caller holds no key after a failure.
  out->reset();
  std::string folder;
  if (int rc = Resolve(root, path, false, &folder); rc != kKeyOk) return rc;
  return Grant(std::move(folder), access, out);
}

int StoredKey::Create(KeyRoot root, std::string_view path, uint32_t access, std::unique_ptr<StoredKey>* out) {
  if (!out) return kKeyInvalidParameter;
  out->reset();
  std::string folder;
  if (int rc = Resolve(root, path, true, &folder); rc != kKeyOk) return rc;
  return Grant(std::move(folder), access, out);
}

int StoredKey::Grant(std::string folder, uint32_t access, std::unique_ptr<StoredKey>* out) {
  if (faccessat(AT_FDCWD, folder.c_str(), R_OK | X_OK, AT_EACCESS) != 0) return StatusFromErrno(errno);
  const bool canWrite = faccessat(AT_FDCWD, folder.c_str(), W_OK, AT_EACCESS) == 0;
  if (AsksForWriting(access) && !canWrite) return kKeyAccessDenied;
  // Permission alone is not enough: a key opened with kKeyRead stays read-only even for an
  // administrator, and SetValue and DeleteValue will refuse it.
  const bool writable = canWrite && (AsksForWriting(access) || (access & kKeyMaximumAllowed) != 0);
  out->reset(new StoredKey(std::move(folder), writable));
  return kKeyOk;
}

int StoredKey::DeleteTree(KeyRoot root, std::string_view path) {
  if (SplitKeyPath(path).empty()) return kKeyInvalidParameter;  // never the root itself
  std::string folder;
  if (int rc = Resolve(root, path, false, &folder); rc != kKeyOk) return rc;
  // Removing a folder changes its parent, so the parent's permission is what counts: for
  // ".../HKLM/A/B" that is ".../HKLM/A".
  const std::string parent = folder.substr(0, folder.rfind('/'));
  if (faccessat(AT_FDCWD, parent.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return StatusFromErrno(errno);
  std::error_code ec;
  // Removes links themselves without following them, and reports failure through ec instead of
  // throwing.
  std::filesystem::remove_all(folder, ec);
  return ec ? StatusFromErrno(ec.value()) : kKeyOk;
}

int StoredKey::QueryValue(std::string_view name, uint32_t* type, void* data, uint32_t* size) const {
  if (!size && data) return kKeyInvalidParameter;
  const std::string entry = FindValueFile(folder_, name);
  if (entry.empty()) return kKeyNotFound;
  const int fd = open((folder_ + "/" + entry).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return StatusFromErrno(errno);
  std::string bytes;
  char buf[4096];
  ssize_t n;
  // Stops soon after the limit is passed, so a huge file is not read whole; the size test below
  // then rejects it.
  while ((n = read(fd, buf, sizeof(buf))) > 0 && bytes.size() <= kMaxValueFile)
    bytes.append(buf, static_cast<size_t>(n));
  const int readErr = n < 0 ? errno : 0;
  close(fd);
  if (readErr) return StatusFromErrno(readErr);
  const size_t eol = bytes.find('\n');
  if (bytes.rfind("type=", 0) != 0 || eol == std::string::npos || bytes.size() > kMaxValueFile) return kKeyIoFailed;
  char* end = nullptr;
  const unsigned long storedType = std::strtoul(bytes.c_str() + 5, &end, 10);
  // The number must end exactly at the newline, so "type=4x" is refused. For "type=4" the newline
  // is at 6 and the data starts at 7.
  if (end != bytes.c_str() + eol) return kKeyIoFailed;
  const std::string_view payload = std::string_view(bytes).substr(eol + 1);
  if (type) *type = static_cast<uint32_t>(storedType);
  if (!size) return kKeyOk;
  // The buffer size is kept before the data size replaces it. On kKeyMoreData the caller thus has
  // the size needed, and its buffer is untouched.
  const uint32_t have = *size;
  *size = static_cast<uint32_t>(payload.size());
  if (!data) return kKeyOk;
  if (have < payload.size()) return kKeyMoreData;
  std::memcpy(data, payload.data(), payload.size());
  return kKeyOk;
}

int StoredKey::SetValue(std::string_view name, uint32_t type, const void* data, uint32_t size) {
  if (!writable_) return kKeyAccessDenied;
  if (size && !data) return kKeyInvalidParameter;
  std::string bytes = "type=" + std::to_string(type) + "\n";
  bytes.append(static_cast<const char*>(data), size);
  // Made in the key's own folder so that rename stays on one file system and replaces the old
  // value in one step. Readers see the old file or the complete new one.
  std::string tmpl = folder_ + "/.tmp-XXXXXX";
  const int fd = mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return StatusFromErrno(errno);
  size_t done = 0;
  int err = 0;
  // write may take only part of the data, so it continues from what is done.
  while (done < bytes.size()) {
    const ssize_t w = write(fd, bytes.data() + done, bytes.size() - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    done += static_cast<size_t>(w);
  }
  // mkostemp creates the file readable by its owner only; other users must be able to read values.
  if (!err && fchmod(fd, 0644) != 0) err = errno;
  if (close(fd) != 0 && !err) err = errno;
  // Reuses an existing spelling, so writing "NAME" replaces the file of "Name" instead of adding a
  // second one.
  std::string entry = FindValueFile(folder_, name);
  if (entry.empty()) entry = kValuePrefix + EncodeName(name, false);
  if (!err && rename(tmpl.c_str(), (folder_ + "/" + entry).c_str()) != 0) err = errno;
  // The old value is still in place here; only the temporary file has to go.
  if (err) {
    unlink(tmpl.c_str());
    return StatusFromErrno(err);
  }
  return kKeyOk;
}

// Finds the file as QueryValue does, so any ASCII case of the name deletes it.
int StoredKey::DeleteValue(std::string_view name) {
  if (!writable_) return kKeyAccessDenied;
  const std::string entry = FindValueFile(folder_, name);
  if (entry.empty()) return kKeyNotFound;
  return unlink((folder_ + "/" + entry).c_str()) == 0 ? kKeyOk : StatusFromErrno(errno);
}

}  // namespace platform
