/*
 * Wraps one stored key at a time and uses it to look up uninstall entries. A CMyRegKey owns its
 * key through key_: Open or OpenWithRights fills it, the reads and writes return kKeyInvalidHandle
 * while it is empty, and Close or destruction releases it. The two free functions open a local
 * key, read one value and close it.
 */
#include "system/registry.h"

#include <cstring>

using platform::StoredKey;

CMyRegKey::~CMyRegKey() { Close(); }

int CMyRegKey::Open(platform::KeyRoot root, std::string_view path, bool create) {
  Close();
  subKey_ = std::string(path);
  return create ? StoredKey::Create(root, path, platform::kKeyAllAccess, &key_)
                : StoredKey::Open(root, path, platform::kKeyMaximumAllowed, &key_);
}

int CMyRegKey::OpenWithRights(platform::KeyRoot root, std::string_view path, uint32_t rights) {
  Close();
  subKey_ = std::string(path);
  return StoredKey::Open(root, path, rights, &key_);
}

int CMyRegKey::Close() {
  key_.reset();
  return platform::kKeyOk;
}

int CMyRegKey::ReadString(std::string_view name, std::string* out) {
  if (!key_) return platform::kKeyInvalidHandle;
  char buffer[200];
  uint32_t size = sizeof(buffer);
  const int rc = key_->QueryValue(name, nullptr, buffer, &size);
  // A stored text may lack its terminating zero, so the length stops at the first zero or at the
  // size read.
  if (rc == platform::kKeyOk && out) out->assign(buffer, strnlen(buffer, size));
  return rc;
}

int CMyRegKey::ReadString(std::string_view name, char* buffer, uint32_t* size) {
  if (!key_) return platform::kKeyInvalidHandle;
  uint32_t type = 0;
  const int rc = key_->QueryValue(name, &type, buffer, size);
  // The type is known only after the query, so on -1 the buffer and size may already have changed.
  if (rc == platform::kKeyOk && type != platform::kValueString && type != platform::kValueExpandString &&
      type != platform::kValueMultiString) {
    return -1;
  }
  return rc;
}

int CMyRegKey::ReadNumber(std::string_view name, uint32_t* out) {
  if (!key_) return platform::kKeyInvalidHandle;
  uint32_t size = sizeof(uint32_t);
  return key_->QueryValue(name, nullptr, out, &size);
}

int CMyRegKey::WriteString(std::string_view name, std::string_view value) {
  if (!key_) return platform::kKeyInvalidHandle;
  std::string bytes(value);
  // "abc" is stored as 4 bytes; the copy is needed because a string_view promises no zero after
  // its text.
  bytes.push_back('\0');
  return key_->SetValue(name, platform::kValueString, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

int CMyRegKey::WriteNumber(std::string_view name, uint32_t value) {
  if (!key_) return platform::kKeyInvalidHandle;
  return key_->SetValue(name, platform::kValueDword, &value, sizeof(value));
}

int GetUninstallDword(const std::string& keyName, const std::string& valueName, uint32_t* out) {
  CMyRegKey key;
  if (key.Open(platform::KeyRoot::kLocalMachine, kUninstallKeyPrefix + keyName, true) != platform::kKeyOk) return 0;
  key.ReadNumber(valueName, out);
  key.Close();
  return 1;
}

bool GetInstallLocation(const std::string& keyName, std::string* out) {
  CMyRegKey key;
  if (key.Open(platform::KeyRoot::kLocalMachine, kUninstallKeyPrefix + keyName, false) == platform::kKeyOk) {
    key.ReadString("InstallLocation", out);
    key.Close();
    return !out->empty();
  }
  // Reached only when the first path didn't open; an entry there with an empty location has
  // already answered false.
  if (key.Open(platform::KeyRoot::kLocalMachine, kUninstallKeyPrefixWow64 + keyName, true) != platform::kKeyOk) {
    return false;
  }
  key.ReadString("InstallLocation", out);
  key.Close();
  return true;
}
