/*
 * Compares a file's MD5 with the whole-file digest first, and goes chunk by chunk only when that
 * differs, to find which chunks are bad.
 */
#include "download/chunk_verifier.h"

#include <sys/stat.h>

#include <cstdio>

#include "download/md5_text.h"

Verification VerifyFile(const std::string& path, const std::string& wholeHash,
                        const std::vector<std::string>& chunkHashes) {
  Verification v;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return v;
  // The file exists, so every early return from here until the digests are compared reports a read
  // failure rather than kMissing.
  v.result = Verification::kUnreadable;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return v;
  // Room for 32 hexadecimal digits and the terminating zero.
  char whole[33];
  bool ok = Md5OfStream(f, whole, sizeof whole);
  if (ok && wholeHash == whole) {
    fclose(f);
    v.result = Verification::kVerified;
    return v;
  }
  std::vector<std::string> digests;
  ok = ok && Md5OfStreamBlocks(f, kChunkSize, &digests);
  fclose(f);
  if (!ok) return v;
  if (digests.size() != chunkHashes.size()) {
    v.result = Verification::kCountMismatch;
    return v;
  }
  for (size_t i = 0; i < digests.size(); ++i)
    if (digests[i] != chunkHashes[i]) v.bad.push_back(i);
  v.result = v.bad.empty() ? Verification::kVerified : Verification::kBadChunks;
  return v;
}
