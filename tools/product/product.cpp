// Stand-in for the installed product: it records how it was started (user,
// groups, folder, arguments) and exits.
//
// The record goes to $QM_PRODUCT_RECORD when set, else to
// $XDG_STATE_HOME/quillmoor/launches.log ($HOME/.local/state when unset).
// One launch is a block of "key=value" lines ended by an empty line; in
// values "\" is written "\\" and a line end "\n".

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

std::string RecordPath() {
  if (const char* p = std::getenv("QM_PRODUCT_RECORD"); p && *p) return p;
  std::string state;
  if (const char* s = std::getenv("XDG_STATE_HOME"); s && *s) {
    state = s;
  } else if (const char* h = std::getenv("HOME"); h && *h) {
    state = std::string(h) + "/.local/state";
  } else {
    return {};
  }
  return state + "/quillmoor/launches.log";
}

}  // namespace

int main(int argc, char** argv) {
  const std::string path = RecordPath();
  if (path.empty()) return 1;
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);

  const passwd* pw = getpwuid(geteuid());
  std::string record = "uid=" + std::to_string(geteuid()) + "\n";
  record += "gid=" + std::to_string(getegid()) + "\n";
  record += "user=" + std::string(pw ? pw->pw_name : "") + "\n";
  gid_t groups[256];
  const int count = getgroups(256, groups);
  std::string groupList;
  for (int i = 0; i < count; ++i) groupList += (i ? "," : "") + std::to_string(groups[i]);
  record += "groups=" + groupList + "\n";
  const char* home = std::getenv("HOME");
  record += "home=" + Escape(home ? home : "") + "\n";
  record += "cwd=" + Escape(std::filesystem::current_path(ec).string()) + "\n";
  record += "program=" + Escape(argv[0]) + "\n";
  for (int i = 1; i < argc; ++i) record += "arg=" + Escape(argv[i]) + "\n";
  record += "\n";

  // One append per launch, so launches never interleave.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return 1;
  const bool ok = write(fd, record.data(), record.size()) == static_cast<ssize_t>(record.size());
  close(fd);
  return ok ? 0 : 1;
}
