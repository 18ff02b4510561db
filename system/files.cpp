/*
 * Wraps C stdio streams and POSIX folder calls, and adds path building, size formatting and
 * conversion between UTF-8 and wide text. A JFile owns at most one stream: Open picks the mode,
 * settles whether line ends are translated and makes missing folders for a write, and Read and
 * Write follow that choice until Close. The folder functions take a base from the platform, extend
 * it with JoinPath and may pass the result to CreateDirectories. That function does not report
 * mkdir failures, so a folder that could not be made shows up only when a later step uses it.
 */
#include "system/files.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cstdlib>

#include "platform/disk.h"
#include "platform/folders.h"
#include "system/os_info.h"

JFile::~JFile() { Close(); }

std::string JFile::ModeText(uint32_t flags) {
  std::string mode;
  if (flags & kWrite) mode += 'w';
  if (flags & kRead) mode += 'r';
  if (flags & kText) {
    mode += 't';
  } else if (flags & kBinary) {
    mode += 'b';
  }
  // The comparison is with the whole text, so the order of the appends above matters. Append mode
  // keeps the existing content, which "w" would truncate.
  if (mode == "wrt") mode = "at";
  return mode;
}

bool JFile::Open(const std::string& path, uint32_t flags) {
  // Closing first means that every failed return below leaves the object closed, not still
  // attached to the previous file.
  Close();
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    // Only a missing file counts as "not found"; a folder that may not be
    // searched, a file where a folder belongs and the like keep their errno.
    if (errno != ENOENT) {
      lastError_ = errno;
      return false;
    }
    if (!(flags & kWrite)) {
      lastError_ = -1;
      return false;
    }
    // The outcome is not checked here. If a folder could not be made, fopen fails below and its
    // errno becomes the last error.
    CreateParentDirectories(path);
  }
  std::string mode = ModeText(flags);
  // This must be read before the loop below turns "t" into "b". Flags 0x103 give "wrt", then "at",
  // so text_ becomes true and the stream is opened with "ab".
  text_ = mode.find('t') != std::string::npos;
  // The stream itself is binary; text mode translates line ends here.
  for (char& c : mode) {
    if (c == 't') c = 'b';
  }
  if (mode.find('b') == std::string::npos) mode += 'b';
  errno = 0;
  stream_ = std::fopen(path.c_str(), mode.c_str());
  lastError_ = stream_ ? 0 : errno;
  return stream_ != nullptr;
}

void JFile::Close() {
  if (stream_) std::fclose(stream_);
  // Clearing the pointer makes a second Close, or the destructor after a Close, do nothing.
  stream_ = nullptr;
}

// In text mode `count` limits the bytes after translation, so more may be taken from the file.
// With "a\r\nb" and a count of 2 the buffer gets "a\n" and three file bytes are consumed. Zero
// means end of file, a read error or a zero count.
int64_t JFile::Read(void* buffer, size_t count) {
  if (!stream_ || !buffer) return -1;
  if (!text_) return static_cast<int64_t>(std::fread(buffer, 1, count, stream_));
  char* out = static_cast<char*>(buffer);
  size_t n = 0;
  while (n < count) {
    int c = std::fgetc(stream_);
    if (c == EOF) break;
    if (c == '\r') {
      const int next = std::fgetc(stream_);
      if (next == '\n') {
        c = '\n';
      } else if (next != EOF) {
        // A CR without LF is data and stays as it is. The byte read ahead goes back so that the
        // next turn, or the next Read, sees it; one pushed-back byte is all that stdio guarantees.
        std::ungetc(next, stream_);
      }
    }
    out[n++] = static_cast<char>(c);
  }
  return static_cast<int64_t>(n);
}

// Text mode writes the stretches between newlines in blocks and replaces each "\n" by two bytes.
// For "a\nb" the file gets four bytes but the result is 3, so callers can compare it with `count`.
int64_t JFile::Write(const void* buffer, size_t count) {
  if (!stream_ || !buffer) return -1;
  const char* in = static_cast<const char*>(buffer);
  if (!text_) return static_cast<int64_t>(std::fwrite(in, 1, count, stream_));
  size_t done = 0;
  size_t start = 0;
  for (size_t i = 0; i < count; ++i) {
    if (in[i] != '\n') continue;
    if (std::fwrite(in + start, 1, i - start, stream_) != i - start || std::fwrite("\r\n", 1, 2, stream_) != 2) {
      // Only lines written together with their line end are counted; the part of a line that got
      // out before the failure is not.
      return static_cast<int64_t>(done);
    }
    done = i + 1;
    start = i + 1;
  }
  done += std::fwrite(in + start, 1, count - start, stream_);
  return static_cast<int64_t>(done);
}

int JFile::Seek(int64_t offset, int origin) {
  if (!stream_) return -1;
  // An origin other than 1 or 2 means the start of the file.
  const int whence = origin == 2 ? SEEK_END : origin == 1 ? SEEK_CUR : SEEK_SET;
  return fseeko(stream_, static_cast<off_t>(offset), whence);
}

int64_t JFile::Tell() {
  if (!stream_) return -1;
  return static_cast<int64_t>(ftello(stream_));
}

// Measures by seeking to the end and then puts the old position back, so a caller in the middle of
// reading is not disturbed. The result counts bytes in the file, with both bytes of a CR LF.
uint64_t JFile::Size() {
  if (!stream_) return ~uint64_t{0};
  const int64_t pos = Tell();
  Seek(0, 2);
  const int64_t size = Tell();
  Seek(pos, 0);
  return static_cast<uint64_t>(size);
}

int CreateDirectories(const std::string& path) {
  // The limit counts characters: every UTF-8 byte but the continuation bytes.
  const size_t characters =
      std::count_if(path.begin(), path.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
  // The check comes before the first mkdir, so a path that is too long creates nothing. Exactly
  // 260 characters still pass.
  if (characters > kMaxPath) return 0;
  for (size_t i = 0; i < path.size(); ++i) {
    // For "/a/b/c" this makes "/a" and "/a/b", and the line after the loop makes "/a/b/c". Parents
    // must come first because mkdir creates one level only. Index 0 is skipped since its prefix
    // would be empty.
    if (path[i] == '/' && i > 0) ::mkdir(path.substr(0, i).c_str(), 0777);
  }
  if (!path.empty() && path.back() != '/') ::mkdir(path.c_str(), 0777);
  return 1;
}

bool PathExists(const std::string& path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0;
}

void CreateParentDirectories(const std::string& filePath) {
  const size_t slash = filePath.find_last_of('/');
  if (slash == std::string::npos) return;
  // The slash is kept so that the last folder is also made by the loop: "/a/f.txt" passes "/a/",
  // which creates "/a".
  CreateDirectories(filePath.substr(0, slash + 1));
}

std::string JoinPath(std::string_view first, std::string_view second) {
  std::string out(first);
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  while (!second.empty() && second.front() == '/') second.remove_prefix(1);
  if (second.empty()) return out;
  // A lone "/" survives the trimming above, so "/" and "a" give "/a", not "//a". An empty `first`
  // gets no separator, which leaves the result relative.
  if (!out.empty() && out.back() != '/') out += '/';
  out += second;
  return out;
}

bool GetAppDataFolder(std::string* out) {
  auto p = platform::GetSpecialFolder(platform::SpecialFolder::kAppData);
  if (!p) return false;
  *out = *p;
  return true;
}

bool GetDocumentsFolder(std::string* out) {
  auto p = platform::GetSpecialFolder(platform::SpecialFolder::kDocuments);
  if (!p) return false;
  *out = *p;
  return true;
}

namespace {

// `create` covers `base` and `first` only; the folder or file named by `second` is left to the
// caller.
std::string SubPath(const std::string& base, std::string_view first, bool create, std::string_view second) {
  std::string path = JoinPath(base, first);
  if (create) CreateDirectories(path);
  if (!second.empty()) path = JoinPath(path, second);
  return path;
}

}  // namespace

std::string GetDocumentsSubPath(std::string_view first, bool create, std::string_view second) {
  std::string docs;
  if (!GetDocumentsFolder(&docs)) return {};
  return SubPath(docs, first, create, second);
}

std::string GetDownloadsSubPath(std::string_view first, bool create, std::string_view second) {
  auto downloads = platform::GetSpecialFolder(platform::SpecialFolder::kDownloads);
  if (!downloads) return {};
  return SubPath(*downloads, first, create, second);
}

bool GetProgramPath(std::string* out, std::string_view subFolder, bool create, bool prefer64) {
  std::string base;
  if (prefer64 && Is64BitSystem()) {
    // A variable that is set but empty counts as unset, so the platform's folder is used below.
    if (const char* v = std::getenv("ProgramW6432"); v && *v) base = v;
  }
  if (base.empty()) {
    auto p = platform::GetSpecialFolder(platform::SpecialFolder::kProgramFiles);
    if (!p) return false;
    base = *p;
  }
  *out = JoinPath(base, subFolder);
  if (create) CreateDirectories(*out);
  return true;
}

uint64_t GetFreeSpaceMB(const std::string& path) {
  auto bytes = platform::FreeBytesOfFileSystem(path);
  if (!bytes) return 0;
  // The fraction is cut off: 1572864 bytes are 1.5 MiB and give 1. A result of 0 can therefore
  // also mean less than one MiB.
  return static_cast<uint64_t>(static_cast<double>(*bytes) / 1024.0 / 1024.0);
}

std::string FormatFixed(double value, int decimals) {
  // std::to_chars never looks at the locale: the same digits as printf's
  // "%.Nf" in the "C" locale, with "." whatever LC_NUMERIC says.
  char buf[64];
  const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  // Text that does not fit the 64 bytes is reported as an error and becomes "0".
  if (r.ec != std::errc()) return "0";
  return std::string(buf, r.ptr);
}

std::string FormatByteSize(uint64_t bytes) {
  // The limits belong to the smaller unit: 1048576 gives "1024.00KB" and 1024 gives "1024Byte",
  // while 1536 gives "1.50KB".
  if (bytes > 1048576) return FormatFixed(static_cast<double>(bytes) / 1048576.0, 2) + "MB";
  if (bytes <= 1024) return std::to_string(static_cast<int>(bytes)) + "Byte";
  return FormatFixed(static_cast<double>(bytes) / 1024.0, 2) + "KB";
}

std::string WideToNarrow(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (wchar_t wc : text) {
    uint32_t c = static_cast<uint32_t>(wc);
    // Surrogates and values above the Unicode range have no valid UTF-8 form, so they are replaced
    // before a length is chosen. U+20AC takes the three-byte branch and becomes E2 82 AC.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::wstring NarrowToWide(std::string_view text) {
  std::wstring out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    int len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
    uint32_t c = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    // The length is checked before the loop reads the following bytes, so a sequence cut off at
    // the end of the text is not read past.
    bool ok = len > 0 && i + len <= text.size();
    for (int k = 1; ok && k < len; ++k) {
      const auto b = static_cast<unsigned char>(text[i + k]);
      ok = (b & 0xC0) == 0x80;
      c = (c << 6) | (b & 0x3F);
    }
    static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    // kMin holds the smallest value that needs each length and so rejects overlong forms. C0 80
    // decodes to 0, which is below 0x80, and is refused.
    if (ok && (c < kMin[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))) ok = false;
    if (!ok) {
      out += static_cast<wchar_t>(0xFFFD);
      // Only one byte is skipped, so a valid character right after a bad lead byte is still found.
      // C0 80 gives two replacement characters.
      i += 1;
      continue;
    }
    out += static_cast<wchar_t>(c);
    i += static_cast<size_t>(len);
  }
  return out;
}

namespace {

template <typename S, typename V>
void ReplaceAllImpl(S& text, V from, V to) {
  // An empty `from` would match at every position and the loop would not end.
  if (from.empty()) return;
  size_t pos = text.find(from, 0);
  while (pos != S::npos) {
    text.replace(pos, from.size(), to);
    // Searching on behind the inserted text keeps a replacement that contains `from`, such as "a"
    // by "aa", from being replaced again.
    pos = text.find(from, pos + to.size());
  }
}

}  // namespace

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) { ReplaceAllImpl(text, from, to); }
void ReplaceAll(std::wstring& text, std::wstring_view from, std::wstring_view to) { ReplaceAllImpl(text, from, to); }

// Pieces are added after what `out` already holds. With "," the text "a,,b" adds "a" and "b" and
// returns 2.
int SplitText(std::string_view text, std::string_view delimiter, std::vector<std::string>* out) {
  if (text.empty() || delimiter.empty()) return 0;
  int n = 0;
  size_t pos = 0;
  for (;;) {
    const size_t found = text.find(delimiter, pos);
    if (found == std::string_view::npos) break;
    if (found > pos) {
      out->emplace_back(text.substr(pos, found - pos));
      ++n;
    }
    pos = found + 1;
  }
  if (pos < text.size()) {
    out->emplace_back(text.substr(pos));
    ++n;
  }
  return n;
}
