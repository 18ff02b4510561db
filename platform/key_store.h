#pragma once
// The machine-wide key store: a tree of keys holding named, typed values,
// kept in files under a system folder. It stands where the installer expects
// the system registry (the uninstall entries of installed products).
//
// Layout: the store folder (the test setting QM_REGISTRY_ROOT when set, else
// /var/lib/quillmoor-registry) holds one folder per root ("HKLM"), and every
// key is a folder under its parent. Key paths use "\" between names; names are
// matched without regard to ASCII case, the first spelling that created a key
// is kept. A value is a file ".v_<name>" in its key's folder holding
// "type=<n>\n" and the raw data bytes. Folders are made 0755 and files 0644:
// everyone may read, only the owner (root for the system folder) may write.
//
// Rights work as the installer expects: reading needs read permission on the
// key's folder; any write right (full access included) needs write
// permission, which only an administrator has on the system folder.
//
// Results are the status codes the installer branches on (kKey... below).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

inline constexpr int kKeyOk = 0;
inline constexpr int kKeyNotFound = 2;
inline constexpr int kKeyAccessDenied = 5;
inline constexpr int kKeyInvalidHandle = 6;
inline constexpr int kKeyInvalidParameter = 87;
inline constexpr int kKeyMoreData = 234;
inline constexpr int kKeyIoFailed = 1016;

// Access rights. Anything beyond kKeyRead and the view flags asks for writing.
inline constexpr uint32_t kKeyRead = 0x20019;
inline constexpr uint32_t kKeyWrite = 0x20006;
inline constexpr uint32_t kKeyAllAccess = 0xF003F;
inline constexpr uint32_t kKeyWow64View64 = 0x0100;
inline constexpr uint32_t kKeyWow64View32 = 0x0200;
// Whatever the caller's rights allow: write when permitted, else read.
inline constexpr uint32_t kKeyMaximumAllowed = 0x02000000;

// Value types.
inline constexpr uint32_t kValueString = 1;
inline constexpr uint32_t kValueExpandString = 2;
inline constexpr uint32_t kValueBinary = 3;
inline constexpr uint32_t kValueDword = 4;
inline constexpr uint32_t kValueMultiString = 7;

enum class KeyRoot {
  kLocalMachine,
};

// The store folder (without a trailing "/").
std::string KeyStoreFolder();

class StoredKey {
 public:
  // Opens an existing key. kKeyNotFound when it or a parent is missing,
  // kKeyAccessDenied when the rights asked for are not granted.
  static int Open(KeyRoot root, std::string_view path, uint32_t access, std::unique_ptr<StoredKey>* out);
  // Opens the key, creating it and its missing parents first (which needs
  // write permission on the nearest existing one).
  static int Create(KeyRoot root, std::string_view path, uint32_t access, std::unique_ptr<StoredKey>* out);
  // Removes a key with its values and sub-keys (needs write permission).
  static int DeleteTree(KeyRoot root, std::string_view path);

  // Reads a value. `size` is the buffer size in, the data size out; with a
  // null `data` only the size is reported. A short buffer gives kKeyMoreData
  // and the size needed. `type` may be null.
  int QueryValue(std::string_view name, uint32_t* type, void* data, uint32_t* size) const;
  // Writes a value (needs a write right on this key).
  int SetValue(std::string_view name, uint32_t type, const void* data, uint32_t size);
  int DeleteValue(std::string_view name);

  bool writable() const { return writable_; }
  const std::string& folder() const { return folder_; }

 private:
  static int Grant(std::string folder, uint32_t access, std::unique_ptr<StoredKey>* out);
  StoredKey(std::string folder, bool writable) : folder_(std::move(folder)), writable_(writable) {}

  std::string folder_;
  bool writable_ = false;
};

}  // namespace platform
