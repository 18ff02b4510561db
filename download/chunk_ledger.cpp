/*
 * Tracks which bytes of each fixed-size chunk have been written and keeps an MD5 of each completed
 * chunk to compare with expected_. Wrote turns finished chunks into jobs, Digest reads a job's
 * bytes back through fd_ and records the result, and AllMatch combines the per-chunk results into
 * one answer for the file. File reads happen without lock_, so a job's generation number is what
 * ties the bytes read to the chunk's state afterwards.
 */
#include "download/chunk_ledger.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "download/md5_text.h"

// The chunk count rounds up, so size 10 with chunkSize 4 gives 3 chunks, and a zero chunkSize
// gives none instead of dividing by zero. If the open fails, fd_ stays negative and Read and
// AllMatch return false.
ChunkLedger::ChunkLedger(const std::string& path, uint64_t size, size_t chunkSize, std::vector<std::string> expected)
    : size_(size),
      chunkSize_(chunkSize),
      expected_(std::move(expected)),
      chunks_(chunkSize ? static_cast<size_t>((size + chunkSize - 1) / chunkSize) : 0) {
  fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

ChunkLedger::~ChunkLedger() {
  if (fd_ >= 0) close(fd_);
}

// The last chunk may be short: with size 10 and chunkSize 4, chunk 2 starts at 8 and is 2 bytes
// long. The index must be below chunks(), or the subtraction wraps around.
uint64_t ChunkLedger::ChunkLength(size_t index) const {
  uint64_t start = static_cast<uint64_t>(index) * chunkSize_;
  return std::min<uint64_t>(start + chunkSize_, size_) - start;
}

void ChunkLedger::Wrote(uint64_t offset, uint64_t length, int source, std::vector<Job>* ready) {
  std::lock_guard<std::mutex> lock(lock_);
  uint64_t end = std::min(offset + length, size_);
  // Each pass handles the part of the write that falls in one chunk. With size 10 and chunkSize 4,
  // a write of 6 bytes at offset 3 is split into [3,4), [4,8) and [8,9).
  while (offset < end) {
    size_t index = static_cast<size_t>(offset / chunkSize_);
    uint64_t chunkStart = static_cast<uint64_t>(index) * chunkSize_;
    uint64_t chunkEnd = std::min<uint64_t>(chunkStart + chunkSize_, size_);
    uint64_t b = std::min(end, chunkEnd);
    Chunk& c = chunks_[index];
    bool wasComplete = c.complete;
    ++c.generation;
    c.digested = false;
    // The bound keeps the shift within the 32 bits of the mask; a source outside it leaves no
    // trace in writers.
    if (source >= 0 && source < 32) c.writers |= 1u << source;
    c.writtenSinceDigest += b - offset;
    if (!c.complete) {
      auto& v = c.covered;
      v.emplace_back(offset, b);
      std::sort(v.begin(), v.end());
      std::vector<std::pair<uint64_t, uint64_t>> merged;
      for (const auto& r : v) {
        // Ranges that merely touch are joined too, so [0,2) and [2,4) become [0,4). Without that,
        // a chunk written in adjoining pieces would never shrink to the single range tested below.
        if (!merged.empty() && r.first <= merged.back().second)
          merged.back().second = std::max(merged.back().second, r.second);
        else
          merged.push_back(r);
      }
      v.swap(merged);
      c.complete = v.size() == 1 && v[0].first == chunkStart && v[0].second == chunkEnd;
      // From here on only the flag is consulted, so the ranges can go; later writes leave the
      // chunk complete and just drop its digest.
      if (c.complete) v.clear();
    }
    // A complete chunk written again (a repair) is digested when the write
    // reaches its end, not after every block.
    if (c.complete && ready && (!wasComplete || b == chunkEnd)) ready->push_back({index, c.generation});
    offset = b;
  }
}

// Stores to digest only on full success, so a failed read leaves the caller's string untouched.
bool ChunkLedger::Read(size_t index, std::string* digest) const {
  if (fd_ < 0) return false;
  // Small reads: every segment thread digests, and a chunk-sized buffer each
  // would cost memory for nothing.
  constexpr size_t kBlock = 65536;
  std::unique_ptr<char[]> buffer(new char[kBlock]);
  uint64_t at = static_cast<uint64_t>(index) * chunkSize_;
  uint64_t end = std::min<uint64_t>(at + chunkSize_, size_);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (!ctx) return false;
  bool ok = EVP_DigestInit_ex(ctx, EVP_md5(), nullptr) == 1;
  while (ok && at < end) {
    ssize_t n =
        pread(fd_, buffer.get(), static_cast<size_t>(std::min<uint64_t>(kBlock, end - at)), static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    // Zero bytes means the file ends before the chunk does; this counts as failure, so a digest of
    // a truncated chunk is never returned.
    if (n <= 0) {
      ok = false;
    } else {
      ok = EVP_DigestUpdate(ctx, buffer.get(), static_cast<size_t>(n)) == 1;
      at += static_cast<uint64_t>(n);
    }
  }
  uint8_t bytes[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  ok = EVP_DigestFinal_ex(ctx, bytes, &length) == 1 && ok && length == 16;
  EVP_MD_CTX_free(ctx);
  if (ok) *digest = Md5UpperText(bytes);
  return ok;
}

ChunkLedger::Digested ChunkLedger::Digest(const Job& job) {
  Digested d;
  d.index = job.index;
  std::string digest;
  // Read without lock_ held, so writers are not blocked for the length of a chunk. A failed read
  // is reported as kStale, just like an outdated job.
  if (!Read(job.index, &digest)) return d;
  std::lock_guard<std::mutex> lock(lock_);
  Chunk& c = chunks_[job.index];
  // Returning here keeps writers and writtenSinceDigest, so the job made by the later write still
  // reports every source involved.
  if (c.generation != job.generation) return d;
  c.digest = std::move(digest);
  c.digested = true;
  // A chunk with no entry in expected_ counts as a mismatch.
  bool match = job.index < expected_.size() && c.digest == expected_[job.index];
  d.result = match ? Digested::kMatch : Digested::kMismatch;
  // Both facts must be copied out before the counters are reset below.
  d.writers = c.writers;
  d.wholeByWriters = c.writtenSinceDigest >= ChunkLength(job.index);
  // The bytes on disk are accounted for: later writers are recorded afresh.
  c.writers = 0;
  c.writtenSinceDigest = 0;
  return d;
}

// Takes the digest from expected_ without reading the file, so the caller must already know the
// bytes are right.
void ChunkLedger::Adopt(size_t index) {
  std::lock_guard<std::mutex> lock(lock_);
  if (index >= chunks_.size() || index >= expected_.size()) return;
  Chunk& c = chunks_[index];
  c.covered.clear();
  c.complete = true;
  c.digested = true;
  c.digest = expected_[index];
}

bool ChunkLedger::Recheck(size_t index) {
  Job job{index, 0};
  {
    // The lock is released before Digest runs, because Digest takes this non-recursive mutex
    // itself.
    std::lock_guard<std::mutex> lock(lock_);
    if (index >= chunks_.size() || !chunks_[index].complete) return false;
    job.generation = chunks_[index].generation;
  }
  return Digest(job).result == Digested::kMatch;
}

bool ChunkLedger::ChunkMatches(size_t index) {
  std::lock_guard<std::mutex> lock(lock_);
  return index < chunks_.size() && index < expected_.size() && chunks_[index].digested &&
         chunks_[index].digest == expected_[index];
}

bool ChunkLedger::AllMatch(dev_t device, ino_t inode) {
  struct stat st {};
  // fd_ stays with the file opened in the constructor even if the path later names another one, so
  // the identity is compared before any digest is relied on.
  if (fd_ < 0 || fstat(fd_, &st) != 0 || st.st_dev != device || st.st_ino != inode) return false;
  if (static_cast<uint64_t>(st.st_size) != size_ || expected_.size() != chunks_.size()) return false;
  std::vector<Job> missing;
  {
    std::lock_guard<std::mutex> lock(lock_);
    for (size_t i = 0; i < chunks_.size(); ++i) {
      const Chunk& c = chunks_[i];
      if (!c.complete) return false;
      if (!c.digested)
        missing.push_back({i, c.generation});
      else if (c.digest != expected_[i])
        return false;
    }
  }
  // Digested after the lock is released, for the same reason as in Recheck; a write landing in
  // between makes the result kStale, which fails the check.
  for (const Job& job : missing)
    if (Digest(job).result != Digested::kMatch) return false;
  // A write may have landed after the first pass: every digest must still
  // stand now.
  std::lock_guard<std::mutex> lock(lock_);
  for (size_t i = 0; i < chunks_.size(); ++i)
    if (!chunks_[i].digested || chunks_[i].digest != expected_[i]) return false;
  return true;
}
