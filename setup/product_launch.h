#pragma once
// How the installed product is started: its program path and the argument
// text (" --installmode --runapp" and the option and source pieces), built so
// that the product receives exactly the intended arguments.

#include <string>
#include <vector>

// Texts longer than this many characters do not fit the launch.
inline constexpr size_t kLaunchTextMax = 779;

// base, then " --option X /uimodule=X --module=X --ui-module=X" when option
// is set, then " --installsource S /source=S --source=S --app_from=S" when
// source is set.
std::string ProductArguments(const std::string& base, const std::string& option, const std::string& source);

struct ProductLaunch {
  std::string file;        // empty when the parameters start with the program
  std::string parameters;  // the argument text handed to the launcher
  std::string programPath;
  std::string arguments;   // the argument text without the program
  std::vector<std::string> argv;  // what the product must receive, program first
};

// Builds the launch. An option or source that would not reach the product
// as one argument per piece is left out (logged). With `admin` the program
// path leads the parameters in double quotes. false, with the reason, when
// the path or the argument text is longer than kLaunchTextMax characters or
// the path would not reach the launcher unchanged.
bool BuildProductLaunch(const std::string& programPath, const std::string& base, std::string option,
                        std::string source, bool admin, ProductLaunch* out, std::string* reason);
