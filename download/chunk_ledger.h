#pragma once
// Digests of the package's chunks, taken while the download runs, so that
// the end-of-download check need not read the whole file back.
//
// The writer reports every range it put into the file (under the file lock);
// when that completes a chunk, the writer's thread reads the chunk back from
// the page cache and digests it after leaving the file lock. Every write into
// a chunk bumps its generation and drops its digest, and a digest is only
// kept when the generation it was read under is still current: a digest
// always describes bytes no write changed after they were read.

#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class ChunkLedger {
 public:
  struct Job {
    size_t index;
    uint64_t generation;
  };

  ChunkLedger(const std::string& path, uint64_t size, size_t chunkSize);
  ~ChunkLedger();
  ChunkLedger(const ChunkLedger&) = delete;
  ChunkLedger& operator=(const ChunkLedger&) = delete;

  // Bytes [offset, offset + length) were written. Chunks that are complete
  // after it are appended to `ready` for Digest.
  void Wrote(uint64_t offset, uint64_t length, std::vector<Job>* ready);
  // Reads and digests one chunk; the digest is kept only when no write went
  // into the chunk since the job was made.
  void Digest(const Job& job);
  // True when the file the ledger reads is (device, inode) and every chunk
  // is complete and its digest equals `expected`'s, digesting chunks that
  // have none yet. False whenever that cannot be shown.
  bool AllMatch(dev_t device, ino_t inode, const std::vector<std::string>& expected);

 private:
  struct Chunk {
    std::vector<std::pair<uint64_t, uint64_t>> covered;  // merged [a, b) ranges until complete
    uint64_t generation = 0;
    bool complete = false;
    bool digested = false;
    std::string digest;
  };
  bool Read(size_t index, std::string* digest) const;
  bool Store(const Job& job, std::string digest);

  int fd_ = -1;
  const uint64_t size_;
  const size_t chunkSize_;
  std::mutex lock_;  // guards chunks_
  std::vector<Chunk> chunks_;
};
