// The record of chunk digests taken while the package is written.

#include "download/chunk_ledger.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "download/md5_text.h"
#include "tests/support/test_support.h"

namespace qmtest {
namespace {

constexpr size_t kChunk = 1024;

std::vector<std::string> ChunkDigests(const std::string& bytes) {
  std::vector<std::string> out;
  for (size_t at = 0; at < bytes.size(); at += kChunk)
    out.push_back(Md5OfBuffer(bytes.data() + at, std::min(kChunk, bytes.size() - at)));
  return out;
}

std::vector<size_t> Indices(const std::vector<ChunkLedger::Job>& jobs) {
  std::vector<size_t> out;
  for (const auto& job : jobs) out.push_back(job.index);
  return out;
}

TEST(ChunkLedgerTest, AnswersOnlyForCompleteChunksAndRechecksRewrittenOnes) {
  TempDir dir;
  std::string path = dir.Sub("package");
  std::string bytes(2500, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + 3);
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ChunkLedger ledger(path, bytes.size(), kChunk, ChunkDigests(bytes));
  auto write = [&](uint64_t at, const std::string& data, std::vector<ChunkLedger::Job>* ready, int source = 0) {
    ASSERT_EQ(pwrite(fd, data.data(), data.size(), static_cast<off_t>(at)), static_cast<ssize_t>(data.size()));
    ready->clear();
    ledger.Wrote(at, data.size(), source, ready);
  };
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);

  // Out of order, with a gap: only the chunks whose bytes are all there.
  std::vector<ChunkLedger::Job> ready;
  write(0, bytes.substr(0, 1000), &ready);
  EXPECT_TRUE(ready.empty());
  write(1100, bytes.substr(1100), &ready);
  EXPECT_EQ(Indices(ready), std::vector<size_t>{2});
  for (const auto& job : ready) ledger.Digest(job);
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_FALSE(ledger.AllMatch(st.st_dev, st.st_ino)) << "a gap is never verified";
  write(1000, bytes.substr(1000, 100), &ready);
  EXPECT_EQ(Indices(ready), (std::vector<size_t>{0, 1}));
  for (const auto& job : ready) ledger.Digest(job);
  EXPECT_TRUE(ledger.AllMatch(st.st_dev, st.st_ino));
  EXPECT_FALSE(ledger.AllMatch(st.st_dev, st.st_ino + 1)) << "another file is not vouched for";

  // A byte rewritten after its chunk was digested: the old digest no longer
  // stands, even though the chunk is only digested again when a write
  // reaches its end.
  std::string changed = bytes;
  changed[1500] = static_cast<char>(~changed[1500]);
  write(1500, changed.substr(1500, 1), &ready);
  EXPECT_TRUE(ready.empty());
  EXPECT_FALSE(ledger.AllMatch(st.st_dev, st.st_ino));
  EXPECT_FALSE(ledger.ChunkMatches(1));
  write(1024, changed.substr(1024, 1024), &ready, 1);
  EXPECT_EQ(Indices(ready), std::vector<size_t>{1});
  // Source 1 rewrote all of chunk 1 with a wrong byte: it alone is to blame.
  ChunkLedger::Digested d = ledger.Digest(ready[0]);
  EXPECT_EQ(d.result, ChunkLedger::Digested::kMismatch);
  EXPECT_EQ(d.writers, 0b10u);
  EXPECT_TRUE(d.wholeByWriters);
  // Source 0 puts the byte right: the chunk matches again, and a mismatch
  // after a write of part of the chunk blames nobody alone.
  write(1500, bytes.substr(1500, 548), &ready);
  EXPECT_EQ(ledger.Digest(ready[0]).result, ChunkLedger::Digested::kMatch);
  EXPECT_TRUE(ledger.ChunkMatches(1));
  write(1600, changed.substr(1500, 448), &ready);
  d = ledger.Digest(ready[0]);
  EXPECT_EQ(d.result, ChunkLedger::Digested::kMismatch);
  EXPECT_FALSE(d.wholeByWriters);
  close(fd);
}

}  // namespace
}  // namespace qmtest
