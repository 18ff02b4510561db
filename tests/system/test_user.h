#pragma once
// An ordinary account made for one test (needs root), and the records that
// the stand-in product writes when it is started.

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace qmtest {

class TestUser {
 public:
  // Creates the account with `home` as its home folder (made and owned by it).
  explicit TestUser(const std::string& home) : name_("qmsys" + std::to_string(getpid())), home_(home) {
    for (int attempt = 0; attempt < 50 && !created_; ++attempt) {
      // Another suite may hold the account files' lock for a moment.
      created_ = RunProgram({"/usr/sbin/useradd", "-M", "-d", home_, "-s", "/bin/sh", name_}) == 0;
      if (!created_) usleep(100000);
    }
    if (const passwd* pw = created_ ? getpwnam(name_.c_str()) : nullptr) {
      uid_ = pw->pw_uid;
      gid_ = pw->pw_gid;
      mkdir(home_.c_str(), 0755);
      (void)!chown(home_.c_str(), uid_, gid_);
    }
  }
  ~TestUser() {
    for (int attempt = 0; attempt < 50 && created_; ++attempt) {
      if (RunProgram({"/usr/sbin/userdel", name_}) == 0) break;
      usleep(100000);
    }
  }
  TestUser(const TestUser&) = delete;
  TestUser& operator=(const TestUser&) = delete;

  bool ok() const { return created_ && uid_ != 0; }
  const std::string& name() const { return name_; }
  const std::string& home() const { return home_; }
  uid_t uid() const { return uid_; }
  gid_t gid() const { return gid_; }

 private:
  std::string name_;
  std::string home_;
  bool created_ = false;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
};

// One start of the stand-in product: its "key=value" lines; "arg" collects
// the arguments in order.
struct ProductLaunch {
  std::map<std::string, std::string> values;
  std::vector<std::string> args;
};

// Waits (60 s at most) until the record holds `count` launches and returns them.
inline std::vector<ProductLaunch> WaitForLaunches(const std::string& record, size_t count) {
  std::vector<ProductLaunch> launches;
  for (int i = 0; i < 6000; ++i) {
    launches.clear();
    const std::string text = ReadFileBytes(record);
    size_t start = 0, end;
    ProductLaunch current;
    while ((end = text.find('\n', start)) != std::string::npos) {
      const std::string line = text.substr(start, end - start);
      start = end + 1;
      if (line.empty()) {
        launches.push_back(std::move(current));
        current = {};
        continue;
      }
      const size_t eq = line.find('=');
      if (line.compare(0, eq, "arg") == 0) {
        current.args.push_back(line.substr(eq + 1));
      } else {
        current.values[line.substr(0, eq)] = line.substr(eq + 1);
      }
    }
    if (launches.size() >= count) break;
    usleep(10000);
  }
  return launches;
}

}  // namespace qmtest
