#pragma once
// The uninstall entries of installed products, read through a small key
// wrapper over the machine-wide key store (platform/key_store.h).
//
// The product's package installer writes an entry named after the product
// under the uninstall path; the installer reads "InstallLocation" (the folder
// of an existing installation) and "cfg_flag" (the options chosen last time:
// bit 0 desktop shortcut, bit 1 experience programme) from it.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/key_store.h"

// The uninstall path (with its trailing "\") and the explicit path of the
// 32-bit view that one reader tries second.
inline constexpr char kUninstallKeyPrefix[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
inline constexpr char kUninstallKeyPrefixWow64[] =
    "Software\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

// A key of the store. Every operation returns the store's status code
// (platform::kKey..., 0 for success). Destruction closes the key.
class CMyRegKey {
 public:
  CMyRegKey() = default;
  CMyRegKey(const CMyRegKey&) = delete;
  CMyRegKey& operator=(const CMyRegKey&) = delete;
  virtual ~CMyRegKey();

  // Remembers `path` and opens the key: with `create`, creating it when
  // missing and asking for full access (write permission); without, with
  // whatever rights the caller has. An open key is closed first.
  int Open(platform::KeyRoot root, std::string_view path, bool create);
  // Opens an existing key with the given rights (e.g. 0x20119, read access
  // in the 64-bit view).
  int OpenWithRights(platform::KeyRoot root, std::string_view path, uint32_t rights);
  int Close();
  bool IsOpen() const { return key_ != nullptr; }
  const std::string& subKey() const { return subKey_; }

  // Reads a value of up to 200 bytes as text; `out` changes only on success.
  int ReadString(std::string_view name, std::string* out);
  // Reads a value into `buffer`; `size` is its size in, the data size out. A
  // value that is not a string type (1, 2 or 7) gives -1.
  int ReadString(std::string_view name, char* buffer, uint32_t* size);
  // Reads up to 4 bytes of a value into `out`, whatever its type.
  int ReadNumber(std::string_view name, uint32_t* out);

  // Writes a string value (stored with its terminating zero) or a number.
  int WriteString(std::string_view name, std::string_view value);
  int WriteNumber(std::string_view name, uint32_t value);

 private:
  std::unique_ptr<platform::StoredKey> key_;
  std::string subKey_;
};

// Reads the number `valueName` of the uninstall entry `keyName`, opening the
// entry with full access (and so creating an empty one when the caller may
// write the store). `out` is left unchanged when the value is missing.
// Returns 1, or 0 when the entry could not be opened or created.
int GetUninstallDword(const std::string& keyName, const std::string& valueName, uint32_t* out);

// Finds the install folder recorded in the uninstall entry `keyName`. When
// the entry exists on the uninstall path: true exactly when a non-empty
// "InstallLocation" was read into `out`. Otherwise the 32-bit view's entry is
// opened (created when the caller may write): false when that fails, else
// "InstallLocation" is read into `out` (unchanged when missing) and true.
bool GetInstallLocation(const std::string& keyName, std::string* out);
