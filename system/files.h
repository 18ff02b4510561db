#pragma once
// Files, folders, sizes and text helpers. Paths are UTF-8 with "/" as the
// separator and at most kMaxPath characters where a limit applies.

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

inline constexpr size_t kMaxPath = 260;

// A buffered file. Text mode writes every "\n" as CR LF and reads CR LF back
// as "\n", so text files have the same bytes as the installer's other builds.
class JFile {
 public:
  enum Flags : uint32_t {
    kRead = 0x1,
    kWrite = 0x2,
    kText = 0x100,
    kBinary = 0x200,
  };

  JFile() = default;
  JFile(const JFile&) = delete;
  JFile& operator=(const JFile&) = delete;
  virtual ~JFile();

  // The mode text for a flag set: "w", then "r", then "t" (text) or "b"
  // (binary); "wrt" becomes "at". 0x201 → "rb", 0x202 → "wb", 0x103 → "at".
  static std::string ModeText(uint32_t flags);

  // Closes an open stream first. A missing file fails with LastError() -1
  // unless the write flag is set, in which case its folders are created. A
  // file that cannot be examined for another reason (EACCES, ENOTDIR, ...)
  // fails with that errno.
  bool Open(const std::string& path, uint32_t flags);
  void Close();
  bool IsOpen() const { return stream_ != nullptr; }
  // Bytes read, or -1 when closed or `buffer` is null.
  int64_t Read(void* buffer, size_t count);
  // Bytes written (of `buffer`, before any line-end translation), or -1.
  int64_t Write(const void* buffer, size_t count);
  // origin 0 = from the start, 1 = from the current position, 2 = from the end.
  int Seek(int64_t offset, int origin);
  int64_t Tell();
  // File size in bytes; all ones when closed.
  uint64_t Size();
  int LastError() const { return lastError_; }

 private:
  FILE* stream_ = nullptr;
  bool text_ = false;
  int lastError_ = 0;
};

// Creates every folder of `path`: each prefix that ends before a "/", then
// the whole path unless it ends with "/". Errors (existing folders) are
// ignored. Returns 0 for a path longer than kMaxPath characters (not bytes),
// else 1.
int CreateDirectories(const std::string& path);
// Whether anything (file or folder) exists at `path`; false for an empty path.
bool PathExists(const std::string& path);

// Creates the folders of the path up to its last "/".
void CreateParentDirectories(const std::string& filePath);
// `first` and `second` joined by exactly one "/".
std::string JoinPath(std::string_view first, std::string_view second);

bool GetAppDataFolder(std::string* out);
bool GetDocumentsFolder(std::string* out);
// Documents/first (created when `create`), then /second when not empty.
std::string GetDocumentsSubPath(std::string_view first, bool create, std::string_view second = {});
// The Downloads folder beside Documents, then as GetDocumentsSubPath.
std::string GetDownloadsSubPath(std::string_view first, bool create, std::string_view second = {});
// The program folder ("ProgramW6432" when `prefer64` on a 64-bit system and
// the variable is set, else the platform's program folder) joined with
// `subFolder`; created when `create`.
bool GetProgramPath(std::string* out, std::string_view subFolder, bool create, bool prefer64);
// Free space, in whole MiB, of the file system that holds `path`; 0 when unknown.
uint64_t GetFreeSpaceMB(const std::string& path);

// `value` with `decimals` digits after a "." in every locale (the digits of
// printf's "%.Nf" in the "C" locale).
std::string FormatFixed(double value, int decimals);
// The size text of every display and report: "%.2fMB" above 1048576 bytes,
// "%.2fKB" above 1024, else "%dByte"; "." in every locale.
std::string FormatByteSize(uint64_t bytes);

// Conversions between wide text (UTF-32) and narrow text (UTF-8). Invalid
// input is not dropped: each bad byte or code point becomes U+FFFD.
std::string WideToNarrow(std::wstring_view text);
std::wstring NarrowToWide(std::string_view text);

// Replaces every `from` in `text` by `to`, searching on after each insertion.
void ReplaceAll(std::string& text, std::string_view from, std::string_view to);
void ReplaceAll(std::wstring& text, std::wstring_view from, std::wstring_view to);
// Appends the non-empty pieces of `text` between `delimiter`s to `out`;
// returns how many were appended (0 for an empty text or delimiter).
int SplitText(std::string_view text, std::string_view delimiter, std::vector<std::string>* out);
