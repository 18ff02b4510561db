#include "download/chunk_ledger.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "download/md5_text.h"

ChunkLedger::ChunkLedger(const std::string& path, uint64_t size, size_t chunkSize)
    : size_(size),
      chunkSize_(chunkSize),
      chunks_(chunkSize ? static_cast<size_t>((size + chunkSize - 1) / chunkSize) : 0) {
  fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

ChunkLedger::~ChunkLedger() {
  if (fd_ >= 0) close(fd_);
}

void ChunkLedger::Wrote(uint64_t offset, uint64_t length, std::vector<Job>* ready) {
  std::lock_guard<std::mutex> lock(lock_);
  uint64_t end = std::min(offset + length, size_);
  while (offset < end) {
    size_t index = static_cast<size_t>(offset / chunkSize_);
    uint64_t chunkStart = static_cast<uint64_t>(index) * chunkSize_;
    uint64_t chunkEnd = std::min<uint64_t>(chunkStart + chunkSize_, size_);
    uint64_t b = std::min(end, chunkEnd);
    Chunk& c = chunks_[index];
    ++c.generation;
    c.digested = false;
    if (!c.complete) {
      auto& v = c.covered;
      v.emplace_back(offset, b);
      std::sort(v.begin(), v.end());
      std::vector<std::pair<uint64_t, uint64_t>> merged;
      for (const auto& r : v) {
        if (!merged.empty() && r.first <= merged.back().second)
          merged.back().second = std::max(merged.back().second, r.second);
        else
          merged.push_back(r);
      }
      v.swap(merged);
      c.complete = v.size() == 1 && v[0].first == chunkStart && v[0].second == chunkEnd;
      if (c.complete) v.clear();
    }
    if (c.complete && ready) ready->push_back({index, c.generation});
    offset = b;
  }
}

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

bool ChunkLedger::Store(const Job& job, std::string digest) {
  std::lock_guard<std::mutex> lock(lock_);
  Chunk& c = chunks_[job.index];
  if (c.generation != job.generation) return false;
  c.digest = std::move(digest);
  c.digested = true;
  return true;
}

void ChunkLedger::Digest(const Job& job) {
  std::string digest;
  if (Read(job.index, &digest)) Store(job, std::move(digest));
}

bool ChunkLedger::AllMatch(dev_t device, ino_t inode, const std::vector<std::string>& expected) {
  struct stat st {};
  if (fd_ < 0 || fstat(fd_, &st) != 0 || st.st_dev != device || st.st_ino != inode) return false;
  if (static_cast<uint64_t>(st.st_size) != size_ || expected.size() != chunks_.size()) return false;
  std::vector<Job> missing;
  {
    std::lock_guard<std::mutex> lock(lock_);
    for (size_t i = 0; i < chunks_.size(); ++i) {
      const Chunk& c = chunks_[i];
      if (!c.complete) return false;
      if (!c.digested)
        missing.push_back({i, c.generation});
      else if (c.digest != expected[i])
        return false;
    }
  }
  for (const Job& job : missing) {
    std::string digest;
    if (!Read(job.index, &digest) || digest != expected[job.index] || !Store(job, std::move(digest))) return false;
  }
  // A write may have landed after the first pass: every digest must still
  // stand now.
  std::lock_guard<std::mutex> lock(lock_);
  for (size_t i = 0; i < chunks_.size(); ++i)
    if (!chunks_[i].digested || chunks_[i].digest != expected[i]) return false;
  return true;
}
