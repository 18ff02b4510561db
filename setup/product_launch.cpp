#include "setup/product_launch.h"

#include "log/log.h"
#include "platform/process_command_line.h"
#include "system/files.h"

namespace {

std::vector<std::string> Pieces(const std::string& option, const std::string& source) {
  std::vector<std::string> out;
  if (!option.empty()) {
    out.push_back("--option");
    out.push_back(option);
    out.push_back("/uimodule=" + option);
    out.push_back("--module=" + option);
    out.push_back("--ui-module=" + option);
  }
  if (!source.empty()) {
    out.push_back("--installsource");
    out.push_back(source);
    out.push_back("/source=" + source);
    out.push_back("--source=" + source);
    out.push_back("--app_from=" + source);
  }
  return out;
}

size_t CharacterCount(const std::string& text) { return NarrowToWide(text).size(); }

}  // namespace

std::string ProductArguments(const std::string& base, const std::string& option, const std::string& source) {
  std::string text = base;
  if (!option.empty()) {
    text += " --option " + option + " /uimodule=" + option + " --module=" + option + " --ui-module=" + option;
  }
  if (!source.empty()) {
    text += " --installsource " + source + " /source=" + source + " --source=" + source + " --app_from=" + source;
  }
  return text;
}

bool BuildProductLaunch(const std::string& programPath, const std::string& base, std::string option,
                        std::string source, bool admin, ProductLaunch* out, std::string* reason) {
  // The option and source come from the installer's file name: a piece that
  // would split into several arguments or run into its neighbours is left out.
  struct Piece {
    std::string* text;
    const char* name;
  };
  for (const Piece& piece : {Piece{&option, "Option"}, Piece{&source, "Source"}}) {
    if (piece.text->empty()) continue;
    const bool isOption = piece.text == &option;
    const std::string alone = isOption ? ProductArguments("", option, "") : ProductArguments("", "", source);
    const std::vector<std::string> wanted = isOption ? Pieces(option, "") : Pieces("", source);
    if (platform::SplitCommandLine(alone, false) != wanted) {
      LogMessage("%s left out of the product's arguments: (%s) would not reach it as one argument.\n", piece.name,
                 piece.text->c_str());
      piece.text->clear();
    }
  }
  ProductLaunch launch;
  launch.programPath = programPath;
  launch.arguments = ProductArguments(base, option, source);
  launch.argv = platform::SplitCommandLine(base, false);
  const std::vector<std::string> extra = Pieces(option, source);
  launch.argv.insert(launch.argv.end(), extra.begin(), extra.end());
  launch.argv.insert(launch.argv.begin(), programPath);

  if (admin) {
    launch.parameters = "\"" + programPath + "\" " + launch.arguments;
  } else {
    launch.file = programPath;
    launch.parameters = launch.arguments;
  }
  std::string why;
  if (CharacterCount(programPath) > kLaunchTextMax || CharacterCount(launch.parameters) > kLaunchTextMax) {
    why = "the product's path or arguments are longer than " + std::to_string(kLaunchTextMax) + " characters";
  } else {
    std::vector<std::string> got = platform::SplitCommandLine(launch.parameters, admin);
    if (!admin) got.insert(got.begin(), programPath);
    if (got != launch.argv) why = "the product's path (" + programPath + ") would change its arguments";
  }
  if (!why.empty()) {
    LogMessage("Product start refused: %s.\n", why.c_str());
    if (reason) *reason = why;
    return false;
  }
  *out = std::move(launch);
  return true;
}
