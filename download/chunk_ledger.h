#pragma once
// Digests of the package's chunks, taken while the download runs, so that
// the end-of-download check need not read the whole file back, and so that
// a mirror serving wrong bytes is caught as soon as it completes a chunk.
//
// The writer reports every range it put into the file (under the file lock)
// with the source that sent it; when that completes a chunk, the writer's
// thread reads the chunk back from the page cache and digests it after
// leaving the file lock. Every write into a chunk bumps its generation and
// drops its digest, and a digest is only kept when the generation it was
// read under is still current: a digest always describes bytes no write
// changed after they were read.
//
// Thread-safe: writers, digesting threads and the engine's checks may call
// it at the same time.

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
  struct Digested {
    enum Result { kStale, kMatch, kMismatch };
    Result result = kStale;
    size_t index = 0;
    // Sources (bit i: source i) that wrote the chunk since it was last
    // digested, and whether their writes covered all of it: only then do
    // the bytes on disk come from them alone.
    uint32_t writers = 0;
    bool wholeByWriters = false;
  };

  // `expected`: the manifest's digest of every chunk.
  ChunkLedger(const std::string& path, uint64_t size, size_t chunkSize, std::vector<std::string> expected);
  ~ChunkLedger();
  ChunkLedger(const ChunkLedger&) = delete;
  ChunkLedger& operator=(const ChunkLedger&) = delete;

  // Bytes [offset, offset + length) were written by `source` (0..31).
  // Chunks that are complete after it are appended to `ready` for Digest.
  void Wrote(uint64_t offset, uint64_t length, int source, std::vector<Job>* ready);
  // Reads and digests one chunk; the digest is kept only when no write went
  // into the chunk since the job was made (else kStale). The record of the
  // chunk's writers starts afresh.
  Digested Digest(const Job& job);
  // Chunk `index` is already on disk with the expected digest (a resumed
  // download).
  void Adopt(size_t index);
  // Digests chunk `index` now (when complete) and says whether it matches.
  bool Recheck(size_t index);
  // Whether chunk `index` holds its expected digest now.
  bool ChunkMatches(size_t index);
  // True when the file the ledger reads is (device, inode) and every chunk
  // is complete and its digest is the expected one, digesting chunks that
  // have none yet. False whenever that cannot be shown.
  bool AllMatch(dev_t device, ino_t inode);
  size_t chunks() const { return chunks_.size(); }

 private:
  struct Chunk {
    std::vector<std::pair<uint64_t, uint64_t>> covered;  // merged [a, b) ranges until complete
    uint64_t generation = 0;
    bool complete = false;
    bool digested = false;
    std::string digest;
    uint32_t writers = 0;
    uint64_t writtenSinceDigest = 0;
  };
  bool Read(size_t index, std::string* digest) const;
  uint64_t ChunkLength(size_t index) const;

  int fd_ = -1;
  const uint64_t size_;
  const size_t chunkSize_;
  const std::vector<std::string> expected_;
  std::mutex lock_;  // guards chunks_
  std::vector<Chunk> chunks_;
};
