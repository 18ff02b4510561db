#include "download/ca_store.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <list>
#include <mutex>
#include <string>

#include "log/log.h"

namespace {

// One bundle as it was on disk when first used; never freed, so that any
// handle may keep pointing at it.
struct Bundle {
  std::string file;  // a PEM file, or
  std::string dir;   // a hashed certificate folder
  struct stat seen {};
  std::once_flag built;
  X509_STORE* store = nullptr;
};

std::mutex g_lock;
// Guarded by g_lock; elements never move. Never destroyed: a transfer may
// still use a store while the process exits.
std::list<Bundle>* const g_bundles = new std::list<Bundle>;

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

Bundle* Find(const std::string& file, const std::string& dir) {
  struct stat now {};
  stat(!file.empty() ? file.c_str() : dir.c_str(), &now);
  std::lock_guard<std::mutex> lock(g_lock);
  for (Bundle& b : *g_bundles)
    if (b.file == file && b.dir == dir && SameFile(b.seen, now)) return &b;
  Bundle& b = g_bundles->emplace_back();
  b.file = file;
  b.dir = dir;
  b.seen = now;
  return &b;
}

CURLcode InstallStore(CURL*, void* sslContext, void* user) {
  auto* b = static_cast<Bundle*>(user);
  std::call_once(b->built, [b] {
    X509_STORE* store = X509_STORE_new();
    bool loaded = store && (b->file.empty() || X509_STORE_load_file(store, b->file.c_str()) == 1) &&
                  (b->dir.empty() || X509_STORE_load_path(store, b->dir.c_str()) == 1);
    if (!loaded) {
      LogMessage("Download : cannot read the CA bundle %s.\n", (b->file.empty() ? b->dir : b->file).c_str());
      X509_STORE_free(store);
      return;
    }
    b->store = store;
  });
  if (!b->store) return CURLE_SSL_CACERT_BADFILE;
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(sslContext), b->store);
  return CURLE_OK;
}

}  // namespace

void UseSharedCaStore(void* handle, const std::string& bundle) {
  CURL* curl = static_cast<CURL*>(handle);
  std::string file = bundle, dir;
  if (file.empty()) {
    char* text = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_CAINFO, &text) == CURLE_OK && text) file = text;
    text = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_CAPATH, &text) == CURLE_OK && text) dir = text;
  }
  if (file.empty() && dir.empty()) return;  // libcurl has no bundle of its own either
  Bundle* b = Find(file, dir);
  // libcurl loads nothing itself; the store comes in when the TLS context is made.
  curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, InstallStore);
  curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, b);
}
