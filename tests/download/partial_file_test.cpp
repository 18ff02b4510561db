// The package file while it is written: resume, lock, writes, the target's
// name once verified.

#include "download/partial_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "download/md5_text.h"
#include "tests/support/test_support.h"

namespace qmtest {
namespace {

// Small enough that the 4196-byte package makes four full chunks and a 100-byte tail, so five
// digests.
constexpr uint64_t kChunk = 1024;

std::vector<std::string> ChunkDigests(const std::string& bytes) {
  std::vector<std::string> out;
  // The last digest covers only what is left: for 4196 bytes, the pass at 4096 hashes 100 bytes.
  // Empty input yields no digests.
  for (size_t at = 0; at < bytes.size(); at += kChunk)
    out.push_back(Md5OfBuffer(bytes.data() + at, std::min<size_t>(kChunk, bytes.size() - at)));
  return out;
}

std::string Package() {
  std::string bytes(4 * kChunk + 100, '\0');
  // The i / 13 term keeps the chunks different: i * 7 alone repeats every 256 bytes, which would
  // make all full chunks identical and hide data written at the wrong chunk offset.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 13);
  return bytes;
}

TEST(PartialFileTest, KeepsMatchingChunksWritesAndTakesTheTargetNameOnlyThen) {
  TempDir dir;
  const std::string package = Package();
  const std::string target = dir.Sub("package.exe");
  // Chunks 0 and 2 as they should be, chunk 1 spoilt, chunk 3 cut short.
  std::string left = package.substr(0, 3 * kChunk + 10);
  // One flipped bit leaves the length unchanged, so only the digest can reveal it.
  left[kChunk + 5] ^= 1;
  WriteFileBytes(target + ".part", left);

  PartialFile file(target);
  EXPECT_EQ(file.path(), target + ".part");
  std::vector<bool> have;
  ASSERT_TRUE(file.Open(package.size(), kChunk, ChunkDigests(package), nullptr, &have));
  EXPECT_EQ(have, (std::vector<bool>{true, false, true, false, false}));
  EXPECT_EQ(ReadFileBytes(file.path()).size(), package.size()) << "sized to the package";

  size_t written = 0;
  // Only the chunks reported missing are written, the second call covering chunk 3 and the tail in
  // 1124 bytes. The comparison at the end therefore also proves that chunks 0 and 2 survived Open.
  EXPECT_EQ(file.Write(kChunk, package.data() + kChunk, kChunk, &written), 0);
  EXPECT_EQ(written, kChunk);
  EXPECT_EQ(file.Write(3 * kChunk, package.data() + 3 * kChunk, package.size() - 3 * kChunk, &written), 0);
  EXPECT_FALSE(FileExists(target));
  EXPECT_EQ(file.TakeTargetName(), 0);
  EXPECT_FALSE(file.isOpen());
  EXPECT_FALSE(FileExists(target + ".part"));
  EXPECT_TRUE(ReadFileBytes(target) == package);
  EXPECT_EQ(file.Write(0, package.data(), 1, &written), EBADF) << "a closed file takes no writes";
  // The count still held 1124 from the last good write, so zero shows that a refused write resets
  // it.
  EXPECT_EQ(written, 0u);
}

TEST(PartialFileTest, SecondWriterWaitsForTheLockAndLinksAreRefused) {
  TempDir dir;
  const std::string package = Package();
  const std::string target = dir.Sub("package.exe");
  std::vector<bool> have;
  PartialFile first(target);
  ASSERT_TRUE(first.Open(package.size(), kChunk, ChunkDigests(package), nullptr, &have));
  // While the first holds it, the second waits until it is told to stop.
  PartialFile second(target);
  int looks = 0;
  EXPECT_FALSE(second.Open(package.size(), kChunk, ChunkDigests(package), [&] { return ++looks > 3; }, &have));
  // The callback first returns true on its fourth call, when looks reaches 4.
  EXPECT_EQ(looks, 4);
  EXPECT_FALSE(second.isOpen());
  // Moved, the open file keeps its lock.
  PartialFile moved = std::move(first);
  EXPECT_FALSE(first.isOpen());
  EXPECT_TRUE(moved.isOpen());
  looks = 0;
  // This would succeed if the move had released the lock.
  EXPECT_FALSE(second.Open(package.size(), kChunk, ChunkDigests(package), [&] { return ++looks > 1; }, &have));
  moved.Close();
  EXPECT_TRUE(second.Open(package.size(), kChunk, ChunkDigests(package), nullptr, &have));
  second.Close();

  // A link under the partial name is not followed.
  const std::string linked = dir.Sub("linked.exe");
  WriteFileBytes(dir.Sub("elsewhere"), "keep");
  ASSERT_EQ(symlink(dir.Sub("elsewhere").c_str(), (linked + ".part").c_str()), 0);
  PartialFile link(linked);
  EXPECT_FALSE(link.Open(package.size(), kChunk, ChunkDigests(package), nullptr, &have));
  // Following the link would have resized or overwritten these four bytes, even if Open failed
  // afterwards.
  EXPECT_EQ(ReadFileBytes(dir.Sub("elsewhere")), "keep");
}

}  // namespace
}  // namespace qmtest
