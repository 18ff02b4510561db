/*
 * Turns the dotted paths of a parsed manifest into a DownloadConfig, in the order version, size,
 * URLs, digests, target path. The first field that cannot be read or accepted ends the reading
 * with its own error. Nothing is kept between calls, so the caller has to look at `error` before
 * using `config`.
 */
#include "download/manifest_reader.h"

#include <cstdio>

namespace {

// Starts from a fresh ManifestRead, so a refusal never carries the fields read so far.
ManifestRead Refuse(DownloadError error, int status = kStatusConfigError) {
  ManifestRead r;
  r.error = error;
  r.status = status;
  return r;
}

}  // namespace

ManifestRead ReadManifestConfig(const IXMLParse& document, const std::string& targetPath) {
  ManifestRead r;
  DownloadConfig& config = r.config;
  int version = 0;
  if (!document.ReadInt("download.version", &version)) return Refuse(ConfigLoadVersionError);
  if (version > 1) return Refuse(NeedUpdateDownload);
  // A negative size cannot describe a file (the unsigned read refuses it).
  if (!document.ReadUInt64("download.size", &config.size)) return Refuse(ConfigLoadFileSizeError);
  int urlCount = 0;
  if (!document.ReadInt("download.url.size", &urlCount)) return Refuse(ConfigLoadUrlSizeError);
  // Entries past kMaxUrls are ignored rather than refused, and a count of zero or less leaves
  // every URL slot unset.
  for (int n = 0; n < urlCount && n < kMaxUrls; ++n) {
    char path[128];
    std::snprintf(path, sizeof path, "download.url.item_%d.value", n);
    std::string url;
    if (!document.ReadString(path, &url)) return Refuse(ConfigLoadUrlError);
    std::snprintf(config.urls[n].url, sizeof config.urls[n].url, "%s", url.c_str());
    config.urls[n].present = true;
  }
  int hashCount = 0;
  if (!document.ReadInt("download.hash.size", &hashCount)) return Refuse(ConfigLoadHashSizeError);
  // Item 0 is the digest of the whole package and item n that of chunk n - 1: with a size of 4,
  // items 1 to 3 become chunkHashes[0] to chunkHashes[2].
  for (int n = 0; n < hashCount; ++n) {
    char path[128];
    std::snprintf(path, sizeof path, "download.hash.item_%d.value", n);
    std::string digest;
    if (!document.ReadString(path, &digest)) return Refuse(ConfigLoadHashError);
    if (n == 0)
      config.wholeHash = digest;
    else
      config.chunkHashes.push_back(digest);
  }
  if (targetPath.size() >= sizeof config.targetPath) return Refuse(DownloadExeError, kStatusFailed);
  std::snprintf(config.targetPath, sizeof config.targetPath, "%s", targetPath.c_str());
  config.threadsPerUrl = 2;
  return r;
}
