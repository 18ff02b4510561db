/*
 * Converts between one command-line text and an argument list by the Windows quoting rules. The
 * splitter is a single pass that copies backslashes as they come and takes some back once a quote
 * shows what they meant; the quoting function doubles them in advance so that the splitter
 * restores the original.
 */
#include "platform/process_command_line.h"

namespace platform {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view text, bool startsWithProgram) {
  std::vector<std::string> args;
  size_t i = 0;
  if (startsWithProgram) {
    std::string program;
    if (i < text.size() && text[i] == '"') {
      ++i;
      while (i < text.size() && text[i] != '"') program += text[i++];
      if (i < text.size()) ++i;  // the closing quote
    } else {
      while (i < text.size() && !IsBlank(text[i])) program += text[i++];
    }
    args.push_back(std::move(program));
  }
  while (i < text.size() && IsBlank(text[i])) ++i;

  // `quotes` counts the quotes of the current run as the Windows parser does:
  // 1 inside a quoted part, and every third quote of a run is a literal one.
  int quotes = 0;
  // Length of the backslash run just before position i; other characters reset it, because only a
  // run touching a quote is special.
  size_t backslashes = 0;
  // Separates an empty quoted argument from no argument: \"\" at the end of the text still yields
  // one empty string.
  bool inArgument = false;
  std::string current;
  while (i < text.size()) {
    const char c = text[i];
    if (IsBlank(c) && quotes == 0) {
      args.push_back(std::move(current));
      current.clear();
      inArgument = false;
      backslashes = 0;
      while (i < text.size() && IsBlank(text[i])) ++i;
      continue;
    }
    inArgument = true;
    if (c == '\\') {
      current += c;
      ++backslashes;
      ++i;
    } else if (c == '"') {
      if (backslashes % 2 == 0) {
        // The run was already copied in full, so half of it is removed: four backslashes before a
        // quote leave two.
        current.resize(current.size() - backslashes / 2);
        ++quotes;
      } else {
        // With three backslashes, two are removed, one stays and the quote is added as text.
        current.resize(current.size() - backslashes / 2 - 1);
        current += '"';
      }
      ++i;
      backslashes = 0;
      while (i < text.size() && text[i] == '"') {
        // In \"a\"\"b\" the opening quote makes the count 1 and the pair raises it to 3, giving
        // a\"b as the argument.
        if (++quotes == 3) {
          current += '"';
          quotes = 0;
        }
        ++i;
      }
      // A count of 2 is a part that was opened and closed, so blanks separate arguments again.
      if (quotes == 2) quotes = 0;
    } else {
      current += c;
      backslashes = 0;
      ++i;
    }
  }
  if (inArgument) args.push_back(std::move(current));
  return args;
}

std::string QuoteCommandLineArgument(std::string_view argument) {
  if (!argument.empty() && argument.find_first_of(" \t\"") == std::string_view::npos) return std::string(argument);
  std::string out = "\"";
  size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Backslashes before a quote are doubled and one more escapes the quote itself: one
      // backslash and a quote become three and a quote.
      out.append(backslashes * 2 + 1, '\\');
      out += '"';
    } else {
      out.append(backslashes, '\\');
      out += c;
    }
    backslashes = 0;
  }
  // Trailing backslashes would otherwise escape the closing quote added next.
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

}  // namespace platform
