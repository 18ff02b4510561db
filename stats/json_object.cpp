/*
 * Wraps the cJSON C library so that each object has its own tree and trees are never shared. Add
 * and Replace build a fresh node and hand it to Put, which checks the key and either links the
 * node or disposes of it. Keyed reads and Remove go through Find, whose pointer stays inside the
 * class. Values cross between objects only as deep copies or by moving the whole tree. Text enters
 * through Parse, which swaps in an empty object on failure.
 */
#include "stats/json_object.h"

#include <cjson/cJSON.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>

namespace {

// cJSON allocates printed text with its own, replaceable allocator, so the text must go back
// through cJSON_free rather than delete.
struct FreeCJson {
  void operator()(char* p) const { cJSON_free(p); }
};

// The text as a NUL-terminated key; cJSON keys are C strings, so a key with
// an embedded NUL can never match and is refused.
bool KeyText(std::string_view key, std::string* out) {
  if (key.find('\0') != std::string_view::npos) return false;
  out->assign(key);
  return true;
}

bool WholeNumber(const cJSON* item, double low, double high, double* out) {
  if (!cJSON_IsNumber(item)) return false;
  const double v = item->valuedouble;
  if (!std::isfinite(v) || v != std::floor(v) || v < low || v > high) return false;
  *out = v;
  return true;
}

}  // namespace

CJsonObject::CJsonObject() : root_(cJSON_CreateObject()) {}

// Parse deletes the current root, so it has to be null here first.
CJsonObject::CJsonObject(std::string_view text) : root_(nullptr) { Parse(text); }

CJsonObject::CJsonObject(cJSON* adopted) : root_(adopted) {}

CJsonObject::CJsonObject(const CJsonObject& other)
    : root_(cJSON_Duplicate(other.root_, 1)), valid_(other.valid_) {}

// The source gets a new empty object in place of its tree, so it can still be used after the move.
CJsonObject::CJsonObject(CJsonObject&& other) noexcept : root_(other.root_), valid_(other.valid_) {
  other.root_ = cJSON_CreateObject();
  other.valid_ = true;
}

CJsonObject& CJsonObject::operator=(const CJsonObject& other) {
  if (this != &other) {
    cJSON* copy = cJSON_Duplicate(other.root_, 1);
    cJSON_Delete(root_);
    root_ = copy;
    valid_ = other.valid_;
  }
  return *this;
}

// After the swap the source holds this object's former tree and frees it in its own destructor.
CJsonObject& CJsonObject::operator=(CJsonObject&& other) noexcept {
  if (this != &other) {
    std::swap(root_, other.root_);
    std::swap(valid_, other.valid_);
  }
  return *this;
}

CJsonObject::~CJsonObject() { cJSON_Delete(root_); }

CJsonObject CJsonObject::Array() { return CJsonObject(cJSON_CreateArray()); }

bool CJsonObject::Parse(std::string_view text) {
  cJSON_Delete(root_);
  root_ = nullptr;
  const std::string copy(text);
  const char* end = nullptr;
  // The final 0 lets cJSON stop after the first value and report where through `end`. For {"a":1}
  // x it succeeds with `end` at offset 7; the loop below skips the space, meets the x and rejects
  // the text.
  cJSON* parsed = cJSON_ParseWithOpts(copy.c_str(), &end, 0);
  bool ok = parsed != nullptr;
  if (ok) {
    // Only white space may follow the value; an embedded NUL stops cJSON
    // early and is caught here too.
    for (size_t i = static_cast<size_t>(end - copy.c_str()); i < copy.size(); ++i) {
      const char c = copy[i];
      if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
        ok = false;
        break;
      }
    }
  }
  if (!ok) {
    cJSON_Delete(parsed);
    parsed = cJSON_CreateObject();
  }
  root_ = parsed;
  valid_ = ok;
  return ok;
}

bool CJsonObject::IsObject() const { return cJSON_IsObject(root_); }
bool CJsonObject::IsArray() const { return cJSON_IsArray(root_); }

std::string CJsonObject::ToString() const {
  std::unique_ptr<char, FreeCJson> text(cJSON_PrintUnformatted(root_));
  return text ? std::string(text.get()) : std::string();
}

// The result is borrowed from the tree and dies with the member. The case-sensitive lookup
// matters, since cJSON's plain one would treat "ID" and "id" as the same key.
cJSON* CJsonObject::Find(std::string_view key) const {
  std::string k;
  if (!cJSON_IsObject(root_) || !KeyText(key, &k)) return nullptr;
  return cJSON_GetObjectItemCaseSensitive(root_, k.c_str());
}

// Takes over `item`: when it is refused for a bad key, a root that is not an object or a key
// already present, it is deleted here. A null item, from a failed creation or copy, is refused as
// well, so callers need no check of their own.
bool CJsonObject::Put(std::string_view key, cJSON* item, bool replace) {
  std::string k;
  if (item == nullptr || !cJSON_IsObject(root_) || !KeyText(key, &k)) {
    cJSON_Delete(item);
    return false;
  }
  if (cJSON_GetObjectItemCaseSensitive(root_, k.c_str()) != nullptr) {
    if (!replace) {
      cJSON_Delete(item);
      return false;
    }
    // Replacing through the object keeps the member's place and its name.
    return cJSON_ReplaceItemInObjectCaseSensitive(root_, k.c_str(), item) != 0;
  }
  if (!cJSON_AddItemToObject(root_, k.c_str(), item)) {
    cJSON_Delete(item);
    return false;
  }
  return true;
}

static cJSON* MakeString(std::string_view value) {
  // cJSON strings end at a NUL; such a value is cut there rather than lost.
  const std::string copy(value.substr(0, value.find('\0')));
  return cJSON_CreateString(copy.c_str());
}

bool CJsonObject::Add(std::string_view key, std::string_view value) {
  return Put(key, MakeString(value), false);
}
// The number is stored as a double, so beyond 2^53 neighbouring values merge: 9007199254740993
// becomes 9007199254740992.
bool CJsonObject::Add(std::string_view key, int64_t value) {
  return Put(key, cJSON_CreateNumber(static_cast<double>(value)), false);
}
bool CJsonObject::Add(std::string_view key, bool value) { return Put(key, cJSON_CreateBool(value), false); }
// The copy is complete before Put links it, so even adding an object to itself makes no cycle.
bool CJsonObject::Add(std::string_view key, const CJsonObject& value) {
  return Put(key, cJSON_Duplicate(value.root_, 1), false);
}
bool CJsonObject::Replace(std::string_view key, std::string_view value) {
  return Put(key, MakeString(value), true);
}
bool CJsonObject::Replace(std::string_view key, int64_t value) {
  return Put(key, cJSON_CreateNumber(static_cast<double>(value)), true);
}
bool CJsonObject::Replace(std::string_view key, bool value) { return Put(key, cJSON_CreateBool(value), true); }
bool CJsonObject::Replace(std::string_view key, const CJsonObject& value) {
  return Put(key, cJSON_Duplicate(value.root_, 1), true);
}

bool CJsonObject::Remove(std::string_view key) {
  cJSON* item = Find(key);
  if (item == nullptr) return false;
  // The member must be unlinked first, because cJSON_Delete also frees the siblings that follow a
  // node. If parsed text held the key twice, just the first one goes and Has still finds the
  // other.
  cJSON_Delete(cJSON_DetachItemViaPointer(root_, item));
  return true;
}

bool CJsonObject::Has(std::string_view key) const { return Find(key) != nullptr; }

std::vector<std::string> CJsonObject::Keys() const {
  std::vector<std::string> keys;
  if (!cJSON_IsObject(root_)) return keys;
  for (const cJSON* item = root_->child; item != nullptr; item = item->next) {
    keys.emplace_back(item->string != nullptr ? item->string : "");
  }
  return keys;
}

bool CJsonObject::Get(std::string_view key, std::string* out) const {
  const cJSON* item = Find(key);
  if (!cJSON_IsString(item) || item->valuestring == nullptr) return false;
  *out = item->valuestring;
  return true;
}

bool CJsonObject::Get(std::string_view key, int64_t* out) const {
  double v = 0;
  // ±2^53: the whole numbers a double holds exactly.
  constexpr double kExact = 9007199254740992.0;
  if (!WholeNumber(Find(key), -kExact, kExact, &v)) return false;
  *out = static_cast<int64_t>(v);
  return true;
}

bool CJsonObject::Get(std::string_view key, int* out) const {
  double v = 0;
  // The range is checked before the cast, which would be undefined outside it: 2147483647 is
  // accepted, 2147483648 refused.
  if (!WholeNumber(Find(key), std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), &v)) {
    return false;
  }
  *out = static_cast<int>(v);
  return true;
}

bool CJsonObject::Get(std::string_view key, bool* out) const {
  const cJSON* item = Find(key);
  // Numbers do not count as booleans, so a member holding 1 is refused.
  if (!cJSON_IsBool(item)) return false;
  *out = cJSON_IsTrue(item) != 0;
  return true;
}

// The copy is made before `out` is assigned, so `out` may be this very object.
bool CJsonObject::Get(std::string_view key, CJsonObject* out) const {
  const cJSON* item = Find(key);
  if (!cJSON_IsObject(item) && !cJSON_IsArray(item)) return false;
  *out = CJsonObject(cJSON_Duplicate(item, 1));
  return true;
}

int CJsonObject::ArraySize() const { return cJSON_IsArray(root_) ? cJSON_GetArraySize(root_) : 0; }

// The array links its own deep copy, and a copy that cannot be linked is freed here.
bool CJsonObject::Append(const CJsonObject& value) {
  if (!cJSON_IsArray(root_)) return false;
  cJSON* item = cJSON_Duplicate(value.root_, 1);
  if (item == nullptr || !cJSON_AddItemToArray(root_, item)) {
    cJSON_Delete(item);
    return false;
  }
  return true;
}

bool CJsonObject::Append(std::string_view value) {
  if (!cJSON_IsArray(root_)) return false;
  cJSON* item = MakeString(value);
  if (item == nullptr || !cJSON_AddItemToArray(root_, item)) {
    cJSON_Delete(item);
    return false;
  }
  return true;
}

// Unlike the keyed read, this accepts scalars too, so `out` may end up neither object nor array.
// An index past the end returns false. cJSON walks its list from the start on each call, so
// reading a long array by index takes quadratic time.
bool CJsonObject::Get(int index, CJsonObject* out) const {
  if (!cJSON_IsArray(root_) || index < 0) return false;
  const cJSON* item = cJSON_GetArrayItem(root_, index);
  if (item == nullptr) return false;
  *out = CJsonObject(cJSON_Duplicate(item, 1));
  return true;
}

// Printing a lone string node lets cJSON do the escaping: a"b comes out as "a\"b". If an
// allocation fails the result is an empty literal, which still fits where a JSON string is
// expected.
std::string CJsonObject::Quote(std::string_view text) {
  std::unique_ptr<cJSON, decltype(&cJSON_Delete)> item(MakeString(text), &cJSON_Delete);
  std::unique_ptr<char, FreeCJson> printed(item ? cJSON_PrintUnformatted(item.get()) : nullptr);
  return printed ? std::string(printed.get()) : std::string("\"\"");
}
