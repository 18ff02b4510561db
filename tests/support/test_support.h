#pragma once
// Helpers shared by the test suites.

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qmtest {

// A fresh folder under the temporary folder, removed with everything in it
// when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string Sub(const std::string& relative) const { return path_ + "/" + relative; }

 private:
  std::string path_;
};

// Sets an environment variable for the object's life, restoring the old value.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);  // null value unsets
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  bool had_ = false;
  std::string old_;
};

std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);
bool FileExists(const std::string& path);

// Path of a built program (tools, the installer) in the build folder.
std::string BuiltProgram(const std::string& relative);

// Runs a program with arguments and extra environment entries ("NAME=value";
// "NAME=" alone removes NAME); returns its exit status (-1 on failure to
// start, 128+signal when killed). Standard output is captured into `out`
// when given.
int RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
               std::string* out = nullptr, int timeoutSeconds = 60);

}  // namespace qmtest
