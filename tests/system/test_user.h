#pragma once
// An ordinary account made for one test (needs root), and the records that
// the stand-in product writes when it is started.

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace qmtest {

// Accounts are named "qmsys<pid>n<k>" after the test program that made them.
// One whose program is gone was left by a test that was killed; the next
// account made removes it.
class TestUser {
 public:
  // Creates the account with `home` as its home folder (made and owned by it).
  explicit TestUser(const std::string& home) : name_(NextName()), home_(home) {
    RemoveLeftAccounts();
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
  // The pid in a name made by this class, or 0 for any other name.
  static pid_t CreatorOf(const std::string& name) {
    if (name.compare(0, 5, "qmsys") != 0) return 0;
    size_t at = 5, digits = 0;
    while (at + digits < name.size() && name[at + digits] >= '0' && name[at + digits] <= '9') ++digits;
    if (digits == 0 || digits > 9 || at + digits >= name.size() || name[at + digits] != 'n') return 0;
    for (size_t i = at + digits + 1; i < name.size(); ++i)
      if (name[i] < '0' || name[i] > '9') return 0;
    if (at + digits + 1 == name.size()) return 0;
    return static_cast<pid_t>(std::atol(name.substr(at, digits).c_str()));
  }
  // Removes the accounts of this class whose program no longer runs.
  static void RemoveLeftAccounts() {
    std::vector<std::string> left;
    setpwent();
    while (const passwd* pw = getpwent()) {
      const pid_t creator = CreatorOf(pw->pw_name);
      if (creator > 0 && creator != getpid() && kill(creator, 0) != 0 && errno == ESRCH) left.push_back(pw->pw_name);
    }
    endpwent();
    for (const std::string& name : left) RunProgram({"/usr/sbin/userdel", name});
  }
  const std::string& name() const { return name_; }
  const std::string& home() const { return home_; }
  uid_t uid() const { return uid_; }
  gid_t gid() const { return gid_; }

 private:
  static std::string NextName() {
    static std::atomic<int> made{0};
    return "qmsys" + std::to_string(getpid()) + "n" + std::to_string(made++);
  }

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
