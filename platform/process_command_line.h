#pragma once
// Command-line texts and argument lists.
//
// The installer hands its programs one text of arguments, written for the
// Windows convention; the programs here get an argument list. The text is
// split by the Windows rules, so a program sees exactly the arguments that it
// would see there, and no shell ever reads the text:
// - arguments are separated by spaces and tabs outside double quotes;
// - a double quote starts or ends a quoted part; inside one, two double
//   quotes in a row give one literal double quote and end the part;
// - 2n backslashes before a double quote give n backslashes (the quote keeps
//   its meaning), 2n+1 give n backslashes and a literal double quote;
//   backslashes before anything else are literal.
// A leading program name follows simpler rules: it runs to the next double
// quote when it starts with one, else to the next space or tab, and
// backslashes in it are literal.

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The arguments of `text`. With `startsWithProgram` the first element is the
// program name, read by its own rules.
std::vector<std::string> SplitCommandLine(std::string_view text, bool startsWithProgram);

// `argument` written so that SplitCommandLine gives it back as one argument.
std::string QuoteCommandLineArgument(std::string_view argument);

}  // namespace platform
