#pragma once
// The package file while it is written: the target path + ".part", locked
// (flock) while a download writes it, so that a second installer of the same
// target waits; on opening, every chunk already there whose digest matches
// is kept; writes land at their offsets; once verified the file takes the
// target's name while still locked, so the target path never holds bytes
// that were not verified.
//
// Not thread-safe: the engine calls it under its file lock.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class PartialFile {
 public:
  // How often an open waiting for another installer's lock looks again.
  static constexpr uint32_t kRetryMs = 100;

  explicit PartialFile(std::string targetPath = "");
  ~PartialFile();
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;
  // The open file and its lock go with a move; the source is left closed.
  PartialFile(PartialFile&& other) noexcept;
  PartialFile& operator=(PartialFile&& other) noexcept;

  const std::string& path() const { return path_; }
  const std::string& targetPath() const { return target_; }
  bool isOpen() const { return fd_ >= 0; }

  // Opens and locks the file (created when missing), waiting while another
  // installer holds it until `stopped` returns true, sizes it to `size` and
  // marks in `have` each chunk of `chunkSize` bytes that matches its digest
  // in `chunkDigests`. A file someone else owns, or a link, under the
  // partial name is refused. False (logged) when stopped or refused.
  bool Open(uint64_t size, uint64_t chunkSize, const std::vector<std::string>& chunkDigests,
            const std::function<bool()>& stopped, std::vector<bool>* have);
  // Writes `length` bytes at `offset`; 0, or the errno of the failed write
  // (EIO when nothing could be written) with `*written` the bytes that were.
  int Write(uint64_t offset, const char* data, size_t length, size_t* written);
  // Gives the file the target's name while it is still locked, then closes
  // it; 0 or the errno of the rename (the file stays open then).
  int TakeTargetName();
  // Closes the file, which also releases its lock.
  void Close();

 private:
  std::string target_;
  std::string path_;
  int fd_ = -1;
};
