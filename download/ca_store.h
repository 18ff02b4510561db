#pragma once
// The certificates the engine's transfers trust, parsed once per bundle.
//
// Left to itself, libcurl parses the CA bundle for every TLS connection it
// opens: tens of milliseconds of work for each mirror probe and each segment.
// Here every handle of the engine gets the same store, built on the first
// TLS connection from the bundle (the layer's override, else libcurl's
// default) and kept for the life of the process. Verification of the peer
// and its name stays libcurl's and stays on.
//
// Thread-safe. A bundle that changes on disk (size, time or file) gets a new
// store for the handles set up afterwards.

#include <string>

// Points `curl` (a CURL*) at the shared store of `bundle` ("" for libcurl's
// default). A bundle that cannot be read fails each TLS connection with
// CURLE_SSL_CACERT_BADFILE, as libcurl's own loading does.
void UseSharedCaStore(void* curl, const std::string& bundle);
