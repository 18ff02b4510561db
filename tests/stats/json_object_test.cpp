/*
 * Checks the JSON object class the reports are built with: insertion order, typed reads, strict
 * parsing and quoting. The order matters because reports are compared as text. Reads go through
 * Get, which returns false for a missing member or a wrong type instead of converting.
 */
#include "stats/json_object.h"

#include <gtest/gtest.h>

namespace {

TEST(JsonObject, KeepsInsertionOrderAndReplacesInPlace) {
  CJsonObject o;
  EXPECT_TRUE(o.Add("z", "last-first"));
  EXPECT_TRUE(o.Add("a", 7));
  EXPECT_TRUE(o.Add("m", true));
  CJsonObject inner;
  inner.Add("k", "v");
  EXPECT_TRUE(o.Add("obj", inner));
  EXPECT_FALSE(o.Add("a", 8)) << "Add never makes a second member of one name";
  // A replaced member keeps its place even when its type changes, while an unknown name is
  // appended.
  EXPECT_TRUE(o.Replace("a", "seven"));
  // 2 to the power of 40 does not fit 32 bits, so a value narrowed on the way would show.
  EXPECT_TRUE(o.Replace("new", int64_t{1} << 40));
  EXPECT_EQ(o.ToString(), R"({"z":"last-first","a":"seven","m":true,"obj":{"k":"v"},"new":1099511627776})");
  EXPECT_EQ(o.Keys(), (std::vector<std::string>{"z", "a", "m", "obj", "new"}));
  EXPECT_TRUE(o.Remove("m"));
  EXPECT_FALSE(o.Has("m"));
}

TEST(JsonObject, TypedReadsRefuseOtherTypes) {
  CJsonObject o(R"({"s":"text","i":42,"f":1.5,"big":1e300,"b":false,"o":{"x":1},"a":[1,"two"]})");
  ASSERT_TRUE(o.IsValid());
  std::string s;
  int i = 0;
  int64_t l = 0;
  bool b = true;
  CJsonObject sub;
  EXPECT_TRUE(o.Get("s", &s));
  EXPECT_EQ(s, "text");
  EXPECT_FALSE(o.Get("i", &s));
  EXPECT_TRUE(o.Get("i", &i));
  EXPECT_EQ(i, 42);
  EXPECT_FALSE(o.Get("f", &i)) << "a fraction is not an integer";
  EXPECT_FALSE(o.Get("big", &l)) << "out of range";
  EXPECT_FALSE(o.Get("s", &i));
  EXPECT_TRUE(o.Get("b", &b));
  EXPECT_FALSE(b);
  EXPECT_TRUE(o.Get("o", &sub));
  EXPECT_TRUE(sub.IsObject());
  EXPECT_FALSE(o.Get("missing", &sub));
  CJsonObject arr;
  ASSERT_TRUE(o.Get("a", &arr));
  EXPECT_EQ(arr.ArraySize(), 2);
  // A copy is independent of its source.
  sub.Replace("x", 2);
  EXPECT_EQ(o.ToString().find("\"x\":2"), std::string::npos);
}

TEST(JsonObject, ParseAcceptsOneValueOnly) {
  const struct {
    const char* text;
    bool ok;
  } cases[] = {
      {R"({"a":1})", true},
      {" \r\n{\"a\":1}\t\n", true},
      {"[1,2]", true},
      {"", false},
      {"{", false},
      {R"({"a":1} trailing)", false},
      {R"({"a":1}{"b":2})", false},
      {"<html>", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    CJsonObject o(c.text);
    EXPECT_EQ(o.IsValid(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(o.ToString(), "{}");
    }
  }
  // The length is given because the text would otherwise end at the NUL. Nine bytes are the valid
  // object, the NUL and a stray brace.
  const std::string withNul("{\"a\":1}\0{", 9);
  EXPECT_FALSE(CJsonObject(withNul).IsValid());
}

TEST(JsonObject, QuoteEscapesWhatJsonNeeds) {
  EXPECT_EQ(CJsonObject::Quote("plain"), "\"plain\"");
  EXPECT_EQ(CJsonObject::Quote("a\"b\\c\n"), R"("a\"b\\c\n")");
  // The text tries to close its string and add a member; quoted, it must come back whole as one
  // value.
  CJsonObject o("{\"v\":" + CJsonObject::Quote("x\", \"injected\":\"1") + "}");
  std::string v;
  ASSERT_TRUE(o.Get("v", &v));
  EXPECT_EQ(v, "x\", \"injected\":\"1");
  EXPECT_FALSE(o.Has("injected"));
}

}  // namespace
