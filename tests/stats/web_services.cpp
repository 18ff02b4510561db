/*
 * Runs the qm-webservices script as a child process and exchanges files with it in a temporary
 * directory. The constructor makes the certificates, starts the script, waits for its port file
 * and then points the environment at it. The setters write plan and data files for the script, and
 * Requests reads back the records it leaves. The free functions pick headers, form parts and
 * install blocks out of those records. If the start fails, port_ stays 0 and the environment is
 * not changed.
 */
#include "tests/stats/web_services.h"

#include <dirent.h>
#include <signal.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace qmtest {
namespace {

const char* const kHosts[] = {"user.tallowcrest.example", "user-test.tallowcrest.example",
                              "stats.tallowcrest.example"};

// The test CA and server certificate, made once per test process and
// removed with it.
const std::string& CertDir() {
  // Both statics are set up on the first call, dir before the lambda that uses its path. Later
  // servers in the same process share the certificates.
  static TempDir dir;
  static const bool made = [] {
    const int rc = RunProgram({std::string(QM_SOURCE_DIR) + "/tools/webservices/make-test-certs", dir.path()});
    EXPECT_EQ(rc, 0) << "make-test-certs failed";
    return rc == 0;
  }();
  (void)made;
  return dir.path();
}

// Every action ends in a newline, the last too: "close" and "ok" become "close\nok\n".
std::string JoinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

}  // namespace

WebServices::WebServices() {
  const std::string certs = CertDir();
  const std::string script = std::string(QM_SOURCE_DIR) + "/tools/webservices/qm-webservices";
  std::vector<std::string> args = {"python3", script, "--dir", dir_.path(), "--cert", certs + "/server.pem",
                                   "--key", certs + "/server.key"};
  // These pointers lead into the strings of args, so args must not change or go away before the
  // spawn.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // With no environment given the child inherits this one and python3 is looked up in PATH; -1
  // leaves its stdout alone.
  pid_ = qmtest::SpawnTied(argv.data(), nullptr, -1);
  if (pid_ <= 0) {
    pid_ = -1;
    ADD_FAILURE() << "cannot start qm-webservices";
    return;
  }
  // The server writes its port once it listens; a generous upper bound only.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string text = ReadFileBytes(dir_.Sub("port"));
    // The closing newline marks a complete file. Without this check a half-written "54321" could
    // be read as port 54.
    if (!text.empty() && text.back() == '\n') {
      port_ = std::stoi(text);
      break;
    }
    int status = 0;
    // The script has ended early and is reaped here. Clearing pid_ keeps the destructor from
    // signalling a number the system may have given to another process.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Reached after an early exit or the deadline. In the latter case pid_ is still set, so the
  // destructor stops the script.
  if (port_ <= 0) {
    ADD_FAILURE() << "qm-webservices did not start";
    return;
  }
  std::string resolve;
  for (const char* host : kHosts) {
    if (!resolve.empty()) resolve += ",";
    // Each host gets two entries. With port 40123, one sends host:40123 to loopback and the next
    // sends host:443 to loopback port 40123, so three hosts make six entries.
    resolve += std::string(host) + ":" + std::to_string(port_) + ":127.0.0.1";
    // The installer's built-in addresses use the standard port.
    resolve += "," + std::string(host) + ":443:127.0.0.1:" + std::to_string(port_);
  }
  // Set only now, when the server answers. As members they are destroyed after the destructor
  // body, so the old values return once the server has stopped.
  caBundle_ = std::make_unique<ScopedEnv>("QM_CA_BUNDLE", (certs + "/ca.pem").c_str());
  resolve_ = std::make_unique<ScopedEnv>("QM_RESOLVE", resolve.c_str());
}

WebServices::~WebServices() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    // Waiting for the exit matters because dir_ is removed next, and the script works in it.
    waitpid(pid_, &status, 0);
  }
}

std::string WebServices::ProfileUrl() const {
  return "https://user.tallowcrest.example:" + std::to_string(port_) + "/api/user/info";
}

std::string WebServices::StatsUrl() const {
  return "https://stats.tallowcrest.example:" + std::to_string(port_) + "/api/common_json_post/";
}

void WebServices::SetProfilePlan(const std::vector<std::string>& actions) {
  WriteFileBytes(dir_.Sub("profile_plan"), JoinLines(actions));
}

void WebServices::SetStatsPlan(const std::vector<std::string>& actions) {
  WriteFileBytes(dir_.Sub("stats_plan"), JoinLines(actions));
}

void WebServices::SetProfileData(const std::string& json) { WriteFileBytes(dir_.Sub("profile_data.json"), json); }

std::vector<CJsonObject> WebServices::Requests() const {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir_.Sub("records").c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      // Takes names of four characters plus ".json", such as "0001.json". The length test comes
      // first, so the compare never starts past the end.
      if (name.size() == 9 && name.compare(4, 5, ".json") == 0) names.push_back(name);
    }
    closedir(d);
  }
  // readdir gives no order; names of equal width sort as text the way their numbers do.
  std::sort(names.begin(), names.end());
  std::vector<CJsonObject> records;
  for (const auto& name : names) records.emplace_back(ReadFileBytes(dir_.Sub("records/" + name)));
  return records;
}

std::vector<CJsonObject> WebServices::Requests(const std::string& role) const {
  std::vector<CJsonObject> all = Requests();
  std::vector<CJsonObject> picked;
  for (const auto& r : all) {
    std::string value;
    if (r.Get("role", &value) && value == role) picked.push_back(r);
  }
  return picked;
}

std::string RecordHeader(const CJsonObject& record, const std::string& name) {
  CJsonObject headers;
  if (!record.Get("headers", &headers)) return {};
  for (int i = 0; i < headers.ArraySize(); ++i) {
    CJsonObject header;
    std::string key;
    std::string value;
    // HTTP header names ignore case, so the match does too. The first match that has a value wins.
    if (headers.Get(i, &header) && header.Get("name", &key) && strcasecmp(key.c_str(), name.c_str()) == 0 &&
        header.Get("value", &value)) {
      return value;
    }
  }
  return {};
}

std::vector<CJsonObject> RecordParts(const CJsonObject& record) {
  std::vector<CJsonObject> parts;
  CJsonObject list;
  if (!record.Get("parts", &list)) return parts;
  for (int i = 0; i < list.ArraySize(); ++i) {
    CJsonObject part;
    if (list.Get(i, &part)) parts.push_back(part);
  }
  return parts;
}

std::string PartValue(const CJsonObject& record, const std::string& name) {
  for (const CJsonObject& part : RecordParts(record)) {
    std::string partName;
    std::string value;
    // A part with the right name but no "value" is passed over, and the search goes on.
    if (part.Get("name", &partName) && partName == name && part.Get("value", &value)) return value;
  }
  return {};
}

std::vector<CJsonObject> InstallReports(const WebServices& services, const std::string& status) {
  std::vector<CJsonObject> out;
  for (const CJsonObject& record : services.Requests("stats")) {
    const CJsonObject root(PartValue(record, "json_data"));
    CJsonObject install;
    std::string s;
    // Reports without an install block or a status are left out, whatever status was asked for.
    if (!root.Get("install", &install) || !install.Get("install_status", &s)) continue;
    if (status.empty() || s == status) out.push_back(install);
  }
  return out;
}

CJsonObject FinalInstallReport(const WebServices& services) {
  CJsonObject last;
  for (const CJsonObject& install : InstallReports(services)) {
    std::string s;
    install.Get("install_status", &s);
    // Each later block overwrites the earlier one. The status is sure to be present, as
    // InstallReports drops blocks without it.
    if (s != "start") last = install;
  }
  return last;
}

}  // namespace qmtest
