// qm-stamp: replaces resources of a built installer.
//
//   qm-stamp INPUT OUTPUT TYPE ID FILE [TYPE ID FILE ...]
//
// Copies INPUT to OUTPUT (executable) with the given resources stamped in.
// Resources stamped into INPUT before are kept unless replaced.

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "platform/resources.h"

namespace {

// Leaves *out untouched when the file cannot be opened; an empty file counts as success and gives
// an empty string.
bool ReadFile(const char* path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  *out = ss.str();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Resources come in threes after the two paths: argc 6 is one resource, argc 5 leaves a
  // remainder of 2 and is refused, and argc 3 just rewrites the existing stamp.
  if (argc < 3 || (argc - 3) % 3 != 0) {
    std::cerr << "usage: qm-stamp INPUT OUTPUT [TYPE ID FILE]...\n";
    return 2;
  }
  std::string image;
  if (!ReadFile(argv[1], &image)) {
    std::cerr << "qm-stamp: cannot read " << argv[1] << "\n";
    return 1;
  }
  size_t programLength = 0;
  std::vector<platform::StampEntry> entries;
  if (!platform::ParseStamp(image, &programLength, &entries)) {
    std::cerr << "qm-stamp: the stamp of " << argv[1] << " is damaged\n";
    return 1;
  }
  for (int i = 3; i < argc; i += 3) {
    platform::StampEntry e;
    e.type = argv[i];
    // Text without a leading number gives 0, which the check below rejects.
    e.id = std::atoi(argv[i + 1]);
    if (e.type.empty() || e.type.size() > 8 || e.id <= 0 || !ReadFile(argv[i + 2], &e.data)) {
      std::cerr << "qm-stamp: bad resource " << argv[i] << " " << argv[i + 1] << " " << argv[i + 2] << "\n";
      return 1;
    }
    // Drops an entry with the same type and id, so the last one wins, even when the command line
    // repeats a pair.
    std::erase_if(entries, [&](const platform::StampEntry& old) { return old.type == e.type && old.id == e.id; });
    entries.push_back(std::move(e));
  }
  const std::string tmp = std::string(argv[2]) + ".stamping";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    // Only the first programLength bytes are copied; the entries parsed from the old stamp go into
    // the new one.
    out.write(image.data(), static_cast<std::streamsize>(programLength));
    const std::string stamp = platform::BuildStamp(entries);
    out.write(stamp.data(), static_cast<std::streamsize>(stamp.size()));
    if (!out) {
      std::cerr << "qm-stamp: cannot write " << tmp << "\n";
      std::remove(tmp.c_str());
      return 1;
    }
  }
  ::chmod(tmp.c_str(), 0755);
  // The temporary sits beside OUTPUT, so the rename stays within one directory and swaps the file
  // in one step.
  if (std::rename(tmp.c_str(), argv[2]) != 0) {
    std::cerr << "qm-stamp: cannot replace " << argv[2] << "\n";
    std::remove(tmp.c_str());
    return 1;
  }
  return 0;
}
