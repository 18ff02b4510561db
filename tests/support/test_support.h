#pragma once
// Helpers shared by the test suites.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <functional>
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

// A small tmpfs of its own, mounted on a fresh folder for the object's life
// (a full disk, a read-only file system). Needs root; mounted() tells whether
// it worked and error() why not, for a test to skip with.
class Tmpfs {
 public:
  Tmpfs(uint64_t sizeBytes, bool readOnly);
  ~Tmpfs();
  Tmpfs(const Tmpfs&) = delete;
  Tmpfs& operator=(const Tmpfs&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }
  const std::string& path() const { return dir_.path(); }
  std::string Sub(const std::string& relative) const { return dir_.Sub(relative); }
  // Mounts it again read-only or writable, keeping its files.
  bool Remount(bool readOnly);

 private:
  TempDir dir_;
  uint64_t size_;
  bool mounted_ = false;
  std::string error_;
};

std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);
bool FileExists(const std::string& path);

// Waits up to `limitMs` for `done`; returns its last answer.
bool WaitUntil(const std::function<bool()>& done, int limitMs = 60000);

// Path of a built program (tools, the installer) in the build folder.
std::string BuiltProgram(const std::string& relative);

// Starts a program (searched in PATH when `envp` is null, which keeps the
// current environment) that never outlives the thread that started it: a test
// that dies, as a sanitizer report ends it at once, must not leave servers
// behind that hold the test runner's output pipe open. `stdoutFd`, when not
// negative, becomes the child's standard output. Returns the pid or -1.
pid_t SpawnTied(char* const argv[], char* const envp[], int stdoutFd);

// A server-like child process: started with its standard output on a pipe
// that is read until a line holding `marker` arrives (at most 30 s). The
// pipe stays open while the child lives; the child is killed when the object
// goes or on Kill(), and when the thread that made it ends.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::string& marker);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  bool running() const { return pid_ > 0; }
  // What the child printed up to the marker.
  const std::string& output() const { return output_; }
  void Kill();

 private:
  int pid_ = -1;
  int out_ = -1;
  std::string output_;
};

// The current environment with `changes` applied ("NAME=value" sets NAME;
// "NAME=" alone removes it), as "NAME=value" entries.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& changes);

// Runs a program with arguments and extra environment entries ("NAME=value";
// "NAME=" alone removes NAME); returns its exit status (-1 on failure to
// start, 128+signal when killed). Standard output is captured into `out`
// when given.
int RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
               std::string* out = nullptr, int timeoutSeconds = 60);

}  // namespace qmtest
