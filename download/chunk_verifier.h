#pragma once
// Reads a package file back and says whether it matches the manifest's
// digests, and which chunks do not. It only reports: repairs are the
// engine's business.

#include <cstdint>
#include <string>
#include <vector>

struct Verification {
  enum Result {
    kVerified,       // the whole digest matches, or every chunk does
    kBadChunks,      // `bad` lists the chunks that differ
    kMissing,        // no file at the path
    kCountMismatch,  // the file's chunk count differs from the manifest's
    kUnreadable,     // the file could not be read
  };
  Result result = kMissing;
  std::vector<size_t> bad;
};

Verification VerifyFile(const std::string& path, const std::string& wholeHash,
                        const std::vector<std::string>& chunkHashes);
