#pragma once
// Reads a parsed manifest into a DownloadConfig, or says which field refused
// it. No file or network is touched.

#include <string>

#include "download/download_types.h"
#include "download/xml_parse.h"

struct ManifestRead {
  DownloadError error = NoError;  // NoError: `config` holds the manifest
  int status = kStatusIdle;       // the status a refusal leaves
  DownloadConfig config;
};

// `targetPath` must fit DownloadConfig::targetPath with its terminating NUL;
// a longer one is refused (DownloadExeError, status 4) rather than cut, since
// a cut path names another file.
ManifestRead ReadManifestConfig(const IXMLParse& document, const std::string& targetPath);
