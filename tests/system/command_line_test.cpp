// Splitting argument texts by the Windows rules, and quoting for them.

#include "platform/process_command_line.h"
#include "tests/support/test_support.h"

namespace {

using Args = std::vector<std::string>;

// The false passed to SplitCommandLine means the text holds no program name, so blank text gives
// an empty list. A backslash is special just before a quote: in a\\\"b the first two make one
// backslash and the third keeps the quote literal, giving a\"b.
TEST(CommandLineTest, SplitsByTheWindowsRules) {
  struct Case {
    const char* text;
    Args args;
  };
  // A doubled quote inside quotes gives one literal quote and also ends the quoted part. That is
  // why """a b""" splits at its space into "a and b", while "a""b" c stays one argument: its last
  // quote opens a new quoted part.
  const Case cases[] = {
      {"", {}},
      {"   \t ", {}},
      {"a b\tc", {"a", "b", "c"}},
      {"  a   b  ", {"a", "b"}},
      {R"("a b" c)", {"a b", "c"}},
      {R"(a"b c"d e)", {"ab cd", "e"}},
      {R"("")", {""}},
      {R"(a "" b)", {"a", "", "b"}},
      {R"(\\server\share)", {R"(\\server\share)"}},
      {R"(a\\\b)", {R"(a\\\b)"}},
      {R"(a\"b)", {R"(a"b)"}},
      {R"(a\\"b c")", {R"(a\b c)"}},
      {R"(a\\\"b)", {R"(a\"b)"}},
      {R"("a\\" b)", {R"(a\)", "b"}},
      {R"("C:\Program Files\" x)", {R"(C:\Program Files" x)"}},
      {R"("a""b" c)", {R"(a"b c)"}},
      {R"(""")", {R"(")"}},
      {R"("""a b""")", {R"("a)", R"(b")"}},
      {R"("unterminated x)", {"unterminated x"}},
      {R"(/install_path"/opt/Quill moor" /option:x)", {"/install_path/opt/Quill moor", "/option:x"}},
      {"\xe4\xbd\xa0 \xe5\xa5\xbd", {"\xe4\xbd\xa0", "\xe5\xa5\xbd"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(platform::SplitCommandLine(c.text, false), c.args);
  }
}

// With true the first word follows simpler rules: a backslash never escapes a quote, so "C:\dir\"a
// b ends the name at the second quote. Empty text still gives one empty name.
TEST(CommandLineTest, ProgramNameHasItsOwnRules) {
  struct Case {
    const char* text;
    Args args;
  };
  const Case cases[] = {
      {R"("/opt/Quill moor/quillmoor.exe" --installmode)", {"/opt/Quill moor/quillmoor.exe", "--installmode"}},
      {R"("C:\dir\"a b)", {R"(C:\dir\)", "a", "b"}},
      {R"(C:\a\b.exe "x y")", {R"(C:\a\b.exe)", "x y"}},
      {R"("prog"rest more)", {"prog", "rest", "more"}},
      {"", {""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(platform::SplitCommandLine(c.text, true), c.args);
  }
}

TEST(CommandLineTest, QuotedArgumentsComeBackUnchanged) {
  const Args args = {"",
                     "plain",
                     "with space",
                     "tab\there",
                     R"(quote"inside)",
                     R"(trail\)",
                     R"(trail\\)",
                     R"(\"mixed\\")",
                     R"(a""b)",
                     R"(C:\Program Files\)",
                     "\"",
                     "\\",
                     "/opt/Quill \"moor\" (1)"};
  std::string text;
  // The list starts with an empty argument, which must be quoted to something visible or it would
  // vanish from the joined text.
  for (const std::string& a : args) text += (text.empty() ? "" : " ") + platform::QuoteCommandLineArgument(a);
  EXPECT_EQ(platform::SplitCommandLine(text, false), args) << text;
}

}  // namespace
