#pragma once
// The XML layer: a document held as a Boost property tree, addressed by dot
// paths whose last component names an attribute ("download.url.size" is the
// attribute `size` of <url> under <download>). Every XML file of the
// installer is read through it.

#include <boost/property_tree/ptree.hpp>
#include <cstdint>
#include <map>
#include <string>

#include "download/hresult.h"

// Sentinels: a read whose value equals its default counts as failed.
inline constexpr int kXmlIntDefault = -9999999;
inline constexpr unsigned kXmlUIntDefault = 999999;
inline constexpr float kXmlFloatDefault = -99999.9f;
inline constexpr const char* kXmlStringDefault = "{__see_it_is_read_string_failed_}";

// "a.b.c" -> "a.b.<xmlattr>.c".
std::string XmlAttributePath(const std::string& path);

class IXMLParse {
 public:
  virtual ~IXMLParse() = default;
  virtual IXMLParse* Clone() const = 0;
  virtual bool Exists(const std::string& path) const = 0;
  virtual bool ReadUInt64(const std::string& path, uint64_t* value) const = 0;
  virtual bool ReadUInt(const std::string& path, unsigned* value) const = 0;
  virtual bool ReadFloat(const std::string& path, float* value) const = 0;
  virtual bool ReadInt(const std::string& path, int* value) const = 0;
  virtual bool ReadString(const std::string& path, std::string* value) const = 0;
  // Children named "item" of the element at `path`, keyed by their "key"
  // attribute, with their "value" attribute.
  virtual bool ReadKeyList(const std::string& path, std::map<std::string, std::string>* items) const = 0;
  virtual bool WriteKeyList(const std::string& path, const std::map<std::string, std::string>& items) = 0;
  virtual bool WriteUInt64(const std::string& path, uint64_t value) = 0;
  virtual bool WriteInt(const std::string& path, int value) = 0;
  virtual bool WriteString(const std::string& path, const std::string& value) = 0;
  virtual bool ParseText(const char* text, size_t length) = 0;
  virtual bool LoadFile(const std::string& path) = 0;
  // Number of child elements of the element at `path` (attributes excluded).
  virtual int Count(const std::string& path) const = 0;
  // true, or E_FAIL when the file cannot be written.
  virtual HRESULT SaveFile(const std::string& path) const = 0;
};

class XMLParse : public IXMLParse {
 public:
  IXMLParse* Clone() const override;
  bool Exists(const std::string& path) const override;
  bool ReadUInt64(const std::string& path, uint64_t* value) const override;
  bool ReadUInt(const std::string& path, unsigned* value) const override;
  bool ReadFloat(const std::string& path, float* value) const override;
  bool ReadInt(const std::string& path, int* value) const override;
  bool ReadString(const std::string& path, std::string* value) const override;
  bool ReadKeyList(const std::string& path, std::map<std::string, std::string>* items) const override;
  bool WriteKeyList(const std::string& path, const std::map<std::string, std::string>& items) override;
  bool WriteUInt64(const std::string& path, uint64_t value) override;
  bool WriteInt(const std::string& path, int value) override;
  bool WriteString(const std::string& path, const std::string& value) override;
  bool ParseText(const char* text, size_t length) override;
  bool LoadFile(const std::string& path) override;
  int Count(const std::string& path) const override;
  HRESULT SaveFile(const std::string& path) const override;

  bool loaded() const { return loaded_; }
  const std::string& path() const { return path_; }

 private:
  boost::property_tree::ptree tree_;
  std::string path_;
  bool loaded_ = false;
};

// Stores a new XMLParse in *out; E_POINTER for a null out, else S_OK.
HRESULT CreateXMLParse(IXMLParse** out);
