#pragma once
// libcurl's process-wide initialisation. Every part that makes transfers
// (downloads, statistics) calls it before its first easy handle, so the
// library is set up once, with one set of flags, whichever part comes first.

namespace platform {

// Runs curl_global_init(CURL_GLOBAL_DEFAULT) on the first call only; any
// thread may call it. True when the library is ready for easy handles.
bool CurlGlobalInit();

}  // namespace platform
