// The XML layer's record of numbers that do not convert.

#include "download/xml_parse.h"

#include <gtest/gtest.h>

#include <string>

#include "log/log.h"

namespace {

std::string gLogged;
// The callback is a plain function and cannot capture, so the text goes to a global. Appending
// makes a message logged twice fail the comparison.
int Record(const char* text) {
  gLogged += text;
  return 0;
}

TEST(XmlParseTest, UnsignedTextsThatDoNotConvertAreLogged) {
  const char text[] = "<?xml version=\"1.0\"?>\n<a bad=\"zz\" half=\"7x\" good=\"7\" neg=\"-3\"/>";
  XMLParse xml;
  ASSERT_TRUE(xml.ParseText(text, sizeof text));
  SetLogCallback(&Record);
  const struct {
    const char* path;
    bool ok;
    const char* logged;  // nullptr: nothing is logged
  } cases[] = {
      {"a.bad", false, "XMLParse: error read unsigned int from a.bad\n"},
      {"a.half", false, "XMLParse: error read unsigned int from a.half\n"},
      {"a.neg", false, "XMLParse: error read unsigned int from a.neg\n"},
      {"a.good", true, nullptr},
      {"a.missing", false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Both widths must log the same words.
    for (bool wide : {false, true}) {
      gLogged.clear();
      unsigned u = 0;
      uint64_t u64 = 0;
      EXPECT_EQ(wide ? xml.ReadUInt64(c.path, &u64) : xml.ReadUInt(c.path, &u), c.ok);
      EXPECT_EQ(gLogged, c.logged ? c.logged : "");
    }
  }
  // Without this, later tests in the program would still log into gLogged.
  SetLogCallback(nullptr);
}

}  // namespace
