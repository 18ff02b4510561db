#pragma once
// CJsonObject: the JSON value through which every report and profile is built
// and read. A thin owner of one cJSON tree: members keep the order in which
// they were added (the endpoint receives the keys in that order), Replace
// keeps a member's place, and Get hands out copies, so no caller ever holds a
// pointer into another object's tree.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct cJSON;

class CJsonObject {
 public:
  // An empty object, "{}".
  CJsonObject();
  // Parses `text`; an object that fails to parse is an empty object and
  // IsValid() tells so.
  explicit CJsonObject(std::string_view text);
  CJsonObject(const CJsonObject& other);
  CJsonObject(CJsonObject&& other) noexcept;
  CJsonObject& operator=(const CJsonObject& other);
  CJsonObject& operator=(CJsonObject&& other) noexcept;
  ~CJsonObject();

  // An empty array, "[]".
  static CJsonObject Array();

  // Replaces the content with the parsed `text`. The whole text must be one
  // JSON value (surrounding white space allowed); anything else leaves an
  // empty object and returns false.
  bool Parse(std::string_view text);
  // Whether the last parse succeeded (true for built objects).
  bool IsValid() const { return valid_; }
  bool IsObject() const;
  bool IsArray() const;

  // Compact text, without any formatting white space.
  std::string ToString() const;

  // Object members. Add appends a member and fails when this is not an
  // object or the key is already there; Replace overwrites the member in
  // place, or appends it when missing. Booleans become JSON true/false.
  bool Add(std::string_view key, std::string_view value);
  bool Add(std::string_view key, const char* value) { return Add(key, std::string_view(value)); }
  bool Add(std::string_view key, int64_t value);
  bool Add(std::string_view key, int value) { return Add(key, static_cast<int64_t>(value)); }
  bool Add(std::string_view key, bool value);
  bool Add(std::string_view key, const CJsonObject& value);
  bool Replace(std::string_view key, std::string_view value);
  bool Replace(std::string_view key, const char* value) { return Replace(key, std::string_view(value)); }
  bool Replace(std::string_view key, int64_t value);
  bool Replace(std::string_view key, int value) { return Replace(key, static_cast<int64_t>(value)); }
  bool Replace(std::string_view key, bool value);
  bool Replace(std::string_view key, const CJsonObject& value);
  bool Remove(std::string_view key);
  bool Has(std::string_view key) const;
  // Member names in order (empty for arrays).
  std::vector<std::string> Keys() const;

  // Typed reads; false (and `out` untouched) when the member is missing or of
  // another type. Integers must be whole numbers in the range of the type.
  bool Get(std::string_view key, std::string* out) const;
  bool Get(std::string_view key, int64_t* out) const;
  bool Get(std::string_view key, int* out) const;
  bool Get(std::string_view key, bool* out) const;
  bool Get(std::string_view key, CJsonObject* out) const;  // object or array

  // Array elements.
  int ArraySize() const;
  bool Append(const CJsonObject& value);
  bool Append(std::string_view value);
  bool Get(int index, CJsonObject* out) const;

  // `text` as a quoted JSON string literal, with every character that needs
  // it escaped.
  static std::string Quote(std::string_view text);

 private:
  explicit CJsonObject(cJSON* adopted);
  cJSON* Find(std::string_view key) const;
  bool Put(std::string_view key, cJSON* item, bool replace);

  cJSON* root_ = nullptr;
  bool valid_ = true;
};
