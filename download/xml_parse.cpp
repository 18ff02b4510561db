/*
 * Reads and writes attributes of a Boost property tree. Paths to single values go through
 * XmlAttributePath, which inserts Boost's "<xmlattr>" node, while key lists and Count address
 * elements directly. Numeric and string reads detect failure by comparing with a sentinel default,
 * so an attribute that really holds the sentinel looks unreadable. Parsing replaces the tree only
 * once the new text is accepted, and Boost's tree exceptions become return values in the parse,
 * write and save methods.
 */
#include "download/xml_parse.h"

#include <boost/property_tree/xml_parser.hpp>
#include <cstring>
#include <fstream>
#include <sstream>

#include "log/log.h"

namespace pt = boost::property_tree;

// Without a dot, the attribute is looked up at the top of the tree, above the root element.
std::string XmlAttributePath(const std::string& path) {
  size_t dot = path.rfind('.');
  if (dot == std::string::npos) return "<xmlattr>." + path;
  return path.substr(0, dot) + ".<xmlattr>" + path.substr(dot);
}

namespace {

// A missing attribute and an unconvertible one both give `fallback` and false; only the second is
// logged, and only when `error` is given.
template <typename T>
bool ReadNumber(const pt::ptree& tree, const std::string& path, T fallback, T* value, const char* error) {
  T v = fallback;
  const std::string attribute = XmlAttributePath(path);
  if (tree.get_child_optional(attribute)) {
    // A text that does not convert ("zz") reads as the fallback.
    if (const auto number = tree.get_optional<T>(attribute)) {
      v = *number;
    } else if (error) {
      LogMessage(error, path.c_str());
    }
  }
  if (value) *value = v;
  return v != fallback;
}

}  // namespace

IXMLParse* XMLParse::Clone() const { return new XMLParse(*this); }

bool XMLParse::Exists(const std::string& path) const {
  return static_cast<bool>(tree_.get_child_optional(XmlAttributePath(path)));
}

// On failure *value keeps what it held. The sentinel is the same 999999 as for ReadUInt, so an
// attribute "999999" returns false here too.
bool XMLParse::ReadUInt64(const std::string& path, uint64_t* value) const {
  // Negative texts would wrap around in the stream conversion; refuse them.
  auto text = tree_.get_optional<std::string>(XmlAttributePath(path));
  if (text && text->find('-') != std::string::npos) {
    LogMessage("XMLParse: error read unsigned int from %s\n", path.c_str());
    return false;
  }
  uint64_t v = kXmlUIntDefault;
  bool ok = ReadNumber<uint64_t>(tree_, path, kXmlUIntDefault, &v, "XMLParse: error read unsigned int from %s\n");
  if (ok && value) *value = v;
  return ok;
}

// A number too large for `unsigned` does not convert: "4294967296" is logged and returns false.
bool XMLParse::ReadUInt(const std::string& path, unsigned* value) const {
  auto text = tree_.get_optional<std::string>(XmlAttributePath(path));
  if (text && text->find('-') != std::string::npos) {
    LogMessage("XMLParse: error read unsigned int from %s\n", path.c_str());
    return false;
  }
  unsigned v = kXmlUIntDefault;
  bool ok = ReadNumber<unsigned>(tree_, path, kXmlUIntDefault, &v, "XMLParse: error read unsigned int from %s\n");
  if (ok && value) *value = v;
  return ok;
}

// Unlike the integer reads, this returns true even when the attribute is missing or malformed, and
// then stores kXmlFloatDefault; callers must compare with that to notice.
bool XMLParse::ReadFloat(const std::string& path, float* value) const {
  float v = kXmlFloatDefault;
  ReadNumber<float>(tree_, path, kXmlFloatDefault, &v, nullptr);
  if (value) *value = v;
  return true;
}

bool XMLParse::ReadInt(const std::string& path, int* value) const {
  int v = kXmlIntDefault;
  bool ok = ReadNumber<int>(tree_, path, kXmlIntDefault, &v, nullptr);
  if (ok && value) *value = v;
  return ok;
}

// An attribute that is present but empty is a success and yields "".
bool XMLParse::ReadString(const std::string& path, std::string* value) const {
  std::string v = tree_.get<std::string>(XmlAttributePath(path), kXmlStringDefault);
  if (v == kXmlStringDefault) return false;
  if (value) *value = v;
  return true;
}

// Adds to *items without clearing it: a key already there is overwritten, and of duplicate keys in
// the document the last wins. An element with no items still returns true.
bool XMLParse::ReadKeyList(const std::string& path, std::map<std::string, std::string>* items) const {
  auto node = tree_.get_child_optional(path);
  if (!node) return false;
  for (const auto& child : *node) {
    if (child.first != "item") continue;
    auto key = child.second.get_optional<std::string>("<xmlattr>.key");
    if (!key) continue;
    if (items) (*items)[*key] = child.second.get<std::string>("<xmlattr>.value", "");
  }
  return true;
}

bool XMLParse::WriteKeyList(const std::string& path, const std::map<std::string, std::string>& items) {
  try {
    // Replaces whatever stood at `path`, its attributes and other children included, and creates
    // missing parents.
    pt::ptree& node = tree_.put_child(path, pt::ptree());
    for (const auto& [key, value] : items) {
      pt::ptree& item = node.add_child("item", pt::ptree());
      item.put("<xmlattr>.key", key);
      item.put("<xmlattr>.value", value);
    }
  } catch (const pt::ptree_error&) {
    return false;
  }
  return true;
}

// `put` creates the elements missing on the way and overwrites an existing value.
bool XMLParse::WriteUInt64(const std::string& path, uint64_t value) {
  try {
    tree_.put(XmlAttributePath(path), value);
  } catch (const pt::ptree_error&) {
    LogMessage("XMLParse: error WriteXML uint64_t to %s\n", path.c_str());
    return false;
  }
  return true;
}

bool XMLParse::WriteInt(const std::string& path, int value) {
  try {
    tree_.put(XmlAttributePath(path), value);
  } catch (const pt::ptree_error&) {
    LogMessage("XMLParse: error WriteXML int to %s\n", path.c_str());
    return false;
  }
  return true;
}

bool XMLParse::WriteString(const std::string& path, const std::string& value) {
  try {
    tree_.put(XmlAttributePath(path), value);
  } catch (const pt::ptree_error&) {
    return false;
  }
  return true;
}

bool XMLParse::ParseText(const char* text, size_t length) {
  if (!text) return false;
  // The parser takes the text up to its first NUL.
  size_t n = strnlen(text, length);
  std::istringstream in(std::string(text, n));
  // Parsed into a local tree, so that a failure leaves the current document as it was.
  pt::ptree tree;
  try {
    pt::read_xml(in, tree, pt::xml_parser::trim_whitespace);
  } catch (const pt::ptree_error&) {
    return false;
  }
  // A document needs a root element.
  bool hasElement = false;
  // Boost stores top-level comments under "<xmlcomment>", which must not pass for a root element.
  for (const auto& child : tree) hasElement = hasElement || child.first.compare(0, 4, "<xml") != 0;
  if (!hasElement) return false;
  tree_.swap(tree);
  return true;
}

bool XMLParse::LoadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  std::string text = buffer.str();
  // The extra byte is the terminating NUL of c_str(), where ParseText stops. path_ and loaded_
  // change only after it succeeds; a direct ParseText call leaves both alone.
  if (!ParseText(text.c_str(), text.size() + 1)) return false;
  path_ = path;
  loaded_ = true;
  return true;
}

int XMLParse::Count(const std::string& path) const {
  // An empty path counts the nodes at the top of the tree, the root element among them.
  auto node = path.empty() ? boost::optional<const pt::ptree&>(tree_) : tree_.get_child_optional(path);
  if (!node) return 0;
  int n = 0;
  for (const auto& child : *node)
    if (child.first != "<xmlattr>") ++n;
  return n;
}

// Success is 1, not S_OK, so callers must not compare the result with S_OK. An existing file is
// emptied on opening, before anything is written.
HRESULT XMLParse::SaveFile(const std::string& path) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return E_FAIL;
  try {
    pt::write_xml(out, tree_, pt::xml_writer_make_settings<std::string>('\t', 1, "utf-8"));
  } catch (const pt::ptree_error&) {
    return E_FAIL;
  }
  return out.good() ? 1 : E_FAIL;
}

// The caller owns the object and deletes it through the interface's virtual destructor.
HRESULT CreateXMLParse(IXMLParse** out) {
  if (!out) return E_POINTER;
  *out = new XMLParse;
  return S_OK;
}
