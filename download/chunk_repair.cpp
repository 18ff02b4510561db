// Verification of the package against the manifest's digests, and repair of
// the chunks that differ.

#include <sys/stat.h>

#include <algorithm>

#include "download/chunk_verifier.h"
#include "download/downloader_curl.h"
#include "download/md5_text.h"
#include "log/log.h"

int DownloaderCurl::CheckHash() {
  std::lock_guard<std::recursive_mutex> sched(schedLock_);
  std::lock_guard<platform::NamedLock> lock(fileLock_);
  return CheckHashLocked();
}

int DownloaderCurl::CheckHashLocked() {
  struct stat st {};
  if (stat(partial_.path().c_str(), &st) != 0) return 0;
  // When the chunks digested as they arrived all match and describe this
  // very file, nothing is read.
  if (ledger_ && ledger_->AllMatch(st.st_dev, st.st_ino)) return 1;
  Verification v = VerifyFile(partial_.path(), config_.wholeHash, config_.chunkHashes);
  switch (v.result) {
    case Verification::kVerified:
      return 1;
    case Verification::kUnreadable:
      return E_FAIL;
    case Verification::kMissing:
      return 0;
    case Verification::kCountMismatch:
      LogMessage("Download_CheckHash : the file's chunk count differs from the manifest's %zu.\n",
                 config_.chunkHashes.size());
      return 0;
    case Verification::kBadChunks:
      break;
  }
  for (size_t i : v.bad) {
    uint64_t first = static_cast<uint64_t>(i) * kChunkSize;
    uint64_t last = std::min<uint64_t>(first + kChunkSize, config_.size) - 1;
    RepairData(first, last);
  }
  return 0;
}

HRESULT DownloaderCurl::RepairData(uint64_t first, uint64_t last) {
  std::lock_guard<std::recursive_mutex> sched(schedLock_);
  if (scheduler_.Repair(first, last)) return S_OK;
  std::lock_guard<std::mutex> lock(stateLock_);
  lastRepairUrl_.clear();
  return E_INVALIDARG;
}
